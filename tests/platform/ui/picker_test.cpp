/*
 * Tests for date and time pickers and LocalTime conversions, run in a time zone with summer time
 * set by ScopedTimeZone. Each picker must give back exactly the fields it shows, including clock
 * times that are skipped or repeated on change days. It must refuse invalid times and keep the
 * shown time when it does, and it must notify only changes made by the user. The LocalTime
 * conversions must cover the real length of change days and round-trip their first and last
 * seconds.
 */
#include "platform/sys/local_time.h"
#include "platform/ui/datetime_ctrl.h"
#include "toolkit_fixture.h"

#include <cstdlib>
#include <ctime>

using namespace platform::ui;
using platform::LocalTime;
using toolkit_test::ToolkitDialog;

namespace {

// Runs a test body in a time zone with summer time.
class ScopedTimeZone {
public:
    // Saves any existing TZ so the destructor can restore it; `tzset` makes the C library reread
    // the zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) previous_ = old, hadOne_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the saved TZ, or removes it if none was set, and rereads the zone.
    ~ScopedTimeZone() {
        if (hadOne_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string previous_;
    bool hadOne_ = false;
};

}  // namespace

TEST_F(ToolkitDialog, PickersGiveBackTheFieldsTheyShowOnSummerTimeDays) {
    ScopedTimeZone berlin("Europe/Berlin");
    auto* date = dlg.DlgItem<CDateTimeCtrl>(2003);
    auto* time = dlg.DlgItem<CDateTimeCtrl>(2004);
    ASSERT_TRUE(date && time);
    EXPECT_EQ(date->PickerKind(), CDateTimeCtrl::kDate);
    EXPECT_EQ(time->PickerKind(), CDateTimeCtrl::kTime);
    // 02:30 does not exist on the spring day and exists twice on the autumn
    // day; a picker shows and returns it all the same.
    const LocalTime cases[] = {
        {2026, 3, 29, 2, 30, 0},
        {2026, 10, 25, 2, 30, 0},
        {2026, 3, 29, 0, 0, 0},
        {2024, 2, 29, 23, 59, 59},
    };
    // Each case is set on both pickers and read back from both, field for field.
    for (const LocalTime& t : cases) {
        ASSERT_TRUE(date->SetTime(t));
        ASSERT_TRUE(time->SetTime(t));
        LocalTime d, h;
        EXPECT_TRUE(date->GetTime(d));
        EXPECT_TRUE(time->GetTime(h));
        EXPECT_EQ(d, t) << t.month << "/" << t.day << " " << t.hour;
        EXPECT_EQ(h, t) << t.month << "/" << t.day << " " << t.hour;
        EXPECT_EQ(date->text(), QString::asprintf("%04d/%02d/%02d", t.year, t.month, t.day));
        EXPECT_EQ(time->text(), QString::asprintf("%02d:%02d:%02d", t.hour, t.minute, t.second));
    }
    const LocalTime shown = time->GetTime();
    // A day 30 in month 2 and hour 24 are both refused.
    EXPECT_FALSE(time->SetTime({2026, 2, 30, 0, 0, 0}));
    EXPECT_FALSE(time->SetTime({2026, 1, 1, 24, 0, 0}));
    EXPECT_EQ(time->GetTime(), shown) << "a refused time leaves the shown one";
}

TEST_F(ToolkitDialog, PickersNotifyTheUsersChangesOnly) {
    auto* time = dlg.DlgItem<CDateTimeCtrl>(2004);
    dlg.Record(2004, DTN_DATETIMECHANGE);
    dlg.Record(2003, NM_SETFOCUS);
    // A time set by the program raises no change notification.
    time->SetTime({2026, 3, 29, 1, 30, 0});
    EXPECT_TRUE(dlg.SeenOf(2004, DTN_DATETIMECHANGE).empty());
    time->setFocus();
    time->setCurrentSection(QDateTimeEdit::HourSection);
    // Up on the hour section steps the hour from 1 to 2.
    QTest::keyClick(time, Qt::Key_Up);
    EXPECT_EQ(dlg.SeenOf(2004, DTN_DATETIMECHANGE).size(), 1u);
    EXPECT_EQ(time->GetTime(), (LocalTime{2026, 3, 29, 2, 30, 0})) << "the skipped hour is a plain clock face here";
    // Moving the focus to control 2003 raises exactly one set-focus there.
    dlg.GetDlgItem(2003)->setFocus();
    EXPECT_EQ(dlg.SeenOf(2003, NM_SETFOCUS).size(), 1u);
}

TEST(LocalTime, DayBoundsOfSummerTimeDaysSpanTheirRealLength) {
    ScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        LocalTime day;
        int64_t seconds;  // from 00:00:00 to 23:59:59
    } cases[] = {
        {{2026, 3, 29}, 23 * 3600 - 1},
        {{2026, 10, 25}, 25 * 3600 - 1},
        {{2026, 6, 1}, 24 * 3600 - 1},
    };
    for (const Case& c : cases) {
        LocalTime from = c.day, to = c.day;
        // The day's last second is 23:59:59 on the same calendar day.
        to.hour = 23, to.minute = 59, to.second = 59;
        auto a = platform::LocalTimeToUnix(from), b = platform::LocalTimeToUnix(to);
        ASSERT_TRUE(a && b);
        // The spring day lasts 23 hours, the autumn day 25, and an ordinary day 24, each minus one
        // second.
        EXPECT_EQ(*b - *a, c.seconds) << c.day.month << "/" << c.day.day;
        EXPECT_EQ(platform::LocalTimeFromUnix(*a), from);
        EXPECT_EQ(platform::LocalTimeFromUnix(*b), to);
    }
    // The skipped 02:30 counts as the same time after the change (03:30 summer
    // time, 01:30 UTC).
    EXPECT_EQ(platform::LocalTimeToUnix({2026, 3, 29, 2, 30, 0}), std::optional<int64_t>(1774747800));
    // Month 13 and year 1600 are both refused with nullopt.
    EXPECT_EQ(platform::LocalTimeToUnix({2026, 13, 1, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(platform::LocalTimeToUnix({1600, 1, 1, 0, 0, 0}), std::nullopt);
}
