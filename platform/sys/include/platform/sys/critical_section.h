// A recursive lock: the thread that holds it may take it again, as the
// callers of the original design expect.
#pragma once

#include <mutex>

namespace platform {

class CriticalSection {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

using Lock = std::lock_guard<CriticalSection>;

}  // namespace platform
