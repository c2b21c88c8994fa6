// Event rows on the EventDB.db the installation made.
#include "guard_fixture.h"

#include "core/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace {

// Builds an STimeDay field by field with no range check, so out-of-range values such as month 13
// or hour 24 reach InsertEvent unchanged; each value used here fits its narrowed type.
STimeDay Utc(int y, int mo, int d, int h, int mi, int s) {
    STimeDay t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    return t;
}

// Reference conversion: timegm reads the fields as UTC whatever TZ is set to, so the expected
// value does not move with the TimeZone guard; tm_year counts from 1900 and tm_mon from zero,
// hence the offsets.
int64_t Timegm(const STimeDay& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return timegm(&tm);
}

// Sets the process's time zone for one test and restores it after.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        const char* old = getenv("TZ");
        // The old value is copied into a std::string because the pointer getenv returns may be
        // invalidated by the setenv that follows.
        if (old) old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace

class EventLog : public GuardHome {};

TEST_F(EventLog, TheStoredTimeIsTheUtcInstantInEveryTimeZone) {
    const STimeDay times[] = {
        Utc(2024, 3, 1, 0, 30, 0),    // the example: 09:30 in Tokyo
        Utc(2024, 10, 27, 0, 30, 0),  // Berlin: 02:30 summer time, the hour before it ends
        Utc(2024, 10, 27, 1, 30, 0),  // Berlin: 02:30 again, winter time
        Utc(2024, 3, 31, 1, 30, 0),   // Berlin: 03:30, just after summer time began
        Utc(2024, 11, 3, 5, 30, 0),   // New York: 01:30 summer time
        Utc(2024, 11, 3, 6, 30, 0),   // New York: 01:30 again, standard time
        Utc(2024, 2, 29, 23, 59, 59),
        Utc(2099, 12, 31, 23, 59, 59),
    };
    const char* zones[] = {"UTC", "Asia/Tokyo", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};
    // Rows pile up across zones in the one database, so n is the running row index: zone k's copy
    // of times[j] sits at row k*8+j.
    size_t n = 0;
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        TimeZone tz(zone);
        for (const STimeDay& t : times) InsertEvent("cam", "UID", 1, 1, t);
        auto rows = Events();
        ASSERT_EQ(rows.size(), n + std::size(times));
        for (const STimeDay& t : times) EXPECT_EQ(rows[n++].dateTime, Timegm(t));
    }
    // Row 0 was written under UTC, so this pins the epoch value of times[0] as a literal number
    // rather than only through Timegm.
    EXPECT_EQ(Events()[0].dateTime, 1709253000);

    // What the event list shows in Tokyo.
    TimeZone tokyo("Asia/Tokyo");
    // Tokyo keeps UTC+9 with no summer time, so the stored 00:30 UTC instant reads back as 09:30
    // local.
    time_t stored = static_cast<time_t>(Events()[0].dateTime);
    std::tm local{};
    localtime_r(&stored, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    EXPECT_STREQ(text, "2024/03/01 09:30:00");
}

TEST_F(EventLog, InvalidTimesAreStoredAsTheMomentOfReceiptAndTheOtherColumnsAsGiven) {
    // Each entry breaks one rule: month 13, 14 or 0, 29 February in a non-leap year, 31 April, day
    // 0, hour 24, minute 60, second 60, a year before 1900, and a zero-initialised value.
    const STimeDay invalid[] = {
        Utc(2024, 13, 1, 0, 0, 0), Utc(2024, 14, 1, 0, 0, 0), Utc(2024, 0, 1, 0, 0, 0), Utc(2023, 2, 29, 0, 0, 0),
        Utc(2024, 4, 31, 0, 0, 0), Utc(2024, 1, 0, 0, 0, 0),  Utc(2024, 1, 1, 24, 0, 0), Utc(2024, 1, 1, 0, 60, 0),
        Utc(2024, 1, 1, 0, 0, 60), Utc(1899, 12, 31, 0, 0, 0), STimeDay{},
    };
    const int64_t received = 1765880430;  // 2025-12-16 10:20:30 UTC
    // Every insert below sees this fixed instant as now; the source is cleared before any
    // assertion runs, so a failing check cannot leave the fake clock in place for later tests.
    quillon::SetInstantSource([&] { return quillon::Instant(std::chrono::seconds(received)); });
    for (const STimeDay& t : invalid) InsertEvent("Front door", "ABCDEFGHIJKLMNOPQRST", 3, 4, t);
    quillon::SetInstantSource({});
    auto rows = Events();
    ASSERT_EQ(rows.size(), std::size(invalid));
    for (const EventRow& r : rows) {
        EXPECT_EQ(r.dateTime, received);
        EXPECT_EQ(r.devName, "Front door");
        EXPECT_EQ(r.devUid, "ABCDEFGHIJKLMNOPQRST");
        EXPECT_EQ(r.channel, 3);
        EXPECT_EQ(r.eventId, 4);
    }
    // A quote in a name is data, not SQL.
    InsertEvent("O'Brien\"; drop table Event; --", "x", 0, 1, Utc(2024, 1, 1, 0, 0, 0));
    // The text reads back unchanged, and the Event table is still there to be queried.
    EXPECT_EQ(Events().back().devName, "O'Brien\"; drop table Event; --");
}

TEST_F(EventLog, ThreeThreadsWriteEveryRow) {
    constexpr int kPerThread = 60;
    // Counts exceptions escaping InsertEvent in any thread; an exception leaving a std::thread
    // body would otherwise end the whole process.
    std::atomic<int> escaped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, &escaped] {
            for (int i = 0; i < kPerThread; ++i) {
                try {
                    InsertEvent(QStringLiteral("thread %1").arg(t), QString::number(i), t, 1,
                                Utc(2024, 5, 1, 12, 0, i % 60));
                } catch (...) {
                    ++escaped;
                }
            }
        });
    }
    // Meanwhile the event list reads through its own connection.
    for (int i = 0; i < 20; ++i) Events();
    for (auto& th : threads) th.join();
    EXPECT_EQ(escaped.load(), 0);
    auto rows = Events();
    ASSERT_EQ(rows.size(), 3u * kPerThread);
    int perThread[3] = {};
    // Each thread writes its index as the channel, so channels 0 to 2 index the per-thread tally
    // directly.
    for (const EventRow& r : rows) ++perThread[r.channel];
    for (int count : perThread) EXPECT_EQ(count, kPerThread);
}

TEST_F(EventLog, AMissingDatabaseIsIgnored) {
    // The database file is removed and the application-data folder then points at a folder that
    // does not exist, so the insert has neither a file nor a place to make one.
    std::filesystem::remove(EventDbPath().toStdString());
    g_csAppData = QString::fromStdString(root_) + QStringLiteral("/no-such-folder/");
    InsertEvent("cam", "UID", 0, 1, Utc(2024, 1, 1, 0, 0, 0));  // nothing raised, nothing made
    EXPECT_FALSE(std::filesystem::exists(root_ + "/no-such-folder"));
}
