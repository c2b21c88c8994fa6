/*
 * Runs each job's conversion and handover on one worker thread, driven by a small state machine:
 * Idle, Queued, Converting, HandingOver, then Idle again. One mutex guards the state and the stop
 * flag, and one condition variable is notified on every change, so Start and both waits can all
 * block on it. Start creates the thread with the first job. Stop sets the flag and joins the
 * thread.
 */
#include "liveview/conversion_thread.h"

#include <system_error>
#include <utility>

namespace liveview {

ConversionThread::ConversionThread(std::function<void()> convert, std::function<void()> handOver)
    : convert_(std::move(convert)), handOver_(std::move(handOver)) {}

ConversionThread::~ConversionThread() { Stop(); }

bool ConversionThread::Start() {
    std::unique_lock<std::mutex> lock(lock_);
    // Waiting for Idle rather than for "not Queued" means a second Start blocks until the previous
    // job's handover has finished.
    changed_.wait(lock, [this] { return state_ == State::Idle || stopping_; });
    if (stopping_) return false;
    if (!thread_.joinable()) {
        try {
            // Created only once; later Starts reuse the running loop.
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    state_ = State::Queued;
    changed_.notify_all();
    return true;
}

void ConversionThread::WaitConverted() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return state_ == State::Idle || state_ == State::HandingOver; });
}

void ConversionThread::WaitIdle() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return state_ == State::Idle; });
}

void ConversionThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void ConversionThread::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        // A job started before Stop still runs: its picture is the caller's
        // last and is shown.
        changed_.wait(lock, [this] { return state_ == State::Queued || stopping_; });
        if (state_ != State::Queued) return;
        state_ = State::Converting;
        // Unlocked during each step so that Start, the waits and Stop can run meanwhile and see
        // HandingOver.
        lock.unlock();
        convert_();
        lock.lock();
        state_ = State::HandingOver;
        changed_.notify_all();
        lock.unlock();
        handOver_();
        lock.lock();
        state_ = State::Idle;
        changed_.notify_all();
    }
}

}  // namespace liveview
