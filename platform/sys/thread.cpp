/*
 * Wraps std::thread with a State shared between the handle and the running lambda, which sets done
 * when the function returns. Owners can then poll running, wait with a timeout, join or detach. A
 * join from the thread itself detaches instead, because a thread cannot join itself.
 * failNextThreadStarts makes a number of coming start calls fail.
 */
#include "platform/sys/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace platform {

namespace {
// Number of start calls still to fail; each failing start takes one off.
std::atomic<int> g_failStarts{0};
}

void failNextThreadStarts(int count) { g_failStarts.store(count); }

struct Thread::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread::id id;
};

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept
    : state_(std::move(other.state_)), thread_(std::move(other.thread_)) {}

// Joins the thread this handle already owns before taking over the other one, so it is not dropped
// while still running.
Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

// Returns false when already started (state_ stays set until join, a successful waitFor or
// abandon), when a forced failure is pending, or when the thread cannot be created.
bool Thread::start(std::function<void()> fn) {
    if (state_) return false;
    int pending = g_failStarts.load();
    while (pending > 0) {
        // On a lost race compare_exchange reloads pending, so each forced failure is used by
        // exactly one start.
        if (g_failStarts.compare_exchange_weak(pending, pending - 1)) return false;
    }
    auto state = std::make_shared<State>();
    try {
        thread_ = std::thread([state, fn = std::move(fn)]() mutable {
            fn();
            fn = nullptr;  // destroy what the function owned before signalling
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // The handle only gets its state once the thread exists, so a failed start leaves it
    // unstarted.
    state->id = thread_.get_id();
    state_ = std::move(state);
    return true;
}

bool Thread::running() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->done;
}

// Used to stop a thread from joining or waiting on itself.
bool Thread::isCurrent() const {
    return state_ && thread_.get_id() == std::this_thread::get_id();
}

void Thread::join() {
    if (!state_) return;
    if (isCurrent()) {
        abandon();
        return;
    }
    if (thread_.joinable()) thread_.join();
    state_.reset();
}

// True when no thread is held or its function finishes within ms. False on timeout or when called
// from the thread itself.
bool Thread::waitFor(uint32_t ms) {
    if (!state_) return true;
    if (isCurrent()) return false;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state_->done; }))
            return false;
    }
    // The function has returned; only the thread's exit remains.
    if (thread_.joinable()) thread_.join();
    state_.reset();
    return true;
}

void Thread::abandon() {
    if (!state_) return;
    // Detaching lets the thread run on unowned; the lambda's copy of the state keeps it alive.
    if (thread_.joinable()) thread_.detach();
    state_.reset();
}

}  // namespace platform
