// Linear PCM formats as the sound devices take them: interleaved samples,
// 8-bit unsigned or 16-bit signed little-endian, one or more channels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::media {

struct PcmFormat {
    uint32_t sampleRate = 0;     // frames per second
    uint16_t bitsPerSample = 0;  // 8 (unsigned) or 16 (signed)
    uint16_t channels = 0;

    // Bytes of one frame (one sample of every channel).
    uint32_t blockAlign() const { return ((bitsPerSample + 7u) / 8u) * channels; }
    uint32_t bytesPerSecond() const { return blockAlign() * sampleRate; }
    // True for the formats the devices here can play.
    bool valid() const;
    // Milliseconds that `bytes` of this format take to play (0 for an invalid format).
    uint64_t durationMs(size_t bytes) const;

    bool operator==(const PcmFormat&) const = default;
};

// The limits valid() holds a format to.
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 384000;
inline constexpr uint16_t kMaxChannels = 8;

}  // namespace platform::media
