// Paces a stream in real time: each wait returns when the next frame is
// due, one period after the previous one. A caller that falls behind by more
// than a few periods is not made to catch up in a burst: the schedule moves
// to now.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace camsim_media {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(std::chrono::microseconds period) : period_(period) {}

    std::chrono::microseconds period() const { return period_; }

    // The next wait returns at once; the schedule starts from there.
    void restart() { started_ = false; }

    // Sleeps until the next frame is due. Returns false, early, when
    // keepRunning (if given) turns false during the wait (looked at every
    // 10 ms at most).
    bool wait(const std::atomic<bool>* keepRunning = nullptr);

    // When the frame that the last wait released was due.
    Clock::time_point due() const { return due_; }

private:
    std::chrono::microseconds period_;
    Clock::time_point due_{};
    bool started_ = false;
};

// Milliseconds of the monotonic clock, as the frame information's time
// stamp carries them (wraps after 49 days).
uint32_t tickMs(Pacer::Clock::time_point t = Pacer::Clock::now());

}  // namespace camsim_media
