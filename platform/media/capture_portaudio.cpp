/*
 * Records from the default PortAudio input as an AudioSource. open picks the device rate and, when
 * it differs from the asked one, sets up a Resampler. read polls the stream without blocking,
 * moves what is available through raw_ into ready_ in the asked format, and hands out whole
 * frames. ready_ carries leftover bytes between reads.
 */
#include "capture_sources.h"
#include "platform/media/resampler.h"

#include "portaudio_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace platform::media::detail {

namespace {

// Every open source keeps the library initialised for itself (its
// PortAudioStream). The stream is read without blocking (only what is available), so a read never waits longer than its
// caller allows.
class PortAudioSource final : public AudioSource {
public:
    bool open(const PcmFormat& format, std::string* error) {
        auto fail = [&](const std::string& why) {
            if (error) *error = why;
            return false;
        };
        // The asked rate when the device records at it; otherwise a rate it
        // offers, converted to the asked one.
        std::string why;
        PcmFormat deviceFormat = format;
        deviceFormat.sampleRate =
            stream_.openDefault(PortAudioStream::Direction::Input, format, paInt16, {48000.0, 44100.0, 16000.0}, why);
        // openDefault reports 0 for the rate when no stream opened, and its reason is passed on.
        if (deviceFormat.sampleRate == 0) return fail(why);
        if (deviceFormat.sampleRate != format.sampleRate) {
            resampler_ = Resampler::create(deviceFormat, format);
            if (!resampler_) return fail("the sample rate converter does not start");
        }
        device_ = deviceFormat;
        format_ = format;
        // raw_ holds 20 ms at the device rate. At 48000 Hz mono 16-bit that is 960 frames, or 1920
        // bytes.
        raw_.resize(static_cast<size_t>(device_.sampleRate / 50) * device_.blockAlign());  // 20 ms
        return true;
    }

    long read(uint8_t* data, size_t len, uint32_t waitMs) override {
        const size_t align = format_.blockAlign();
        // Only whole frames are handed out, so a request of 321 bytes at 2 bytes a frame becomes
        // 320.
        len -= len % align;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // The loop runs until at least one frame of the asked format is ready. A resampler can
        // hold back frames, so one read may leave ready_ still short.
        while (ready_.size() < align) {
            const signed long available = Pa_GetStreamReadAvailable(stream_.get());
            if (available < 0) return -1;
            if (available == 0) {
                // The stream is polled every 5 ms. Past the deadline a read returns 0, so with
                // waitMs 0 it checks only once.
                if (std::chrono::steady_clock::now() >= deadline) return 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // Each read is capped at raw_'s capacity, so a large backlog drains over several
            // passes.
            const unsigned long frames =
                std::min<unsigned long>(static_cast<unsigned long>(available), raw_.size() / device_.blockAlign());
            const PaError rc = Pa_ReadStream(stream_.get(), raw_.data(), frames);
            // An input overflow still delivers the frames read, so it is accepted, and only other
            // errors fail.
            if (rc != paNoError && rc != paInputOverflowed) return -1;
            const size_t bytes = frames * device_.blockAlign();
            if (resampler_) {
                if (!resampler_->convert(raw_.data(), bytes, ready_)) return -1;
            } else {
                ready_.insert(ready_.end(), raw_.begin(), raw_.begin() + static_cast<long>(bytes));
            }
        }
        // At most len bytes of whole frames go out, and the remainder stays in ready_ for the next
        // read.
        const size_t n = std::min(len, ready_.size() - ready_.size() % align);
        std::memcpy(data, ready_.data(), n);
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }

private:
    PortAudioStream stream_;
    PcmFormat device_;
    PcmFormat format_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> ready_;  // recorded in the asked format, not yet read
};

}  // namespace

std::unique_ptr<AudioSource> OpenPortAudioSource(const PcmFormat& format, std::string* error) {
    auto source = std::make_unique<PortAudioSource>();
    // On failure open has already filled error, so only null is returned.
    if (!source->open(format, error)) return nullptr;
    return source;
}

}  // namespace platform::media::detail
