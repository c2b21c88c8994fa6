// Worker threads with the waits the callers need: an unbounded join, a
// bounded wait that leaves a thread still running safely in place, and an
// explicit abandon for the rare case where a caller must move on without it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class Thread {
public:
    Thread() = default;
    ~Thread();  // joins a thread that is still running

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;

    // Starts fn on a new thread. False when a thread is already held (running
    // or ended but not yet joined) or the system refused to create one.
    bool start(std::function<void()> fn);

    // True while a thread is held, whether it still runs or has ended.
    bool held() const { return state_ != nullptr; }
    // True while the held thread has not returned from its function.
    bool running() const;
    // True when called on the held thread itself.
    bool isCurrent() const;

    // Waits without limit and releases the thread. A call on the thread
    // itself does not wait; the thread is released and ends on its own.
    void join();
    // Waits at most ms milliseconds. True when the thread ended (it is then
    // released); false when it still runs (it stays held; call again, join,
    // or abandon). A call on the thread itself returns false at once.
    bool waitFor(uint32_t ms);
    // Releases a held thread without waiting. It keeps running until its
    // function returns; whatever it uses must be owned by the function.
    void abandon();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Makes the next Thread::start calls fail, for tests of the paths taken when
// the system cannot create a thread. Counts down once per failed start.
void failNextThreadStarts(int count);

}  // namespace platform
