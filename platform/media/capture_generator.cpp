#include "capture_sources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace platform::media::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for a microphone that hears a steady tone: frames become
// available at the real rate, counted from the moment the source opened,
// so a reader that falls behind catches up instead of drifting.
class ToneSource final : public AudioSource {
public:
    ToneSource(const PcmFormat& format, double toneHz)
        : format_(format), step_(2 * std::numbers::pi * toneHz / format.sampleRate), start_(Clock::now()) {}

    long read(uint8_t* data, size_t len, uint32_t waitMs) override {
        const size_t align = format_.blockAlign();
        const uint64_t wanted = len / align;
        if (wanted == 0) return 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        uint64_t due = dueFrames();
        while (due <= produced_) {
            const auto now = Clock::now();
            if (now >= deadline) return 0;
            // Sleep until the next frame is due, or the wait ends.
            const auto nextAt = start_ + std::chrono::microseconds((produced_ + 1) * 1000000 / format_.sampleRate);
            std::this_thread::sleep_until(std::min(deadline, std::max(nextAt, now + std::chrono::microseconds(200))));
            due = dueFrames();
        }
        const uint64_t frames = std::min(wanted, due - produced_);
        auto* out = data;
        for (uint64_t f = 0; f < frames; ++f) {
            const double phase = step_ * static_cast<double>(produced_ + f);
            const auto sample = static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase)));
            for (uint16_t c = 0; c < format_.channels; ++c) {
                out[0] = static_cast<uint8_t>(sample & 0xFF);
                out[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
                out += 2;
            }
        }
        produced_ += frames;
        return static_cast<long>(frames * align);
    }

private:
    static constexpr double kAmplitude = 10000.0;

    uint64_t dueFrames() const {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
        return static_cast<uint64_t>(elapsed) * format_.sampleRate / 1000000;
    }

    PcmFormat format_;
    double step_;
    Clock::time_point start_;
    uint64_t produced_ = 0;
};

}  // namespace

std::unique_ptr<AudioSource> OpenToneSource(const PcmFormat& format, double toneHz) {
    return std::make_unique<ToneSource>(format, toneHz);
}

}  // namespace platform::media::detail
