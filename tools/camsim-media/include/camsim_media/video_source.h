// Live video as a camera sends it: the moving test picture encoded by
// FFmpeg's encoders, one frame per call.
//   H.264  libx264, ultrafast, zero latency, no B-frames, one thread; Annex-B
//          access units with SPS and PPS in front of every key frame.
//   MPEG-4 FFmpeg's mpeg4, no B-frames; every key frame starts with the
//          configuration header (visual object sequence, visual object,
//          video object layer) in the layout cameras use, so the picture size
//          sits in bytes 23 to 26.
//   MJPEG  one complete JPEG picture per frame (every frame is a key frame).
// Frame information: codec id 78/76/79, flags 1 for a key frame else 0,
// byte 4 the online count, time stamp in ms of the monotonic clock.
//
// A source belongs to one streaming thread; restart() and setOnline() may be
// called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "camsim_media/frame_info.h"
#include "camsim_media/media_options.h"
#include "camsim_media/pacer.h"

namespace camsim_media {

class VideoSource {
public:
    // Opens the encoder for options.video, width, height, fps and gop and
    // draws options.label into the picture. Null with *error when the
    // options are out of range or the encoder does not open.
    static std::unique_ptr<VideoSource> create(const MediaOptions& options, std::string* error = nullptr);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // A new run: the next frame is a key frame (an IDR for H.264, with its
    // parameter sets) and is due at once.
    void restart();

    // Viewer count written into byte 4 of the following frames.
    void setOnline(uint8_t online);

    // Waits until the next frame is due (1 / fps after the previous one),
    // then encodes it. Null when keepRunning turned false during the wait or
    // the encoder failed (see error()).
    const MediaFrame* next(const std::atomic<bool>* keepRunning = nullptr);

    // Encodes the next frame now, without waiting (tests, benchmarks).
    const MediaFrame* produce();

    // Runs the encoder once on a picture that is never sent, so that a run
    // started later spends no time on the encoder's own start; the frames
    // that follow are numbered as if it had not run, the next one a key
    // frame due at once. False when the encoder failed (see error()).
    bool warmUp();

    const std::string& error() const;
    const MediaOptions& options() const;

private:
    struct Impl;
    explicit VideoSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace camsim_media
