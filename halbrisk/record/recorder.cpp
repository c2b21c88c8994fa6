#include "record/recorder.h"

#include <vector>

#include "platform/sys/event.h"
#include "platform/sys/tick.h"
#include "record/rec_file.h"

namespace halbrisk::record {

namespace {

// One lock per kind of list, shared by all sessions. The writer only swaps
// the list out under it, so a receive thread never waits for the disk.
std::mutex& listLock(RecordingKind kind) {
    static std::mutex locks[4];
    return locks[static_cast<int>(kind)];
}

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

constexpr uint32_t kFlushIntervalMs = 500;

}  // namespace

struct Recorder::Run {
    RecordingKind kind;
    std::string path;
    const std::atomic<uint32_t>* segmentLengthMs;
    LocalTime localTime;
    std::atomic<bool> flag{true};
    // Set when the writer ended (file not created, write failed, or the
    // thread never started): from then on frames are dropped at the hand-over.
    std::atomic<bool> dead{false};
    platform::Event wake;
    std::vector<std::vector<uint8_t>> frames;  // guarded by listLock(kind)

    std::vector<std::vector<uint8_t>> take() {
        std::lock_guard<std::mutex> lock(listLock(kind));
        std::vector<std::vector<uint8_t>> out;
        out.swap(frames);
        return out;
    }
};

Recorder::Recorder(RecordingKind kind, const std::atomic<uint32_t>* segmentLengthMs)
    : kind_(kind), segmentLengthMs_(segmentLengthMs), localTime_(localNow) {}

Recorder::~Recorder() {
    clearFlag();
    waitWriter(Recorder::kNoLimit);
    std::vector<platform::Thread> behind;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        behind.swap(leftBehind_);
    }
    for (auto& t : behind) t.join();
}

void Recorder::leaveBehindLocked(platform::Thread&& writer) {
    std::erase_if(leftBehind_, [](platform::Thread& t) {
        if (t.running()) return false;
        t.join();
        return true;
    });
    leftBehind_.push_back(std::move(writer));
}

void Recorder::setLocalTime(LocalTime clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    localTime_ = clock ? std::move(clock) : LocalTime(localNow);
}

bool Recorder::start(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!run_ || !run_->flag) {
        // A writer of an earlier run may still be finishing (bounded stop);
        // it keeps its own run and never sees this one.
        if (writer_.held() && !writer_.running()) writer_.join();
        if (writer_.held()) leaveBehindLocked(std::move(writer_));
        writerRun_.reset();
        auto run = std::make_shared<Run>();
        run->kind = kind_;
        run->path = path ? path : "";
        run->segmentLengthMs = segmentLengthMs_;
        run->localTime = localTime_;
        run_ = run;
    }
    if (writer_.held()) return true;
    std::shared_ptr<Run> run = run_;
    // No writer is held, so none has ended this run: it may be one whose
    // writer could not be created before, and it collects again.
    run->dead = false;
    if (!writer_.start([run] { writerLoop(run); })) {
        run->dead = true;
        return false;
    }
    writerRun_ = run;
    return true;
}

void Recorder::clearFlag() {
    std::lock_guard<std::mutex> lock(mutex_);
    clearFlagLocked();
}

void Recorder::clearFlagLocked() {
    if (run_) {
        {
            // Under the list lock, so that every frame appended before the
            // flag fell is in the list the writer drains last.
            std::lock_guard<std::mutex> listGuard(listLock(kind_));
            run_->flag = false;
        }
        run_->wake.set();
    }
}

bool Recorder::waitWriter(uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a writer whose run was cleared is waited for: a run started on
    // another thread since the flag fell is not this wait's to end, and an
    // unbounded wait for it would never return.
    std::vector<platform::Thread> cleared;
    if (writer_.held() && !writer_.isCurrent() && !(writerRun_ && writerRun_->flag)) {
        cleared.push_back(std::move(writer_));
        writerRun_.reset();
    }
    if (waitMs == kNoLimit) {
        for (auto& t : leftBehind_) cleared.push_back(std::move(t));
        leftBehind_.clear();
    }
    // Wait without holding the lock, so append() and other callers go on.
    lock.unlock();
    for (auto& writer : cleared) {
        bool ended = waitMs == kNoLimit ? (writer.join(), true) : writer.waitFor(waitMs);
        if (!ended) {
            // It finishes its own run and ends.
            lock.lock();
            leaveBehindLocked(std::move(writer));
            lock.unlock();
        }
    }
    return true;
}

void Recorder::stop(uint32_t waitMs) {
    // Clearing the flag, forgetting the run and taking the writer are one
    // step: a start on another thread meanwhile begins a run of its own with
    // its own writer, which this stop neither forgets nor waits for.
    std::unique_lock<std::mutex> lock(mutex_);
    clearFlagLocked();
    run_.reset();
    if (!writer_.held() || writer_.isCurrent()) return;
    platform::Thread writer = std::move(writer_);
    writerRun_.reset();
    lock.unlock();
    if (writer.waitFor(waitMs)) return;
    lock.lock();
    leaveBehindLocked(std::move(writer));  // it finishes its own run and ends
}

bool Recorder::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_ && run_->flag;
}

void Recorder::append(const uint8_t* frameInfo, const char* data, int size, uint32_t receiveTick) {
    if (!frameInfo || size < 0 || (size > 0 && !data)) return;
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        run = run_;
    }
    if (!run || !run->flag || run->dead) return;
    std::vector<uint8_t> rec = MakeRecord(frameInfo, reinterpret_cast<const uint8_t*>(data),
                                          static_cast<uint32_t>(size), receiveTick);
    std::lock_guard<std::mutex> lock(listLock(run->kind));
    if (run->flag && !run->dead) run->frames.push_back(std::move(rec));
}

void Recorder::writerLoop(std::shared_ptr<Run> run) {
    const bool regular = run->kind == RecordingKind::Video || run->kind == RecordingKind::Audio;
    const bool audio = run->kind == RecordingKind::Audio || run->kind == RecordingKind::AudioEvent;
    int segment = 1;
    uint32_t segmentStart = platform::TickCount();
    RecFileWriter file;

    auto openFile = [&]() {
        std::string name;
        if (regular)
            name = RegularSegmentName(run->path, segment, run->localTime(), audio ? ".binS" : ".bin");
        else
            name = audio ? EventAudioName(run->path) : run->path;
        return !name.empty() && file.open(name);
    };

    if (!openFile()) {
        run->dead = true;
        return;
    }
    for (;;) {
        bool last = !run->flag;
        auto batch = run->take();
        if (!batch.empty()) {
            if (!file.writeBatch(batch)) break;
            uint32_t limit = run->segmentLengthMs ? run->segmentLengthMs->load() : 1800000u;
            if (regular && !last && platform::TicksSince(segmentStart) > limit) {
                file.close();
                ++segment;
                segmentStart = platform::TickCount();
                if (!openFile()) break;
            }
        }
        if (last) break;
        run->wake.waitFor(kFlushIntervalMs);
    }
    file.close();
    run->dead = true;
    run->take();  // whatever a failed writer left is dropped
}

}  // namespace halbrisk::record
