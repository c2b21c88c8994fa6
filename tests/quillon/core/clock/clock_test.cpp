// The replaceable clock with local time through the zone rules, and the
// helper that makes outside names safe in file names.
#include "core/clock.h"
#include "core/safe_name.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono;

// Builds an instant from a UTC date and time: midnight UTC of that day plus the hours and minutes.
// For example, Utc(2026, 3, 29, 0, 59) is 00:59 UTC, which Berlin shows as 01:59 winter time.
quillon::Instant Utc(int y, int mo, int d, int h, int mi) {
    return sys_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}} + hours{h} +
           minutes{mi};
}

// A test may replace the instant source or change TZ, so SetUp records the starting TZ and
// TearDown puts both back; no test leaks its clock or zone into the next.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? tz : "";
        // savedTz_ alone cannot tell an unset TZ from one set to an empty value, so hadTz_ decides
        // whether TearDown restores TZ or unsets it.
        hadTz_ = tz != nullptr;
    }
    void TearDown() override {
        quillon::SetInstantSource({});
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        // Reloading after the restore makes later local-time conversions follow the restored TZ,
        // just as UseZone makes them follow a new one.
        quillon::ReloadTimeZone();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        quillon::ReloadTimeZone();
    }
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(ClockTest, TheReplacedSourceDecidesNowAndAnEmptyOneRestoresTheSystemClock) {
    const auto fixed = Utc(2026, 3, 29, 0, 59);
    quillon::SetInstantSource([fixed] { return fixed; });
    EXPECT_EQ(quillon::Now(), fixed);
    quillon::SetInstantSource({});
    // The empty source falls back to the system clock, and the two reads happen moments apart, so
    // any difference under five seconds either way is accepted.
    EXPECT_LT(abs(duration_cast<seconds>(quillon::Now() - system_clock::now()).count()), 5);
}

TEST_F(ClockTest, LocalTimeFollowsTheZoneRulesAcrossSummerTime) {
    UseZone("Europe/Berlin");
    struct Case {
        quillon::Instant at;
        const char* local;
    } cases[] = {
        {Utc(2026, 3, 29, 0, 59), "2026-03-29 01:59 Sun"},  // last minute of winter time
        {Utc(2026, 3, 29, 1, 0), "2026-03-29 03:00 Sun"},   // 02:00 does not exist
        {Utc(2026, 10, 25, 0, 30), "2026-10-25 02:30 Sun"},  // summer time, first 02:30
        {Utc(2026, 10, 25, 1, 30), "2026-10-25 02:30 Sun"},  // winter time, second 02:30
        {Utc(2026, 12, 31, 23, 0), "2027-01-01 00:00 Fri"},
    };
    // Each case also prints the weekday, so the last case checks the rollover of day, month and
    // year: 23:00 UTC on 31 December is 00:00 on 1 January in Berlin.
    for (const Case& c : cases)
        EXPECT_EQ(quillon::FormatLocalTime(quillon::LocalTimeOf(c.at), "%Y-%m-%d %H:%M %a").toStdString(), c.local);
    UseZone("Asia/Tokyo");
    // Tokyo is nine hours ahead, so 15:00 UTC becomes midnight of the next day; LocalNow must read
    // the replaced source for this to match.
    quillon::SetInstantSource([] { return Utc(2026, 12, 15, 15, 0); });
    EXPECT_EQ(quillon::FormatLocalTime(quillon::LocalNow(), "%Y-%m-%d-%H-%M").toStdString(), "2026-12-16-00-00");
}

TEST(SafeFileNamePart, KeepsOrdinaryNamesAndDisarmsEverythingElse) {
    struct Case {
        QString in, out;
    } cases[] = {
        {QStringLiteral("Front door 2"), QStringLiteral("Front door 2")},
        {QStringLiteral("玄関カメラ"), QStringLiteral("玄関カメラ")},
        {QStringLiteral("cam.v2"), QStringLiteral("cam.v2")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("___.__etc_passwd")},
        {QStringLiteral("a.....b"), QStringLiteral("a._._.b")},
        {QStringLiteral("a/b\\c"), QStringLiteral("a_b_c")},
        {QStringLiteral(".hidden"), QStringLiteral("_hidden")},
        {QStringLiteral("..."), QStringLiteral("___")},
        {QStringLiteral("x..y"), QStringLiteral("x._y")},
        {QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("x\n\t"), QStringLiteral("nul_x__")},
        {QString(), QStringLiteral("_")},
    };
    for (const Case& c : cases) {
        const QString got = SafeFileNamePart(c.in);
        EXPECT_EQ(got, c.out) << c.in.toStdString();
        // Whatever the exact replacement, every output is checked for the properties a file name
        // needs: no separator, no two dots in a row and no leading dot, even for the empty input.
        EXPECT_FALSE(got.contains(u'/') || got.contains(u'\\') || got.contains(QStringLiteral("..")) ||
                     got.startsWith(u'.'));
    }
}

}  // namespace
