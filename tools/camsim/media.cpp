/*
 * Runs a channel's video and audio streams, each on a thread of its own. Each Stream pairs a
 * thread with a shared run flag. launch stops any earlier thread of that stream, then starts the
 * body with a fresh flag. stopStream clears the flag and joins the thread. Bodies either send
 * counted synthetic bursts or live frames, which come from camsim_media sources or are synthetic
 * frames paced by a clock. Live runs honour pausing and the stall and close faults.
 * applyLiveMediaOption parses the command-line options that configure all of this.
 */
#include "media.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "camera.h"
#include "nimb_apis.h"
#include "ravio_device.h"

namespace camsim {

const char* const kLiveMediaUsage =
    "  --video test / --audio test   synthetic frames of a checkable content\n"
    "  --frame-size BYTES            synthetic video frame size (4000)\n";

// A bad --frame-size value returns false without setting *error. The caller can then treat the
// name as unknown.
bool applyLiveMediaOption(const std::string& name, const char* value, LiveMediaOptions& o, std::string* error) {
    const std::string v = value;
    if (name == "--video" && v == "test") {
        o.syntheticVideo = true;
        return true;
    }
    if (name == "--audio" && v == "test") {
        // A codec is set so that startLive does not skip audio as disabled.
        o.syntheticAudio = true;
        o.media.audio = camsim_media::AudioCodec::G711U;
        return true;
    }
    if (name == "--frame-size") {
        char* end = nullptr;
        unsigned long n = std::strtoul(value, &end, 10);
        if (end == value || *end != 0 || n < 8 || n > 150000) return false;
        o.videoFrameSize = static_cast<uint32_t>(n);
        return true;
    }
    // Any other accepted --video or --audio value selects a real source, so it clears the matching
    // synthetic flag.
    if (!camsim_media::isMediaOption(name)) return false;
    if (!camsim_media::applyMediaOption(name, v, o.media, error)) return false;
    if (name == "--video") o.syntheticVideo = false;
    if (name == "--audio") o.syntheticAudio = false;
    return true;
}

void Media::startVideo(uint32_t count, uint32_t size, uint32_t intervalMs) {
    launch(video_, [=, this](const std::atomic<bool>& run) { sendBurst(true, count, size, intervalMs, run); });
}

void Media::startAudio(uint32_t count, uint32_t size, uint32_t intervalMs) {
    launch(audio_, [=, this](const std::atomic<bool>& run) { sendBurst(false, count, size, intervalMs, run); });
}

void Media::startLive(bool video) {
    if (!video && opts_.media.audio == camsim_media::AudioCodec::None) return;
    launch(video ? video_ : audio_, [=, this](const std::atomic<bool>& run) { sendLive(video, run); });
}

void Media::stopLive(bool video) { stopStream(video ? video_ : audio_); }

void Media::stop() {
    stopStream(video_);
    stopStream(audio_);
}

void Media::stopStream(Stream& s) {
    if (s.run) *s.run = false;
    if (s.thread.joinable()) s.thread.join();
    s.run.reset();
}

// The thread holds its own copy of the shared flag, so the atomic it watches lives as long as the
// thread. stopStream always joins before it resets the Stream's copy.
void Media::launch(Stream& s, std::function<void(const std::atomic<bool>&)> body) {
    stopStream(s);
    auto run = std::make_shared<std::atomic<bool>>(true);
    s.run = run;
    s.thread = std::thread([run, body = std::move(body)] { body(*run); });
}

// One buffer is reused for all frames. A burst ends early when any send fails, when the stream is
// stopped or when the channel stops running.
void Media::sendBurst(bool video, uint32_t count, uint32_t size, uint32_t intervalMs, const std::atomic<bool>& run) {
    std::vector<char> data(size);
    for (uint32_t n = 1; n <= count && run && ctx_.running; ++n) {
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(testFrameByte(n, i));
        uint8_t info[16];
        testFrameInfo(video, n, info);
        int32_t rc = video ? ravDevSendFrameData(ctx_.avIndex, data.data(), static_cast<int32_t>(size), info, 16)
                           : ravSendAudioData(ctx_.avIndex, data.data(), static_cast<int32_t>(size), info, 16);
        if (rc != 0) break;
        if (intervalMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
}

// A "not ready" result from the channel still counts as success, so a live run skips that frame
// and goes on rather than ending.
bool Media::send(bool video, const char* data, size_t size, const uint8_t* info) {
    int32_t rc = video ? ravDevSendFrameData(ctx_.avIndex, data, static_cast<int32_t>(size), info, 16)
                       : ravSendAudioData(ctx_.avIndex, data, static_cast<int32_t>(size), info, 16);
    return rc == 0 || rc == RAV_ER_DATA_NOREADY;
}

// Elapsed time counts from the start of this run. Only video closes the session, while the stall
// applies to both media.
bool Media::faulted(bool video, std::chrono::steady_clock::time_point began, bool& closed) {
    auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    const auto& m = opts_.media;
    if (video && m.closeAfterMs != 0 && elapsedMs >= m.closeAfterMs) {
        NIMB_Session_Close(ctx_.sid);
        closed = true;
        return true;
    }
    // Stalled: nothing more is sent, but the session stays (and a close still comes).
    return m.stallAfterMs != 0 && elapsedMs >= m.stallAfterMs;
}

void Media::sendLive(bool video, const std::atomic<bool>& run) {
    using clock = std::chrono::steady_clock;
    const auto began = clock::now();
    bool closed = false;
    const bool synthetic = video ? opts_.syntheticVideo : opts_.syntheticAudio;
    if (!synthetic) {
        std::string error;
        // Sources are made on the first live run only and kept, so a failure to create one ends
        // just this run and the next start tries again.
        if (video && !videoSource_) videoSource_ = camsim_media::VideoSource::create(opts_.media, &error);
        if (!video && !audioSource_) audioSource_ = camsim_media::AudioSource::create(opts_.media, &error);
        if (video ? !videoSource_ : !audioSource_) {
            std::fprintf(stderr, "camsim: no %s stream: %s\n", video ? "video" : "audio", error.c_str());
            return;
        }
        // Each run starts at once, video with a key frame.
        if (video)
            videoSource_->restart();
        else
            audioSource_->restart();
        while (run && ctx_.running) {
            if (paused_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // The source paces the frames. A null frame, which includes a stop seen through run,
            // ends the run.
            const camsim_media::MediaFrame* f = video ? videoSource_->next(&run) : audioSource_->next(&run);
            if (f == nullptr) return;
            if (faulted(video, began, closed)) {
                if (closed) return;
                continue;
            }
            if (!send(video, reinterpret_cast<const char*>(f->data), f->size, f->info.data())) return;
        }
        return;
    }

    // Video sends one frame every 1e6 / fps microseconds, so 25 fps gives 40000 µs. Audio always
    // sends one every 20 ms. An fps below 1 is treated as 1.
    const auto period = std::chrono::microseconds(video ? 1000000 / std::max(1, opts_.media.fps) : 20000);
    auto due = began;
    std::vector<char> data;
    for (uint32_t n = 1; run && ctx_.running;) {
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The schedule restarts at the time of resuming, so a pause does not cause a burst of
            // catch-up frames.
            due = clock::now();
            continue;
        }
        due += period;
        if (faulted(video, began, closed)) {
            if (closed) return;
            // A faulted run keeps its cadence but sends nothing, and n does not advance, so
            // numbering resumes without gaps once sending is possible.
            std::this_thread::sleep_until(due);
            continue;
        }
        uint8_t info[16];
        testFrameInfo(video, n, info);
        info[4] = opts_.media.online;
        // When info byte 2 is 1, the frame is twice the configured size. n % 97 then varies every
        // size. For example, n = 100 with the default 4000 gives 4003 bytes.
        size_t size = video ? (info[2] == 1 ? 2 * opts_.videoFrameSize : opts_.videoFrameSize) + n % 97
                            : opts_.audioFrameSize;
        data.resize(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(liveFrameByte(n, i));
        if (!send(video, data.data(), size, info)) return;
        ++n;
        std::this_thread::sleep_until(due);
    }
}

}  // namespace camsim
