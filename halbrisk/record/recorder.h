// One of a session's four recordings (regular video, regular audio, event
// video, event audio): its run flag, its frame list and its writer thread.
//
// The receive threads hand every frame they pass on to append(); the writer
// wakes every 500 ms, writes what was collected and rewrites the header, so
// the file is valid at every flush. Each start begins a run with its own
// context (flag, list, path, segment state), so a writer left behind by a
// bounded stop can never take the next run's frames or run beside its
// writer's file. A stop lets the writer write what is still collected before
// it closes the file: nothing is lost.
//
// A failed write does not end a regular recording: the failed file is cut
// back to its last whole record and closed, the frames that cannot be
// written are dropped (and counted), and at every flush the writer tries
// again with the frames from the latest one that stands alone (a key frame;
// held up to the pending bound). A try that cannot write leaves no file
// behind; the first that can opens the next segment, so an outage costs at
// most one new segment. An event recording (one file by name) is cut back,
// closed and ends at its first failed write. The owner hears of the failure
// and of the resumption through the write report, on the writer's thread.
//
// What a recording holds between flushes is bounded (kMaxPendingBytes or
// kMaxPendingMs of frames by receive tick, whichever comes first; one frame
// always fits): with a disk slower than the stream, the recording drops
// frames from there until the next key frame that fits, and counts them; the
// count goes to the library's trace when the recording stops. The writer
// wakes before its next flush once 256 KiB or half the bound's time is
// collected. The writer also prepares, on its own thread, the memory the
// next frames are copied into (at least 512 KiB, more while batches run
// larger), so that append() neither allocates nor faults in fresh pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/thread.h"

namespace halbrisk::record {

enum class RecordingKind { Video = 0, Audio = 1, VideoEvent = 2, AudioEvent = 3 };

class Recorder {
public:
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
    static constexpr uint64_t kMaxPendingBytes = 8u * 1024 * 1024;
    static constexpr uint32_t kMaxPendingMs = 4000;
    // Local time for file names; replaceable so tests control the clock.
    using LocalTime = std::function<std::tm()>;
    // What the writer of the current run reports: a write that failed (error:
    // its errno; once per outage) and writing that resumed (error 0).
    enum class WriteEvent { Failed = 1, Resumed = 2 };
    using WriteReport = std::function<void(RecordingKind, WriteEvent, int error)>;

    // segmentLengthMs belongs to the session and is read at every flush.
    Recorder(RecordingKind kind, const std::atomic<uint32_t>* segmentLengthMs);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts a run when none runs (a start while running keeps the first
    // path; a start while the run's writer has ended, its file not created
    // or its event file failed, begins a new run with the new path) and
    // creates the writer thread when none is held. False when the thread
    // could not be created: the recording stays started, frames are not
    // collected, and a stop ends it. A null or empty path starts nothing and
    // is false too.
    bool start(const char* path);
    // Clears the flag and waits at most waitMs for the writer, which writes
    // what is collected and closes its file; a writer still busy then is left
    // to finish its own run.
    void stop(uint32_t waitMs = 1000);

    // The disconnect sequence's two steps: clear the flag, then wait for the
    // writer (waitMs = kNoLimit for no limit). Returns true
    // when no writer is held afterwards.
    void clearFlag();
    bool waitWriter(uint32_t waitMs);

    bool running() const;
    // Called by a receive thread after the frame callback: copies the frame
    // with its frame information into the current run's list. Dropped when
    // no run collects (stopped, or its writer has failed).
    void append(const uint8_t* frameInfo, const char* data, int size, uint32_t receiveTick);

    void setLocalTime(LocalTime clock);

    // Test hooks. The current run's frames collected and not yet taken by
    // the writer, and the frames it dropped at its bound (0 without a run).
    size_t queuedFrames() const;
    uint64_t droppedFrames() const;
    // Called by the writer before each batch it writes (runs started from
    // now on); a test makes the disk slow with it.
    void setBeforeWrite(std::function<void()> hook);
    // For runs started from now on: where their writers report, and the test
    // seam that fails their writes (RecFileWriter::WriteFault).
    void setWriteReport(WriteReport report);
    void setWriteFault(std::function<int(uint64_t offset, size_t& size)> fault);

    struct Run;

private:
    static void writerLoop(std::shared_ptr<Run> run);
    void leaveBehindLocked(platform::Thread&& writer);  // mutex_ held
    void clearFlagLocked();  // mutex_ held

    const RecordingKind kind_;
    const std::atomic<uint32_t>* segmentLengthMs_;
    mutable std::mutex mutex_;  // guards run_ and the thread handle
    std::shared_ptr<Run> run_;
    platform::Thread writer_;
    std::shared_ptr<Run> writerRun_;  // the run writer_ writes
    // Writers a bounded wait gave up on. Each drains its own run and ends;
    // the destructor waits for them, since they read the session's segment
    // length.
    std::vector<platform::Thread> leftBehind_;
    LocalTime localTime_;
    std::function<void()> beforeWrite_;
    WriteReport writeReport_;
    std::function<int(uint64_t, size_t&)> writeFault_;
};

}  // namespace halbrisk::record
