// A small pool of worker threads that run the bands of one conversion beside
// the thread that asked for it. The asking thread always works on its own
// bands too, so a conversion finishes even when every worker is busy with
// other streams; it returns only when all its bands are done.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pixconv {

class SlicePool {
public:
    // The pool the converters share. It starts when the first holder asks
    // for it and its workers are joined when the last holder lets it go, so
    // no worker outlives the streams that use it (nor runs into the
    // process's static destruction).
    static std::shared_ptr<SlicePool> shared();

    explicit SlicePool(int workers);
    ~SlicePool();
    SlicePool(const SlicePool&) = delete;
    SlicePool& operator=(const SlicePool&) = delete;

    // Calls band(i) once for every i in [0, count), on this thread and on
    // idle workers, and returns when every call has returned.
    void run(int count, const std::function<void(int)>& band);

    int workers() const { return static_cast<int>(threads_.size()); }

private:
    struct Job;
    void workerLoop();
    static void work(Job& job);

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Job*> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pixconv
