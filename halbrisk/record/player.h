// Plays a recording file back into a frame callback on a thread of its own,
// at the pace of the recorded receive clock.
//
// The video player reads version 1 and 2 files, the audio player version 2
// only. A start position skips what lies before it, using the seek index of
// version 2 files. Each record is delivered when its distance from the
// reference (the start position, or the first record) has passed since
// playback began, where gaps longer than 2 s count as 2 s; the wait is
// interruptible, so a stop returns at once, and no record is delivered after
// stop() has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sys/thread.h"

namespace halbrisk::record {

class Player {
public:
    enum class Medium { Video, Audio };
    // Called on the player thread for every record: payload, its size and
    // the 16-byte frame information as stored.
    using Deliver = std::function<void(const char* payload, int size, const uint8_t* frameInfo)>;

    explicit Player(Medium medium) : medium_(medium) {}
    ~Player() { stop(); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Nothing happens while a thread is held (playing, or ended at the end
    // of its file and not yet stopped). A negative start counts as 0.
    // False when the thread could not be created.
    bool start(const char* path, int startMs, Deliver deliver);
    // Ends playback and waits for the thread (a call from the callback
    // itself returns at once; the thread then ends after that record).
    void stop();
    bool held() const;

    struct Run;

private:
    static void play(std::shared_ptr<Run> run);

    const Medium medium_;
    mutable std::mutex mutex_;
    std::shared_ptr<Run> run_;
    platform::Thread thread_;
};

}  // namespace halbrisk::record
