#include "record/recorder.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "halbrisk/frame_info.h"
#include "platform/sys/event.h"
#include "platform/sys/tick.h"
#include "record/rec_file.h"
#include "record/record_batch.h"
#include "session/trace.h"

namespace halbrisk::record {

namespace {

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

constexpr uint32_t kFlushIntervalMs = 500;
// Collected bytes that wake the writer before its next flush: a stream that
// delivers faster than its clock (a burst, a catch-up) is written in pieces
// that stay in the caches.
constexpr uint64_t kEarlyWakeBytes = 256 * 1024;
// The room a writer prepares for the next batch before it hands its blocks
// over, so that the receive threads copy frames into memory that is already
// there: at least twice what wakes the writer early, and more while batches
// run larger (a burst, a slow disk), shrinking again slowly (by 1/64 per
// flush, so by half in about half a minute of flushes).
// A run starts with more, for the backlog a stream may deliver as it starts.
// A batch never holds more than the bound and one frame beyond it.
constexpr size_t kMinRoomBytes = 2 * kEarlyWakeBytes;
constexpr size_t kStartRoomBytes = 8 * kEarlyWakeBytes;
constexpr size_t kMaxRoomBytes = Recorder::kMaxPendingBytes + RecordBatch::kBlockBytes;
constexpr size_t kMinRoomRecords = 256;

size_t nextRoom(size_t room, uint64_t lastBatch) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(lastBatch + lastBatch / 4, kMaxRoomBytes));
    return std::clamp(std::max(wanted, room - room / 64), kMinRoomBytes, kMaxRoomBytes);
}

const char* kindName(RecordingKind kind) {
    switch (kind) {
    case RecordingKind::Video: return "video";
    case RecordingKind::Audio: return "audio";
    case RecordingKind::VideoEvent: return "event video";
    case RecordingKind::AudioEvent: return "event audio";
    }
    return "?";
}

// Where a recording that dropped frames may start again: a frame that
// decodes on its own. Every audio frame does, and so does every Motion-JPEG
// picture.
bool standsAlone(RecordingKind kind, const uint8_t* frameInfo) {
    if (kind == RecordingKind::Audio || kind == RecordingKind::AudioEvent) return true;
    return hbGetU16LE(frameInfo) == MEDIA_CODEC_VIDEO_MJPEG || (frameInfo[2] & AV_FRAME_FLAG_KEY) != 0;
}

}  // namespace

struct Recorder::Run {
    RecordingKind kind;
    std::string path;
    const std::atomic<uint32_t>* segmentLengthMs;
    LocalTime localTime;
    std::function<void()> beforeWrite;
    WriteReport writeReport;
    std::function<int(uint64_t, size_t&)> writeFault;
    std::atomic<bool> flag{true};
    // Cleared once the recorder has moved on to another run or forgot this
    // one: a writer still finishing it reports nothing more.
    std::atomic<bool> current{true};
    // Set when the writer ended (its file could not be created, an event
    // file's write failed, the run stopped, or the thread never started):
    // from then on frames are dropped at the hand-over. A regular run whose
    // writes fail is not dead: it keeps collecting for the next try.
    std::atomic<bool> dead{false};
    platform::Event wake;

    // The run's own lock: the receive threads of different sessions never
    // wait for each other, and the writer holds it only to swap the batch.
    std::mutex lock;
    RecordBatch pending;       // guarded by lock
    bool dropping = false;     // guarded by lock: until the next frame that stands alone
    bool wokeWriter = false;   // guarded by lock: early wake sent for this batch
    std::atomic<uint64_t> dropped{0};
    std::atomic<size_t> queued{0};

    // Hands the room of the empty prepared batch to the collecting one, so
    // that the first frames find room too.
    void giveRoom(RecordBatch& prepared) {
        std::lock_guard<std::mutex> guard(lock);
        pending.adoptRoom(prepared);
    }

    // Swaps the collected records into out (emptied by its owner).
    void take(RecordBatch& out) {
        std::lock_guard<std::mutex> guard(lock);
        pending.swap(out);
        wokeWriter = false;
        queued = 0;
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

void Recorder::setBeforeWrite(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeWrite_ = std::move(hook);
}

void Recorder::setWriteReport(WriteReport report) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeReport_ = std::move(report);
}

void Recorder::setWriteFault(std::function<int(uint64_t offset, size_t& size)> fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeFault_ = std::move(fault);
}

size_t Recorder::queuedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_ ? run_->queued.load() : 0;
}

uint64_t Recorder::droppedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_ ? run_->dropped.load() : 0;
}

bool Recorder::start(const char* path) {
    if (!path || !*path) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A run whose writer ended by itself (its file could not be created, its
    // event file failed) records nothing more: a start begins a new one. The
    // writer marks its run dead before it reports the failure, so a start
    // that follows the report sees it even while that thread is finishing.
    const bool writerEnded = run_ && run_->flag && writer_.held() && (!writer_.running() || run_->dead);
    if (!run_ || !run_->flag || writerEnded) {
        // A writer of an earlier run may still be finishing (bounded stop);
        // it keeps its own run and never sees this one.
        if (writer_.held() && !writer_.running()) writer_.join();
        if (writer_.held()) leaveBehindLocked(std::move(writer_));
        writerRun_.reset();
        if (run_) {
            run_->current = false;
            clearFlagLocked();
        }
        auto run = std::make_shared<Run>();
        run->kind = kind_;
        run->path = path;
        run->segmentLengthMs = segmentLengthMs_;
        run->localTime = localTime_;
        run->beforeWrite = beforeWrite_;
        run->writeReport = writeReport_;
        run->writeFault = writeFault_;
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
            // Under the run's lock, so that every frame appended before the
            // flag fell is in the batch the writer drains last.
            std::lock_guard<std::mutex> guard(run_->lock);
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
    if (run_) run_->current = false;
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
    const uint64_t bytes = kFrameInfoSize + static_cast<uint64_t>(size);
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(run->lock);
        if (!run->flag || run->dead) return;
        RecordBatch& pending = run->pending;
        if (run->dropping && !standsAlone(run->kind, frameInfo)) {
            ++run->dropped;
            return;
        }
        // Receive ticks only move on; a span that looks negative counts as 0.
        const uint32_t span = receiveTick - pending.firstTick();
        const bool spanFull = span < 0x80000000u && span >= kMaxPendingMs;
        const bool full = !pending.empty() && (pending.bytes() + bytes > kMaxPendingBytes || spanFull);
        if (full) {
            run->dropping = true;
            ++run->dropped;
            return;
        }
        run->dropping = false;
        pending.append(frameInfo, reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(size), receiveTick,
                       standsAlone(run->kind, frameInfo));
        run->queued = pending.records();
        const uint32_t held = receiveTick - pending.firstTick();
        if (!run->wokeWriter && (pending.bytes() >= kEarlyWakeBytes ||
                                 (held < 0x80000000u && held >= kMaxPendingMs / 2))) {
            run->wokeWriter = true;
            wake = true;
        }
    }
    if (wake) run->wake.set();
}

namespace {

// Errors after which a later try may succeed: the disk may get space again.
bool spaceMayReturn(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

void Recorder::writerLoop(std::shared_ptr<Run> run) {
    const bool regular = run->kind == RecordingKind::Video || run->kind == RecordingKind::Audio;
    const bool audio = run->kind == RecordingKind::Audio || run->kind == RecordingKind::AudioEvent;
    int nextSegment = 1;  // the number the next file gets
    uint32_t segmentStart = platform::TickCount();
    RecFileWriter file;
    file.setWriteFault(run->writeFault);

    auto report = [&](WriteEvent event, int error) {
        if (run->writeReport && run->current) run->writeReport(run->kind, event, error);
    };
    // Opens the next file; a regular recording's segment number advances
    // only when a file was made.
    auto openFile = [&]() {
        std::string name;
        if (regular)
            name = RegularSegmentName(run->path, nextSegment, run->localTime(), audio ? ".binS" : ".bin");
        else
            name = audio ? EventAudioName(run->path) : run->path;
        if (name.empty() || !file.open(name)) return false;
        if (regular) ++nextSegment;
        segmentStart = platform::TickCount();
        return true;
    };

    // The receive threads fill the run's batch while this one writes its
    // own; each take swaps them. Room is made here, on this thread, before a
    // batch is handed over: a receive thread that had to allocate and fault
    // in fresh pages while it copies a frame would stall for as long as the
    // kernel takes to find them.
    RecordBatch batch;
    size_t room = kStartRoomBytes;
    size_t roomRecords = kMinRoomRecords;
    batch.reserve(room, roomRecords);
    run->giveRoom(batch);
    batch.reserve(room, roomRecords);

    // While a write cannot be made (outage): the frames from the latest one
    // that stands alone, for the next try.
    bool outage = false;
    RecordBatch carry;
    auto dropCarry = [&] {
        run->dropped += carry.records();
        carry.clear(0);
    };
    // Takes a batch collected during an outage into the carry.
    auto absorb = [&](const RecordBatch& b) {
        const size_t alone = b.lastStandingAlone();
        if (alone != RecordBatch::kNone) {
            dropCarry();
            run->dropped += alone;
            carry.appendFrom(b, 0 + alone);
        } else if (!carry.empty()) {
            carry.appendFrom(b, 0);
        } else {
            run->dropped += b.records();  // nothing to start a file with
        }
        // Held no longer than a batch may hold: past it the next frame that
        // stands alone starts the carry again.
        const uint32_t span = carry.empty() ? 0 : carry.entries().back().tick - carry.firstTick();
        if (carry.bytes() > kMaxPendingBytes || (span < 0x80000000u && span >= kMaxPendingMs)) dropCarry();
    };
    // A failure: the frames not written are dropped, the owner hears of it.
    auto enterOutage = [&](int error) {
        outage = true;
        report(WriteEvent::Failed, error);
    };

    bool ended = false;  // the writer gives up: nothing more is written
    // The run is dead before the owner hears of the failure: a start made
    // on that news must find it ended (and begin a new run), even while
    // this thread is still closing the file.
    auto giveUp = [&](int error) {
        run->dead = true;
        report(WriteEvent::Failed, error);
        ended = true;
    };
    if (!openFile()) {
        if (!regular || !spaceMayReturn(file.error())) {
            giveUp(file.error());
        } else {
            enterOutage(file.error());
        }
    }
    while (!ended) {
        bool last = !run->flag;
        run->take(batch);
        if (outage) {
            absorb(batch);
            // A try that cannot write removes its file again.
            if (!carry.empty()) {
                if (openFile() && file.writeBatch(carry)) {
                    outage = false;
                    report(WriteEvent::Resumed, 0);
                } else if (file.isOpen()) {
                    file.discard();
                    --nextSegment;
                }
                if (!outage) carry.clear(0);
            }
        } else if (!batch.empty()) {
            if (run->beforeWrite) run->beforeWrite();
            if (!file.writeBatch(batch)) {
                run->dropped += batch.records();
                const int error = file.error();
                file.cutBack();
                if (regular) {
                    enterOutage(error);
                } else {
                    giveUp(error);
                }
            } else {
                uint32_t limit = run->segmentLengthMs ? run->segmentLengthMs->load() : 1800000u;
                if (regular && !last && platform::TicksSince(segmentStart) > limit) {
                    file.close();
                    if (!openFile()) {
                        if (spaceMayReturn(file.error())) {
                            enterOutage(file.error());
                        } else {
                            giveUp(file.error());
                        }
                    }
                }
            }
        }
        // The room follows the batches: blocks beyond it are freed, and what
        // is missing is added before the next hand-over.
        room = nextRoom(room, batch.bytes());
        roomRecords = std::max(kMinRoomRecords, batch.records() + batch.records() / 4);
        batch.clear(room);
        if (ended || last) break;
        batch.reserve(room, roomRecords);
        run->wake.waitFor(kFlushIntervalMs);
    }
    file.close();
    run->dead = true;
    dropCarry();
    run->take(batch);  // whatever a failed writer left is dropped
    run->dropped += batch.records();
    if (const uint64_t dropped = run->dropped.load())
        trace("recording (%s) %s: %llu frames dropped (a disk slower than the stream, or one that failed)",
              kindName(run->kind), run->path.c_str(), static_cast<unsigned long long>(dropped));
}

}  // namespace halbrisk::record
