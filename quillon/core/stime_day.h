// STimeDay: a calendar time as the cameras send it (8 bytes on the wire:
// u16 year, u8 month 1..12, u8 day, u8 weekday, u8 hour, u8 minute,
// u8 second), in UTC.
#pragma once

#include <cstdint>

struct STimeDay {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t wday = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

// The instant of a UTC calendar time in seconds since 1970-01-01 UTC,
// computed from the fields alone (no time zone takes part). False, with
// *seconds untouched, when a field is out of range (month, day of that
// month, hour, minute, second) or the year is before 1900.
bool UtcTimeDayToUnix(const STimeDay& t, int64_t* seconds);
// The current time as a UTC STimeDay.
STimeDay CurrentUtcTimeDay();
