/*
 * Plays PCM on the system's default output device through PortAudio, converting the rate when the
 * device refuses the stream's own. open starts the stream at the first rate the device takes and
 * creates a Resampler only when that rate differs; play converts each block, then writes it in
 * chunks of about 10 ms, checking the cancel flag between chunks.
 */
#include "platform/media/resampler.h"
#include "sinks.h"

#include "portaudio_stream.h"

#include <algorithm>
#include <vector>

namespace platform::media::detail {

namespace {

// Every open sink keeps the library initialised for itself (its
// PortAudioStream).
class PortAudioSink final : public AudioSink {
public:
    bool open(const PcmFormat& format, std::string* error) {
        auto fail = [&](const std::string& why) {
            if (error) *error = why;
            return false;
        };
        // The stream's own rate when the device takes it; otherwise the
        // device's preferred rate, or a common one, and convert to it.
        std::string why;
        PcmFormat device_format = format;
        // The sample format matches the bits per sample (unsigned 8-bit or signed 16-bit) and the
        // channels are the format's, so only the rate can differ; 48000 and 44100 are tried after
        // the device's default.
        device_format.sampleRate = stream_.openDefault(PortAudioStream::Direction::Output, format,
                                                       format.bitsPerSample == 8 ? paUInt8 : paInt16, {48000.0, 44100.0},
                                                       why);
        if (device_format.sampleRate == 0) return fail(why);
        if (device_format.sampleRate != format.sampleRate) {
            resampler_ = Resampler::create(format, device_format);
            if (!resampler_) return fail("the sample rate converter does not start");
        }
        device_ = device_format;
        return true;
    }

    bool play(const uint8_t* data, size_t len, const std::atomic<bool>& cancel) override {
        const uint8_t* p = data;
        size_t left = len;
        if (resampler_) {
            converted_.clear();
            // converted_ is cleared rather than recreated, so its capacity stays allocated from
            // block to block.
            if (!resampler_->convert(data, len, converted_)) return false;
            p = converted_.data();
            left = converted_.size();
        }
        // Small writes, so that a cancel is seen within about 10 ms.
        const size_t align = device_.blockAlign();
        // A hundredth of a second per write: at 44100 Hz that is 441 frames; never less than one
        // frame.
        const size_t chunk_frames = std::max<size_t>(device_.sampleRate / 100, 1);
        // Bytes past the last whole frame are not written.
        size_t frames = left / align;
        while (frames > 0) {
            if (cancel.load()) return true;
            const size_t n = std::min(frames, chunk_frames);
            const PaError rc = Pa_WriteStream(stream_.get(), p, static_cast<unsigned long>(n));
            // An underflow reported by PortAudio is not treated as a failure; the writing goes on.
            if (rc != paNoError && rc != paOutputUnderflowed) return false;
            p += n * align;
            frames -= n;
        }
        return true;
    }

private:
    PortAudioStream stream_;
    PcmFormat device_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<uint8_t> converted_;
};

}  // namespace

std::unique_ptr<AudioSink> OpenPortAudioSink(const PcmFormat& format, std::string* error) {
    auto sink = std::make_unique<PortAudioSink>();
    if (!sink->open(format, error)) return nullptr;
    return sink;
}

}  // namespace platform::media::detail
