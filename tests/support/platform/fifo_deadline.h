// A time bound for a call that must not block on a FIFO: when the call is
// still under way after the deadline, the other end of the FIFO is opened
// (and, for a reader, closed at once: end of file), which lets a blocked
// open() or read() return. The test then fails on fired() instead of
// hanging the suite.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quillon::test {

class FifoDeadline {
public:
    enum class Side { kCallReads, kCallWrites };

    FifoDeadline(std::string path, Side side, std::chrono::milliseconds bound = std::chrono::milliseconds(5000))
        : path_(std::move(path)), side_(side) {
        thread_ = std::thread([this, bound] { watch(bound); });
    }
    ~FifoDeadline() { finish(); }
    FifoDeadline(const FifoDeadline&) = delete;
    FifoDeadline& operator=(const FifoDeadline&) = delete;

    // Ends the watch (the call returned); true when the deadline had to
    // free the call.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }
    bool fired() const { return fired_; }

    // Makes a FIFO at path (false when that fails).
    static bool Make(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

private:
    void watch(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, bound, [this] { return done_; })) return;
        fired_ = true;
        // The other end, until the call is through: a reader gets its end
        // of file, a writer a reader that drains it.
        while (!done_) {
            lock.unlock();
            const int fd = ::open(path_.c_str(), (side_ == Side::kCallReads ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
            if (fd >= 0 && side_ == Side::kCallWrites) {
                char buffer[4096];
                lock.lock();
                while (!done_) {
                    lock.unlock();
                    while (::read(fd, buffer, sizeof buffer) > 0) {
                    }
                    lock.lock();
                    cv_.wait_for(lock, std::chrono::milliseconds(10));
                }
                lock.unlock();
            }
            if (fd >= 0) ::close(fd);
            lock.lock();
            cv_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }

    std::string path_;
    Side side_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace quillon::test
