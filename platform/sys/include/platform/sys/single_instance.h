// The one-copy-per-machine lock: an abstract Unix socket bound under a name.
// Like a named system mutex it holds for the whole machine (its network
// namespace), and it is gone the moment its holder ends, however it ends,
// so a crashed copy never blocks the next start.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class SingleInstanceLock {
public:
    enum class State {
        kHeld,     // taken
        kInUse,    // another holder has the name
        kBadName,  // empty, holds a zero byte or is too long for a socket name
        kFailed,   // the system refused otherwise (error() says why)
    };

    // The longest name a lock can carry (what a socket name leaves).
    static constexpr size_t kMaxNameBytes = 90;

    // Tries to take the lock named name; state() tells how that went.
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();  // releases it
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    State state() const { return state_; }
    // The system's error number when state() is kFailed, else 0.
    int error() const { return error_; }
    // Releases the lock early (a new copy may start from then on).
    void release();

private:
    int fd_ = -1;
    State state_ = State::kFailed;
    int error_ = 0;
};

}  // namespace platform
