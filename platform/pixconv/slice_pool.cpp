#include "slice_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pixconv {

namespace {
constexpr std::chrono::microseconds kCallerSpin{50};

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}
}  // namespace

struct SlicePool::Job {
    const std::function<void(int)>* band = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    // Workers inside work(): changed under the pool's lock, read without it
    // by the caller that waits a moment for them.
    std::atomic<int> helpers{0};
};

std::shared_ptr<SlicePool> SlicePool::shared() {
    static std::mutex lock;
    static std::weak_ptr<SlicePool> current;
    std::lock_guard<std::mutex> guard(lock);
    if (std::shared_ptr<SlicePool> pool = current.lock()) return pool;
    // The asking thread is one of the hands: three workers beside it are
    // enough for a picture, and leave cores to the decoders.
    auto pool = std::make_shared<SlicePool>(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) - 1);
    current = pool;
    return pool;
}

SlicePool::SlicePool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { workerLoop(); });
}

SlicePool::~SlicePool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void SlicePool::work(Job& job) {
    for (int i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
        (*job.band)(i);
        job.done.fetch_add(1);
    }
}

void SlicePool::run(int count, const std::function<void(int)>& band) {
    if (count <= 0) return;
    if (count == 1 || threads_.empty()) {
        for (int i = 0; i < count; ++i) band(i);
        return;
    }
    Job job;
    job.band = &band;
    job.count = count;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(&job);
    }
    wake_.notify_all();
    work(job);
    // The last bands are a few rows each: a moment's spin sees them end
    // without this thread going to sleep and waking on a cold core.
    const auto spinEnd = std::chrono::steady_clock::now() + kCallerSpin;
    while ((job.done.load(std::memory_order_acquire) < job.count ||
            job.helpers.load(std::memory_order_acquire) > 0) &&
           std::chrono::steady_clock::now() < spinEnd)
        spinPause();
    std::unique_lock<std::mutex> guard(lock_);
    // No worker can pick the job up once it is out of the queue; the ones
    // that already did finish their bands before the wait ends.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), &job), queue_.end());
    finished_.wait(guard, [&] { return job.helpers == 0 && job.done.load() == job.count; });
}

void SlicePool::workerLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Job* job = queue_.front();
        // Every band taken: the job needs no more hands.
        if (job->next.load() >= job->count) {
            queue_.pop_front();
            continue;
        }
        ++job->helpers;
        guard.unlock();
        work(*job);
        guard.lock();
        --job->helpers;
        queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
        finished_.notify_all();
    }
}

}  // namespace pixconv
