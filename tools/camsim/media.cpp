#include "media.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "camera.h"
#include "nimb_apis.h"
#include "ravio_device.h"

namespace camsim {

const char* const kLiveMediaUsage =
    "              [--fps N] [--frame-size BYTES] [--audio test|none] [--online N] [--drop PERCENT]\n"
    "              [--stall-after SECONDS] [--close-after SECONDS]\n";

bool applyLiveMediaOption(const std::string& name, const char* value, LiveMediaOptions& o) {
    if (name == "--audio") {
        std::string v = value;
        if (v != "test" && v != "none") return false;
        o.liveAudio = v == "test";
        return true;
    }
    char* end = nullptr;
    double v = std::strtod(value, &end);
    if (end == value || *end != 0 || v < 0) return false;
    auto ms = [&] { return static_cast<uint32_t>(v * 1000.0); };
    if (name == "--fps" && v >= 1 && v <= 60) o.fps = static_cast<uint32_t>(v);
    else if (name == "--frame-size" && v >= 8 && v <= 150000) o.videoFrameSize = static_cast<uint32_t>(v);
    else if (name == "--online" && v <= 255) o.online = static_cast<uint8_t>(v);
    else if (name == "--drop" && v <= 100) o.dropPercent = static_cast<uint32_t>(v);
    else if (name == "--stall-after" && v <= 86400) o.stallAfterMs = ms();
    else if (name == "--close-after" && v <= 86400) o.closeAfterMs = ms();
    else return false;
    return true;
}

void Media::startVideo(uint32_t count, uint32_t size, uint32_t intervalMs) {
    launch(video_, [=, this](const std::atomic<bool>& run) { sendBurst(true, count, size, intervalMs, run); });
}

void Media::startAudio(uint32_t count, uint32_t size, uint32_t intervalMs) {
    launch(audio_, [=, this](const std::atomic<bool>& run) { sendBurst(false, count, size, intervalMs, run); });
}

void Media::startLive(bool video) {
    if (!video && !opts_.liveAudio) return;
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

void Media::launch(Stream& s, std::function<void(const std::atomic<bool>&)> body) {
    stopStream(s);
    auto run = std::make_shared<std::atomic<bool>>(true);
    s.run = run;
    s.thread = std::thread([run, body = std::move(body)] { body(*run); });
}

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

void Media::sendLive(bool video, const std::atomic<bool>& run) {
    using clock = std::chrono::steady_clock;
    const auto began = clock::now();
    const auto period = std::chrono::microseconds(video ? 1000000 / opts_.fps : 20000);
    auto due = began;
    std::vector<char> data;
    for (uint32_t n = 1; run && ctx_.running; ++n) {
        auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - began).count();
        if (video && opts_.closeAfterMs != 0 && elapsedMs >= opts_.closeAfterMs) {
            NIMB_Session_Close(ctx_.sid);
            return;
        }
        if (opts_.stallAfterMs != 0 && elapsedMs >= opts_.stallAfterMs) {
            // Stalled: nothing more is sent, but a close still comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            --n;
            continue;
        }
        uint8_t info[16];
        testFrameInfo(video, n, info);
        info[4] = opts_.online;
        size_t size = video ? (info[2] == 1 ? 2 * opts_.videoFrameSize : opts_.videoFrameSize) + n % 97
                            : opts_.audioFrameSize;
        data.resize(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(liveFrameByte(n, i));
        int32_t rc = video ? ravDevSendFrameData(ctx_.avIndex, data.data(), static_cast<int32_t>(size), info, 16)
                           : ravSendAudioData(ctx_.avIndex, data.data(), static_cast<int32_t>(size), info, 16);
        if (rc != 0 && rc != RAV_ER_DATA_NOREADY) return;
        due += period;
        std::this_thread::sleep_until(due);
    }
}

}  // namespace camsim
