// Waveform capture: PCM from the default input device, cut into blocks of a
// fixed size and handed to the thread that reads them, in the manner of a
// sound card's recording blocks.
//
// The device behind it is chosen by the environment variable
// QUILLON_AUDIO_CAPTURE, so that machines without a microphone, and tests
// that check what was captured, run the same code:
//   portaudio (also when unset or empty)  the system's default input device
//   generator:<hertz>                     a sine tone of that frequency,
//                                         delivered at the real rate
//   none                                  no device: opening fails
// An unknown value means no device (never a microphone the user did not
// ask for).
#pragma once

#include "platform/media/pcm_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

inline constexpr const char* kAudioCaptureVariable = "QUILLON_AUDIO_CAPTURE";

struct CaptureBackend {
    enum class Kind { PortAudio, Generator, None };
    Kind kind = Kind::PortAudio;
    double toneHz = 0;  // Generator only

    bool operator==(const CaptureBackend&) const = default;
};

// Parses a value of the variable; nullopt for one that names no backend.
// Null or empty text means the default. A generator tone lies in
// (0, 4000) Hz: above that it cannot be represented at 8 kHz.
std::optional<CaptureBackend> ParseCaptureBackend(const char* text);
// The backend the variable names now (None for an unknown value).
CaptureBackend CurrentCaptureBackend();

// A device that records PCM of one format. read() fills up to `len` bytes
// with what the device has recorded, waiting at most waitMs for at least one
// frame; it returns the byte count (a whole number of frames, 0 when the
// wait passed) or -1 when the device failed.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual long read(uint8_t* data, size_t len, uint32_t waitMs) = 0;
};

// Tests replace the devices with their own: while a factory is set,
// WaveIn::open records from what it makes (null = no device). An empty
// function restores the backend's devices.
using AudioSourceFactory = std::function<std::unique_ptr<AudioSource>(const PcmFormat&)>;
void SetAudioSourceFactoryForTesting(AudioSourceFactory factory);

class WaveIn {
public:
    enum class Next { Block, Timeout, Failed };

    // Opens the input device of the current backend for `format` (16-bit
    // formats only) with blocks of blockBytes (a whole number of frames, at
    // most kMaxBlockBytes). Null when the arguments are invalid or there is
    // no device that records; `error` then says why.
    static std::unique_ptr<WaveIn> open(const PcmFormat& format, size_t blockBytes,
                                        std::string* error = nullptr);
    // Opens over a given device (what open() does after choosing one).
    static std::unique_ptr<WaveIn> openOn(std::unique_ptr<AudioSource> source,
                                          const PcmFormat& format, size_t blockBytes);
    ~WaveIn();  // closes the device

    WaveIn(const WaveIn&) = delete;
    WaveIn& operator=(const WaveIn&) = delete;

    // Waits at most waitMs for the next whole block and moves it into
    // `block`. Timeout keeps what was recorded so far for the next call;
    // Failed means the device stopped recording (it stays failed).
    Next next(std::vector<uint8_t>& block, uint32_t waitMs);

    size_t blockBytes() const { return blockBytes_; }
    const PcmFormat& format() const { return format_; }

    static constexpr size_t kMaxBlockBytes = 64 * 1024;

private:
    WaveIn(std::unique_ptr<AudioSource> source, const PcmFormat& format, size_t blockBytes);

    std::unique_ptr<AudioSource> source_;
    PcmFormat format_;
    size_t blockBytes_;
    std::vector<uint8_t> filling_;
    size_t filled_ = 0;
    bool failed_ = false;
};

}  // namespace platform::media
