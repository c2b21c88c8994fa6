/*
 * Validates calendar fields and converts them to and from instants with the C library's mktime and
 * localtime_r. LocalTimeToUnix checks the fields with IsValid first and lets mktime decide summer
 * time; LocalTimeFromUnix checks the fields it builds in the same way.
 */
#include "platform/sys/local_time.h"

#include <algorithm>
#include <ctime>

namespace platform {

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers must pass a month of 1..12, which IsValid checks before it calls this. 2000 and 2024
    // are leap years; 1900 is not.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

bool LocalTime::IsValid() const {
    return year >= 1601 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysIn(year, month) &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

std::tm LocalTimeToTm(const LocalTime& t, int isDst) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = isDst;
    return tm;
}

std::optional<int64_t> LocalTimeToUnix(const LocalTime& t) {
    if (!t.IsValid()) return std::nullopt;
    std::tm tm = LocalTimeToTm(t, -1);
    std::time_t s = std::mktime(&tm);
    // mktime answers -1 for errors and for 1969-12-31 23:59:59 UTC alike.
    if (s == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) return std::nullopt;
    return static_cast<int64_t>(s);
}

std::optional<LocalTime> LocalTimeFromUnix(int64_t seconds) {
    std::time_t s = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&s, &tm)) return std::nullopt;
    // A leap second (tm_sec 60) is shown as 59. A year outside 1601..9999 fails IsValid and gives
    // nothing.
    LocalTime t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59)};
    if (!t.IsValid()) return std::nullopt;
    return t;
}

}  // namespace platform
