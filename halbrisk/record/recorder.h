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
    // Local time for file names; replaceable so tests control the clock.
    using LocalTime = std::function<std::tm()>;

    // segmentLengthMs belongs to the session and is read at every flush.
    Recorder(RecordingKind kind, const std::atomic<uint32_t>* segmentLengthMs);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts a run when none runs (a start while running keeps the first
    // path) and creates the writer thread when none is held. False when the
    // thread could not be created: the recording stays started, frames are
    // not collected, and a stop ends it.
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
};

}  // namespace halbrisk::record
