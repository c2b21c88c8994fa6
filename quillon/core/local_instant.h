// Local calendar fields (as a date or time picker holds them) to an instant,
// with the day's summer-time rules decided: a time shown twice (the hour
// repeated when summer time ends) is its earlier instant, or its later one
// when asked; a time the clocks skip is the first instant after the gap.
#pragma once

#include "platform/sys/local_time.h"

#include <cstdint>
#include <optional>

// Seconds since 1970-01-01 UTC; nothing for invalid fields.
std::optional<int64_t> InstantOfLocal(const platform::LocalTime& t, bool later);
