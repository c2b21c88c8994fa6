// Streams a channel sends. The program's start and stop messages (0x1FF /
// 0x2FF video, 0x300 / 0x301 audio) run the live streams of the channel
// that asked, each run starting with a key frame; the simulator's test
// controls send counted bursts of synthetic frames. Video and audio run on
// threads of their own, side by side.
//
// Live frames are synthetic with a content tests can check: the payload's
// first four bytes carry the run's frame number n (little-endian, from 1),
// byte i >= 4 is testFrameByte(n, i); the frame information is
// testFrameInfo(video, n) with byte 4 set to the --online count. Faults
// (--stall-after, --close-after) count from the start of a live video run;
// frames lost on the way (--drop) are the channel library's fragment drop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_pattern.h"

namespace camsim {

struct ChannelContext;

struct LiveMediaOptions {
    uint32_t fps = 15;
    uint32_t videoFrameSize = 4000;  // bytes of a live video frame (a key frame twice that)
    uint32_t audioFrameSize = 160;   // bytes of a live audio frame, one every 20 ms
    bool liveAudio = true;           // --audio none: an audio start sends nothing
    uint8_t online = 1;              // byte 4 of the frame information
    uint32_t dropPercent = 0;        // media fragments lost on the way
    uint32_t stallAfterMs = 0;       // the stream stops, the session stays; 0 = never
    uint32_t closeAfterMs = 0;       // the camera ends the session; 0 = never
};

// Applies one media option (--fps, --frame-size, --audio test|none,
// --online, --drop, --stall-after, --close-after); false when name is not one or value is bad.
bool applyLiveMediaOption(const std::string& name, const char* value, LiveMediaOptions& o);
extern const char* const kLiveMediaUsage;

// Byte n of live payload number `frame` (as described above).
inline uint8_t liveFrameByte(uint32_t frame, size_t i) {
    return i < 4 ? static_cast<uint8_t>(frame >> (8 * i)) : testFrameByte(frame, i);
}

class Media {
public:
    Media(ChannelContext& ctx, const LiveMediaOptions& options) : ctx_(ctx), opts_(options) {}
    ~Media() { stop(); }
    // Counted synthetic bursts (test controls): count frames of size bytes,
    // one every intervalMs; a running stream of that medium is stopped first.
    void startVideo(uint32_t count, uint32_t size, uint32_t intervalMs);
    void startAudio(uint32_t count, uint32_t size, uint32_t intervalMs);
    // Live streams: a start while running begins a new run.
    void startLive(bool video);
    void stopLive(bool video);
    void stop();

private:
    struct Stream {
        std::shared_ptr<std::atomic<bool>> run;
        std::thread thread;
    };
    void stopStream(Stream& s);
    void launch(Stream& s, std::function<void(const std::atomic<bool>&)> body);
    void sendBurst(bool video, uint32_t count, uint32_t size, uint32_t intervalMs, const std::atomic<bool>& run);
    void sendLive(bool video, const std::atomic<bool>& run);

    ChannelContext& ctx_;
    const LiveMediaOptions opts_;
    Stream video_, audio_;
};

}  // namespace camsim
