// The 16-byte frame information that travels with every media frame, and the
// codec ids a camera puts in it. Written field by field, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "halbrisk/frame_info.h"

namespace camsim_media {

// The codec ids are the library's own (halbrisk/frame_info.h).

// Video flags: 1 marks a key frame, 0 a dependent one.
constexpr uint8_t kVideoKeyFrame = 1;
constexpr uint8_t kVideoDependentFrame = 0;

// Audio flags: bit 0 stereo, bit 1 16-bit samples, bits 2-7 sample-rate
// index. Index 0 is read as 8000 Hz by the receivers.
constexpr uint8_t kAudioStereo = 0x01;
constexpr uint8_t kAudio16Bit = 0x02;
constexpr uint8_t kAudioRate8000 = 0 << 2;
constexpr uint8_t kAudioFlags8kMono16 = kAudioRate8000 | kAudio16Bit;

struct FrameInfo {
    uint16_t codecId = 0;
    uint8_t flags = 0;
    uint8_t onlineCount = 0;
    uint32_t timestampMs = 0;

    // The record as it goes on the wire; unused bytes are 0.
    std::array<uint8_t, 16> bytes() const {
        std::array<uint8_t, 16> b{};
        b[0] = static_cast<uint8_t>(codecId);
        b[1] = static_cast<uint8_t>(codecId >> 8);
        b[2] = flags;
        b[4] = onlineCount;
        for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(timestampMs >> (8 * i));
        return b;
    }

    static FrameInfo parse(const uint8_t* b) {
        FrameInfo f;
        f.codecId = static_cast<uint16_t>(b[0] | (b[1] << 8));
        f.flags = b[2];
        f.onlineCount = b[4];
        f.timestampMs = static_cast<uint32_t>(b[12]) | static_cast<uint32_t>(b[13]) << 8 |
                        static_cast<uint32_t>(b[14]) << 16 | static_cast<uint32_t>(b[15]) << 24;
        return f;
    }
};

// One frame as a source hands it over. data/size stay valid until the next
// call on the same source.
struct MediaFrame {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::array<uint8_t, 16> info{};  // FrameInfo::bytes() of the fields below
    FrameInfo fields;
    uint64_t index = 0;  // frames this source has produced before this one
    bool key = false;    // video: decodes on its own (always true for audio)
};

}  // namespace camsim_media
