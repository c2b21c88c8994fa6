// Streams a channel sends: for now synthetic video and audio frames with a
// known content, so that tests can check every byte; real encoded video
// and audio come later in this module.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace camsim {

struct ChannelContext;

// Byte i of synthetic frame number n (video and audio alike).
inline uint8_t testFrameByte(uint32_t n, size_t i) { return static_cast<uint8_t>((n * 31u + i * 7u) & 0xFFu); }
// Synthetic frame information: codec (video 78, audio 141), flags (video:
// 1 = key frame every 10th frame from the first; audio 2), one viewer
// online, time stamp n * 40.
void testFrameInfo(bool video, uint32_t n, uint8_t info[16]);

class Media {
public:
    explicit Media(ChannelContext& ctx) : ctx_(ctx) {}
    ~Media() { stop(); }
    // Sends count frames of size bytes, one every intervalMs, on a thread of
    // its own (a running stream is stopped first).
    void startVideo(uint32_t count, uint32_t size, uint32_t intervalMs);
    void startAudio(uint32_t count, uint32_t size, uint32_t intervalMs);
    void stop();

private:
    void start(bool video, uint32_t count, uint32_t size, uint32_t intervalMs);
    ChannelContext& ctx_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace camsim
