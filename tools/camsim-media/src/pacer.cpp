#include "camsim_media/pacer.h"

#include <algorithm>
#include <thread>

namespace camsim_media {

bool Pacer::wait(const std::atomic<bool>* keepRunning) {
    const Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        due_ = now;
        return !keepRunning || keepRunning->load();
    }
    due_ += period_;
    // Far behind (a stalled machine, a debugger): start the schedule afresh
    // rather than sending a burst of frames.
    if (now - due_ > 4 * period_) due_ = now;
    while (Clock::now() < due_) {
        if (keepRunning && !keepRunning->load()) return false;
        const auto left = due_ - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return !keepRunning || keepRunning->load();
}

uint32_t tickMs(Pacer::Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace camsim_media
