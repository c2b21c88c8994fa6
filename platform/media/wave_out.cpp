/*
 * Chooses the output device and runs a queue of PCM blocks through it on one thread per WaveOut.
 * write appends a block under the mutex and wakes the thread; run takes one block at a time, plays
 * it with the lock released, calls the completion, and flags playing throughout. reset and the
 * destructor both call dropAll, which takes the queued blocks, raises cancel and waits out the
 * current block; the dropped blocks' completions then run outside the lock.
 */
#include "platform/media/wave_out.h"

#include "platform/media/audio_backend.h"
#include "platform/sys/thread.h"
#include "sinks.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform::media {

namespace {
std::mutex g_factoryLock;
AudioSinkFactory g_sinkFactory;
}  // namespace

void SetAudioSinkFactoryForTesting(AudioSinkFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_sinkFactory = std::move(factory);
}

std::unique_ptr<AudioSink> OpenOutputSink(const PcmFormat& format, std::string* error) {
    if (!format.valid()) {
        if (error) *error = "the sound format is not one a device plays";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        // A test factory overrides the backend entirely, even when it makes no sink.
        if (g_sinkFactory) {
            auto sink = g_sinkFactory(format);
            if (!sink && error) *error = "there is no sound output device";
            return sink;
        }
    }
    // Null only paces at the real rate, File also appends the bytes to the backend's path;
    // PortAudio falls through to the default device.
    const AudioBackend backend = CurrentAudioBackend();
    switch (backend.kind) {
    case AudioBackend::Kind::Null: return detail::OpenPacedSink(format, {}, error);
    case AudioBackend::Kind::File: return detail::OpenPacedSink(format, backend.path, error);
    case AudioBackend::Kind::PortAudio: break;
    }
    return detail::OpenPortAudioSink(format, error);
}

struct WaveOut::Impl {
    struct Block {
        std::vector<uint8_t> data;
        uint64_t tag;
    };

    std::unique_ptr<AudioSink> sink;
    Completion done;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<Block> queue;
    bool playing = false;  // a block is with the sink or its completion runs
    bool stopping = false;
    // Read by the sink during play; raised only by dropAll while it waits for the current block.
    std::atomic<bool> cancel{false};
    platform::Thread thread;

    void complete(const Block& b, bool played) {
        if (done) done(b.tag, b.data.size(), played);
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            Block block = std::move(queue.front());
            queue.pop_front();
            playing = true;
            lock.unlock();
            const bool ok = sink->play(block.data.data(), block.data.size(), cancel);
            // A block cut short by cancel counts as dropped even when the sink returned true.
            const bool played = ok && !cancel.load();
            complete(block, played);
            block.data = {};
            lock.lock();
            playing = false;
            // Also wakes a dropAll waiting for playing to clear, since both wait on the same
            // condition variable.
            cv.notify_all();
        }
    }

    // Takes every queued block out and waits until the one being played is
    // done. Called with `lock` held.
    std::deque<Block> dropAll(std::unique_lock<std::mutex>& lock) {
        std::deque<Block> dropped;
        dropped.swap(queue);
        cancel.store(true);
        // A block handed to the sink just before the swap is still cut short, because cancel is
        // raised before this wait.
        cv.wait(lock, [&] { return !playing; });
        // Lowered again so the next block written after a reset plays in full.
        cancel.store(false);
        return dropped;
    }
};

WaveOut::WaveOut(std::unique_ptr<Impl> impl, const PcmFormat& format) : impl_(std::move(impl)), format_(format) {}

std::unique_ptr<WaveOut> WaveOut::open(const PcmFormat& format, Completion done, std::string* error) {
    auto sink = OpenOutputSink(format, error);
    if (!sink) return nullptr;
    auto out = openOn(std::move(sink), format, std::move(done));
    if (!out && error) *error = "the sound output thread does not start";
    return out;
}

std::unique_ptr<WaveOut> WaveOut::openOn(std::unique_ptr<AudioSink> sink, const PcmFormat& format, Completion done) {
    if (!sink) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    impl->done = std::move(done);
    // The thread gets a raw pointer; the Impl outlives it because the destructor joins the thread
    // before impl_ is freed.
    Impl* raw = impl.get();
    if (!impl->thread.start([raw] { raw->run(); })) return nullptr;
    return std::unique_ptr<WaveOut>(new WaveOut(std::move(impl), format));
}

WaveOut::~WaveOut() {
    std::deque<Impl::Block> dropped;
    {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        dropped = impl_->dropAll(lock);
        // Set under the same lock, so run leaves its wait and later writes return false.
        impl_->stopping = true;
        impl_->cv.notify_all();
    }
    impl_->thread.join();
    // These completions run on the destroying thread after the join, not on the output thread.
    for (const auto& b : dropped) impl_->complete(b, false);
}

bool WaveOut::write(std::vector<uint8_t> block, uint64_t tag) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping) return false;
    impl_->queue.push_back(Impl::Block{std::move(block), tag});
    impl_->cv.notify_all();
    return true;
}

void WaveOut::reset() {
    std::deque<Impl::Block> dropped;
    {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        dropped = impl_->dropAll(lock);
    }
    // Completions run on the caller's thread with the mutex released.
    for (const auto& b : dropped) impl_->complete(b, false);
}

size_t WaveOut::pending() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The block with the sink stays pending until its completion has run.
    return impl_->queue.size() + (impl_->playing ? 1 : 0);
}

}  // namespace platform::media
