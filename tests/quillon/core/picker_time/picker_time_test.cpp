/*
 * Converts between platform::LocalTime picker fields and QDateTime in the process's local zone. TZ
 * is pinned to Europe/Berlin so the offsets are known, then restored along with tzset.
 */
#include "core/picker_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(PickerTime, LocalDateTimesAndPickerFieldsConvertBothWays) {
    const char* old = std::getenv("TZ");
    // The old TZ is copied now, because the pointer from getenv may not survive the setenv below.
    const std::string previous = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes the C library reread TZ; without it the new zone may not be used.
    tzset();

    const platform::LocalTime summer{2026, 7, 1, 12, 34, 56};
    QDateTime local = LocalDateTimeOf(summer);
    ASSERT_TRUE(local.isValid());
    EXPECT_EQ(local.toUTC(), QDateTime(QDate(2026, 7, 1), QTime(10, 34, 56), Qt::UTC)) << "summer time: UTC+2";
    EXPECT_EQ(PickerTimeOf(local), summer);
    // 23:00 UTC on 1 January is midnight on 2 January in Berlin winter time, UTC+1.
    EXPECT_EQ(PickerTimeOf(QDateTime(QDate(2026, 1, 1), QTime(23, 0), Qt::UTC)), (platform::LocalTime{2026, 1, 2, 0, 0, 0}))
        << "a UTC date-time shows as its local fields";
    // The skipped half hour of the spring day becomes the time after the change.
    EXPECT_EQ(LocalDateTimeOf({2026, 3, 29, 2, 30, 0}).toUTC(), QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC));
    // 2026 is not a leap year, so 29 February gives an invalid date-time.
    EXPECT_FALSE(LocalDateTimeOf({2026, 2, 29, 0, 0, 0}).isValid());
    // An invalid date-time maps to default picker fields.
    EXPECT_EQ(PickerTimeOf(QDateTime()), platform::LocalTime{});

    if (old)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
