// Millisecond tick counts: 32 bits, wrapping after about 49.7 days, so
// intervals are computed by unsigned subtraction.
#pragma once

#include <cstdint>

namespace platform {

uint32_t TickCount();
// Milliseconds from `since` to now, correct across one wrap of the counter.
inline uint32_t TicksSince(uint32_t since) { return TickCount() - since; }
void SleepMs(uint32_t ms);

}  // namespace platform
