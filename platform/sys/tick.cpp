/*
 * Gives a millisecond tick from the steady clock, cut to 32 bits so it wraps about every 49.7
 * days, and a millisecond sleep.
 */
#include "platform/sys/tick.h"

#include <chrono>
#include <thread>

namespace platform {

uint32_t TickCount() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
