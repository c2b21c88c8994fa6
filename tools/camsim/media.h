// Streams a channel sends. The program's start and stop messages (0x1FF /
// 0x2FF video, 0x300 / 0x301 audio) run the live streams of the channel
// that asked, each run starting with a key frame; the simulator's test
// controls send counted bursts of synthetic frames. Video and audio run on
// threads of their own, side by side.
//
// Live frames are what a camera sends (camsim_media: the moving test
// picture encoded by FFmpeg, a tone through the project's audio codecs), or,
// with --video test / --audio test, synthetic frames with a content tests
// can check: the payload's first four bytes carry the run's frame number n
// (little-endian, from 1), byte i >= 4 is testFrameByte(n, i); the frame
// information is testFrameInfo(video, n) with byte 4 set to the --online
// count. Faults (--stall-after, --close-after) count from the start of a
// live video run; frames lost on the way (--drop) are the channel library's
// fragment drop.
#pragma once

#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim_media/audio_source.h"
#include "camsim_media/media_options.h"
#include "camsim_media/video_source.h"
#include "test_pattern.h"

namespace camsim {

struct ChannelContext;

struct LiveMediaOptions {
    camsim_media::MediaOptions media;  // codecs, size, rates, online count, faults
    bool syntheticVideo = false;       // --video test
    bool syntheticAudio = false;       // --audio test
    uint32_t videoFrameSize = 4000;    // synthetic video frame bytes (a key frame twice that)
    uint32_t audioFrameSize = 160;     // synthetic audio frame bytes, one every 20 ms
};

// Applies one media option (camsim_media's, plus --video test, --audio test
// and --frame-size BYTES); false when name is not one or value is bad
// (*error then says why, for a known name).
bool applyLiveMediaOption(const std::string& name, const char* value, LiveMediaOptions& o,
                          std::string* error = nullptr);
// The percentage of media fragments lost on the way, as per mille.
inline uint32_t dropPermille(const LiveMediaOptions& o) {
    return static_cast<uint32_t>(o.media.dropPercent * 10.0 + 0.5);
}
extern const char* const kLiveMediaUsage;

class Media {
public:
    // video: an encoder the camera already runs for this stream's options
    // (null: one is opened at the first live video start).
    Media(ChannelContext& ctx, const LiveMediaOptions& options,
          std::unique_ptr<camsim_media::VideoSource> video = nullptr)
        : ctx_(ctx), opts_(options), videoSource_(std::move(video)) {}
    ~Media() { stop(); }
    // Counted synthetic bursts (test controls): count frames of size bytes,
    // one every intervalMs; a running stream of that medium is stopped first.
    void startVideo(uint32_t count, uint32_t size, uint32_t intervalMs);
    void startAudio(uint32_t count, uint32_t size, uint32_t intervalMs);
    // Live streams: a start while running begins a new run.
    void startLive(bool video);
    void stopLive(bool video);
    // While paused the live streams send nothing and take up where they
    // were on resuming (an SD-card clip's pause).
    void setPaused(bool paused) { paused_ = paused; }
    void stop();
    // After stop: the video encoder, for the camera to keep (null when none
    // was opened).
    std::unique_ptr<camsim_media::VideoSource> takeVideoSource() { return std::move(videoSource_); }

private:
    struct Stream {
        std::shared_ptr<std::atomic<bool>> run;
        std::thread thread;
    };
    void stopStream(Stream& s);
    void launch(Stream& s, std::function<void(const std::atomic<bool>&)> body);
    void sendBurst(bool video, uint32_t count, uint32_t size, uint32_t intervalMs, const std::atomic<bool>& run);
    void sendLive(bool video, const std::atomic<bool>& run);
    // Sends one frame; false when the channel refused it.
    bool send(bool video, const char* data, size_t size, const uint8_t* info);
    // True (after closing the session, for close-after) when the run must
    // send nothing now.
    bool faulted(bool video, std::chrono::steady_clock::time_point began, bool& closed);

    ChannelContext& ctx_;
    const LiveMediaOptions opts_;
    Stream video_, audio_;
    std::atomic<bool> paused_{false};
    // Encoders of real streams, made on first use and kept across runs as a
    // camera keeps them.
    std::unique_ptr<camsim_media::VideoSource> videoSource_;
    std::unique_ptr<camsim_media::AudioSource> audioSource_;
};

}  // namespace camsim
