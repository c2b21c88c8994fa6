/*
 * Plays one recording file on a thread of its own. start packs the path, start position, medium
 * and callback into a Run shared with that thread. play opens the file through RecFileReader,
 * passes over the records before the start position, and waits on Run's condition variable until
 * each record is due. stop sets Run's stopped flag under Run's own mutex, wakes any wait and joins
 * outside the player lock. The thread holds its own reference to Run, so run_.reset() never frees
 * state that the thread still reads.
 */
#include "record/player.h"

#include <chrono>
#include <condition_variable>

#include "record/rec_file.h"

namespace halbrisk::record {

namespace {
// Recorded pauses longer than this are shortened to it: a 5000 ms gap between two records plays as
// 2000 ms.
constexpr uint32_t kMaxGapMs = 2000;
}

struct Player::Run {
    std::string path;
    uint32_t startMs = 0;
    bool audio = false;
    Deliver deliver;
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;  // guarded by mutex

    // Sleeps until deadline or a stop; true when playback should go on.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate makes a stop set before the wait, or during it, end the wait at once
        // instead of at the deadline.
        cv.wait_until(lock, deadline, [&] { return stopped; });
        return !stopped;
    }
    bool live() {
        std::lock_guard<std::mutex> lock(mutex);
        return !stopped;
    }
};

bool Player::start(const char* path, int startMs, Deliver deliver) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A held thread makes a second start a no-op that still reports success, so a caller must stop
    // before playing another file.
    if (thread_.held()) return true;
    auto run = std::make_shared<Run>();
    run->path = path ? path : "";
    run->startMs = startMs > 0 ? static_cast<uint32_t>(startMs) : 0;
    run->audio = medium_ == Medium::Audio;
    run->deliver = std::move(deliver);
    // The lambda copies the shared_ptr, so Run outlives run_.reset() in stop. run_ is set only
    // once the thread exists, so a failed start leaves the player idle.
    if (!thread_.start([run] { play(run); })) return false;
    run_ = std::move(run);
    return true;
}

void Player::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.held()) return;
    if (run_) {
        std::lock_guard<std::mutex> runLock(run_->mutex);
        run_->stopped = true;
        run_->cv.notify_all();
    }
    // The thread is moved out and mutex_ released before joining. A callback that calls held() or
    // start() on this Player is then not blocked on mutex_ while stop waits for its thread.
    platform::Thread thread = std::move(thread_);
    run_.reset();
    lock.unlock();
    thread.join();  // on the player thread itself this returns at once
}

bool Player::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.held();
}

void Player::play(std::shared_ptr<Run> run) {
    RecFileReader reader;
    // Bit n accepts file version n: the audio player takes version 2 only, the video player
    // versions 1 and 2.
    unsigned versions = run->audio ? (1u << kRecVersion2) : ((1u << kRecVersion1) | (1u << kRecVersion2));
    if (!reader.open(run->path, versions)) return;

    // Version 2 files know their first time stamp; version 1 files learn it
    // from their first record.
    bool haveBase = reader.version() == kRecVersion2;
    uint32_t base = reader.header().TS;
    // With base 100000 and a 30000 ms start, the index is asked for 130000. The loop below still
    // skips any records before that time that the seek left in front.
    if (haveBase) reader.seekByIndex(base + run->startMs);

    using clock = std::chrono::steady_clock;
    const clock::time_point began = clock::now();
    bool haveRef = false;
    uint32_t refTs = 0;        // recorded time of the last paced record
    clock::time_point refDue;  // when it was due

    for (;;) {
        if (!run->live()) return;
        if (reader.nextFrameInfo() != RecFileReader::Next::Record) return;
        uint32_t t = reader.timestamp();
        if (!haveBase) {
            haveBase = true;
            base = t;
        }
        // Records before the start position are passed over unread.
        if (t - base < run->startMs) {
            if (!reader.skipPayload()) return;
            continue;
        }
        if (!reader.readPayload()) return;
        if (!haveRef) {
            haveRef = true;
            // With a start position the reference is the start point, so the first record waits
            // its distance from that point (at most 2 s). Without one, the first record is due at
            // once.
            refTs = run->startMs ? base + run->startMs : t;
            refDue = began;
        }
        uint32_t gap = t - refTs;
        if (gap > kMaxGapMs) gap = kMaxGapMs;
        // Due times chain from the previous due time, not from now, so a slow callback adds no
        // drift. A record that is already late is delivered at once. Records at 1000, 1040 and
        // 1080 ms are due at began, +40 ms and +80 ms.
        clock::time_point due = refDue + std::chrono::milliseconds(gap);
        refTs = t;
        refDue = due;
        if (!run->sleepUntil(due)) return;
        if (run->deliver) run->deliver(reinterpret_cast<const char*>(reader.payload()),
                                       static_cast<int>(reader.payloadSize()), reader.frameInfo());
    }
}

}  // namespace halbrisk::record
