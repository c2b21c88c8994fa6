/*
 * Implements kernel-style events with a mutex, a condition variable and a signalled flag: set
 * raises the flag and wakes waiters, reset lowers it, and each wait sleeps until the flag is up.
 */
#include "platform/sys/event.h"

#include <chrono>

namespace platform {

Event::Event(Reset reset, bool initiallySignalled)
    : signalled_(initiallySignalled), manual_(reset == Reset::Manual) {}

void Event::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool Event::waitFor(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return signalled_; };
    if (ms == kInfinite)
        cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), ready))
        return false;
    // Only the waiter that saw the flag clears it, under the lock, so one set on an auto-reset
    // event releases one waiter and the rest keep waiting.
    if (!manual_) signalled_ = false;
    return true;
}

void Event::wait() { waitFor(kInfinite); }

}  // namespace platform
