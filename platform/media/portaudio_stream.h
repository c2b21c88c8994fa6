// One PortAudio stream on a default device, shared by the output sink and
// the capture source: it keeps the library initialised while it lives and
// closes its stream.
//
// PortAudio's own count of Pa_Initialize and Pa_Terminate calls is not safe
// against calls from several threads, and sinks and capture sources open on
// many. So the process initialises the library through one count of its own
// under a lock: the first user initialises it, the last one terminates it.
#pragma once

#include <portaudio.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/media/pcm_format.h"

namespace platform::media::detail {

// False (and nothing held) when the sound system does not start.
bool acquirePortAudio();
// Gives back one acquirePortAudio; the last one terminates the library.
void releasePortAudio();

class PortAudioStream {
public:
    PortAudioStream() = default;
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;
    ~PortAudioStream() {
        if (stream_) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
        if (initialised_) releasePortAudio();
    }

    // False when the sound system does not start.
    bool initialise() {
        if (initialised_) return true;
        initialised_ = acquirePortAudio();
        return initialised_;
    }

    // The first of the candidate rates, within what a format may carry, at
    // which the device takes these parameters; 0 when it takes none.
    static uint32_t firstSupportedRate(const PaStreamParameters* input, const PaStreamParameters* output,
                                       const std::vector<double>& candidates) {
        for (double rate : candidates) {
            if (rate < kMinSampleRate || rate > kMaxSampleRate) continue;
            if (Pa_IsFormatSupported(input, output, rate) == paFormatIsSupported) return static_cast<uint32_t>(rate);
        }
        return 0;
    }

    bool open(const PaStreamParameters* input, const PaStreamParameters* output, uint32_t rate) {
        if (Pa_OpenStream(&stream_, input, output, rate, paFramesPerBufferUnspecified, paNoFlag, nullptr,
                          nullptr) != paNoError) {
            stream_ = nullptr;
            return false;
        }
        return true;
    }
    bool start() { return Pa_StartStream(stream_) == paNoError; }

    enum class Direction { Input, Output };
    // Initialises the library, then opens and starts a stream on the default
    // device of this direction, with the format's channels and this sample
    // format, at the first rate the device takes of: the format's own, the
    // device's preferred one, then the fallbacks. The rate it runs at; 0 when
    // it did not start, with the reason in why.
    uint32_t openDefault(Direction direction, const PcmFormat& format, PaSampleFormat sampleFormat,
                         std::initializer_list<double> fallbackRates, std::string& why);

    PaStream* get() const { return stream_; }

private:
    bool initialised_ = false;
    PaStream* stream_ = nullptr;
};

}  // namespace platform::media::detail
