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

#include "test_pattern.h"

namespace camsim {

struct ChannelContext;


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
