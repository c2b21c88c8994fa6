// Events with automatic or manual reset, as kernel events behave: an
// auto-reset event releases one waiter and resets itself; a manual-reset
// event stays signalled until reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Event {
public:
    enum class Reset { Automatic, Manual };
    explicit Event(Reset reset = Reset::Automatic, bool initiallySignalled = false);

    void set();
    void reset();
    // Waits until signalled; true when it was, false when ms passed first.
    bool waitFor(uint32_t ms);
    void wait();

    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
    const bool manual_;
};

}  // namespace platform
