// A calendar time on the computer's local clock, field by field, the way a
// date or time picker shows it: no time zone or summer time is applied to the
// fields themselves, so a picker gives back exactly what it shows, even on the
// day the clocks change. Converting to an instant is a separate step.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace platform {

struct LocalTime {
    int year = 1970;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59

    bool operator==(const LocalTime&) const = default;
    // Every field in range (the day within its month), year 1601..9999.
    bool IsValid() const;
};

// The C library's broken-down time of these fields, with its summer-time
// flag (1 in force, 0 not, -1 for the library to decide).
std::tm LocalTimeToTm(const LocalTime& t, int isDst);
// Seconds since 1970-01-01 UTC of a local time, by the C library's local-time
// conversion: the time zone and summer time are decided by it, so a time that
// the clock skips (02:30 on the morning the clocks go forward) counts as the
// same time after the change. Nothing for invalid fields.
std::optional<int64_t> LocalTimeToUnix(const LocalTime& t);
// The local time of an instant; nothing when the C library cannot say.
std::optional<LocalTime> LocalTimeFromUnix(int64_t seconds);

}  // namespace platform
