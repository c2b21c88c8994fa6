// The one-copy-per-machine lock: an abstract Unix socket bound under a name.
// Like a named system mutex it holds for the whole machine (its network
// namespace), and it is gone the moment its holder ends, however it ends,
// so a crashed copy never blocks the next start.
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    // Tries to take the lock named name. held() tells whether it was taken;
    // a name that is empty or too long for a socket name is never taken.
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();  // releases it
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Releases the lock early (a new copy may start from then on).
    void release();

private:
    int fd_ = -1;
};

}  // namespace platform
