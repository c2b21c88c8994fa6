// Live audio as a camera sends it: a 440 Hz tone at 8 kHz, mono, 16 bits,
// encoded with libhalbrisk's codecs in the frame sizes cameras use:
//   g711u / g711a  160 samples (20 ms) -> 160 bytes
//   pcm            160 samples (20 ms) -> 320 bytes as they are
//   adpcm          320 samples (40 ms) -> 160 bytes
//   speex          160 samples (20 ms) -> one narrowband frame, quality 8
//   g726           160 samples (20 ms) -> 40 bytes at 16 kbit/s
// Frame information: codec id 137..143, flags 0x02 (16-bit, mono, rate
// index 0 = 8000 Hz), byte 4 the online count, time stamp in ms of the
// monotonic clock.
//
// IMA ADPCM has one encoder state per process in libhalbrisk: two ADPCM
// sources in one process disturb each other's prediction. G.726 and Speex
// keep a state per source; a source holds one of the 16 Speex encoder slots.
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

constexpr int kAudioSampleRate = 8000;
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 8000.0;

// Samples in one frame of the codec (0 for None).
int audioFrameSamples(AudioCodec codec);
// Codec id of the frame information (0 for None).
uint16_t audioCodecId(AudioCodec codec);

// Sample n of the tone every source sends (the signal before coding).
int16_t toneSample(uint64_t n);

class AudioSource {
public:
    // Null with *error for AudioCodec::None or when a codec state cannot be
    // had (no free Speex slot, out of memory).
    static std::unique_ptr<AudioSource> create(const MediaOptions& options, std::string* error = nullptr);
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // A new run: the next frame is due at once. The codec keeps its state, as
    // a camera's does: the receiver's decoder carries on across runs.
    void restart();
    void setOnline(uint8_t online);

    // Waits until the next frame is due (one frame's duration after the
    // previous one), then encodes it. Null when keepRunning turned false
    // during the wait.
    const MediaFrame* next(const std::atomic<bool>* keepRunning = nullptr);
    // Encodes the next frame now, without waiting.
    const MediaFrame* produce();

    AudioCodec codec() const;

private:
    struct Impl;
    explicit AudioSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace camsim_media
