// One Ravio channel: the receive queues of command messages and of video
// and audio frames (reassembled from fragments), and the send counters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ravio_wire.h"

namespace ravio {

struct Frame {
    uint32_t no = 0;
    uint8_t info[wire::kFrameInfoLen] = {};
    std::vector<uint8_t> data;  // empty unless the frame is complete
    bool complete = true;
    int32_t actual = 0;    // bytes that arrived
    int32_t expected = 0;  // bytes the frame has
};

// Frame numbers count from 1 and wrap past 2^32 - 1 back to 1 (0 is never
// used); "newer" is decided by serial-number arithmetic.
// What the channel library dropped by itself, process-wide, for tests:
// frames a full queue lost, and fragments or frames the reassembly threw
// away (fragments of an older frame, or disagreeing with their frame).
// Frames that arrived incomplete are counted apart: the network lost them;
// so are frames ended because no fragment came for the frame's time limit
// (a stalled sender or network thread, or a stream that stopped).
struct DropCounters {
    std::atomic<uint64_t> queueOverflows{0};
    std::atomic<uint64_t> reassemblyDrops{0};
    std::atomic<uint64_t> incompleteFrames{0};
    std::atomic<uint64_t> expiredFrames{0};
};
DropCounters& dropCounters();

uint32_t nextFrameNo(uint32_t no);
bool frameNoAfter(uint32_t a, uint32_t b);  // a is newer than b

// Reassembly of one medium. Fragments of one frame arrive in order with
// those of other frames (one unreliable ordered stream), so one frame is in
// progress at a time; a fragment of a newer frame ends the one before.
// The payload grows in one buffer with the bytes that arrived in order;
// once a fragment is missing the frame cannot complete, so its bytes are
// only counted. A frame queued incomplete carries no payload.
class MediaIn {
public:
    // Adds a fragment; pushes finished frames (complete or not) to the queue.
    void add(const wire::Message& m, uint32_t nowMs, bool keepIncomplete, size_t maxQueue);
    // Ends a frame in progress whose fragments stopped coming.
    void expire(uint32_t nowMs, uint32_t afterMs, bool keepIncomplete, size_t maxQueue);
    void clear();
    // Bytes held for the frame in progress (its buffer's capacity).
    size_t assemblyCapacity() const { return buf_.capacity(); }
    // A handed-out frame's buffer, to assemble a later frame in without a
    // fresh allocation: up to kMaxSpareBuffers of them, kMaxSpareBytes
    // together, are kept. Buffers then go round between the network thread
    // and the reader instead of being allocated by one and freed by the
    // other, which makes the two contend for the allocator.
    void recycle(std::vector<uint8_t>&& buffer);
    static constexpr size_t kMaxSpareBuffers = 8;
    static constexpr size_t kMaxSpareBytes = 2 * 1024 * 1024;
    // The spares kept, and their capacity together.
    size_t spareCount() const { return spares_.size(); }
    size_t spareBytes() const { return spareBytes_; }
    // Frames pushed to the queue so far (to tell whether an add queued one).
    uint64_t framesQueued() const { return queuedTotal_; }

    // Whether frames were skipped before the queue's first frame; if so,
    // *firstMissing is the first skipped number, and the skip is consumed
    // (reported once). Call with a non-empty queue.
    bool takeGap(uint32_t* firstMissing);
    // The queue's first frame was handed out.
    void delivered(uint32_t no) { lastDelivered = no; }

    std::deque<Frame> queue;
    uint32_t lastDelivered = 0;  // number of the frame last handed out
    bool resync = false;         // after a clean: the next frame sets the base

private:
    void finish(bool keepIncomplete, size_t maxQueue);
    bool active_ = false;
    bool broken_ = false;       // a fragment of the frame in progress is missing
    Frame cur_;
    // A new frame of total bytes is assembled in the smallest buffer at
    // hand that holds it, else in the largest.
    void chooseBufferFor(size_t total);
    std::vector<uint8_t> buf_;  // the frame in progress, fragments 0..next_-1
    std::vector<std::vector<uint8_t>> spares_;  // buffers handed back (recycle), empty
    size_t spareBytes_ = 0;                     // their capacity together
    std::vector<bool> have_;
    uint16_t got_ = 0;
    uint16_t count_ = 0;
    uint16_t next_ = 0;         // next fragment index that extends buf_
    int32_t arrived_ = 0;       // payload bytes of distinct fragments
    bool anySeen_ = false;
    uint32_t lastNo_ = 0;       // newest frame number seen
    uint32_t lastFragMs_ = 0;
    uint64_t queuedTotal_ = 0;
};

// Locks a channel's mutex for one of the short steps that the network
// thread and a reader take for every fragment and every frame (a copy, a
// queue step): it spins a moment first, because sleeping on the lock, and
// the wake-up its holder then owes, each cost more than such a step.
std::unique_lock<std::mutex> lockForStep(std::mutex& m);

struct IoMsg {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct Channel {
    enum Role { Client, Server, Device };
    int32_t index = -1;
    int32_t sid = -1;
    uint8_t ch = 0;
    Role role = Client;

    std::mutex mutex;
    std::condition_variable cv;       // a command message came, or the channel ended
    std::condition_variable videoCv;  // a video frame was queued, or the channel ended
    std::deque<IoMsg> io;
    MediaIn media[2];
    std::atomic<int32_t> closed{0};  // RAV_ER_* once the channel or its session ended
    bool ioRecvStopped = false;      // guarded by mutex: ravClientStopRecvIOCtrl was called
    std::atomic<uint32_t> txNo[2] = {{0}, {0}};
};

}  // namespace ravio
