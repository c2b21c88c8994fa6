// Waveform output: a queue of PCM blocks played in order on a device, with
// a completion for every block (played, or dropped by a reset or a device
// error), in the manner of a sound card's block interface.
//
// A WaveOut owns one output thread that takes the blocks in turn and hands
// them to an AudioSink, the device. Completions run on that thread, after
// the sink has taken the block; they must not call back into the WaveOut.
#pragma once

#include "platform/media/pcm_format.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::media {

// A device that plays PCM of one format. play() returns once the device has
// taken the bytes, so it paces its caller at the playback rate; it returns
// early when `cancel` becomes true (checking it at least every 10 ms).
// False means the device failed the block.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual bool play(const uint8_t* data, size_t len, const std::atomic<bool>& cancel) = 0;
};

// Opens the device of the current backend (audio_backend.h) for `format`.
// Null when there is no output device or it refuses the format; `error`
// then says why.
std::unique_ptr<AudioSink> OpenOutputSink(const PcmFormat& format, std::string* error = nullptr);

// Tests replace the devices with their own: while a factory is set,
// OpenOutputSink returns what it makes (null = no device). An empty
// function restores the backend's devices.
using AudioSinkFactory = std::function<std::unique_ptr<AudioSink>(const PcmFormat&)>;
void SetAudioSinkFactoryForTesting(AudioSinkFactory factory);

class WaveOut {
public:
    // tag: the caller's value given to write(); bytes: the block's length;
    // played: false when the block was dropped (reset, close, device error).
    using Completion = std::function<void(uint64_t tag, size_t bytes, bool played)>;

    // Opens the output device for `format`; null when the format is invalid
    // or there is no device that takes it (`error` says why).
    static std::unique_ptr<WaveOut> open(const PcmFormat& format, Completion done,
                                         std::string* error = nullptr);
    // Opens over a given device (what open() does after choosing one).
    static std::unique_ptr<WaveOut> openOn(std::unique_ptr<AudioSink> sink, const PcmFormat& format,
                                           Completion done);

    // Drops every block not yet played (their completions run with played =
    // false, the one being played included) and stops at once.
    ~WaveOut();

    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;

    // Queues a block; it is played after every block queued before it.
    // False (and no completion) once the output is shutting down.
    bool write(std::vector<uint8_t> block, uint64_t tag);
    // Drops every queued block and cuts the one being played short; returns
    // when all their completions have run. The output stays usable.
    void reset();
    // Blocks queued or being played.
    size_t pending() const;
    const PcmFormat& format() const { return format_; }

private:
    struct Impl;
    explicit WaveOut(std::unique_ptr<Impl> impl, const PcmFormat& format);
    std::unique_ptr<Impl> impl_;
    PcmFormat format_;
};

}  // namespace platform::media
