// The simulator's synthetic frames, with a content that tests can check
// byte by byte (used by the media module and by the test fixture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace camsim {

// Byte i of synthetic frame number n (video and audio alike).
inline uint8_t testFrameByte(uint32_t n, size_t i) { return static_cast<uint8_t>((n * 31u + i * 7u) & 0xFFu); }

// Byte i of synthetic live payload number n (--video test, --audio test):
// the number itself in the first four bytes, then testFrameByte.
inline uint8_t liveFrameByte(uint32_t n, size_t i) {
    return i < 4 ? static_cast<uint8_t>(n >> (8 * i)) : testFrameByte(n, i);
}

// Synthetic frame information: codec (video 78 H.264, audio 141 Speex),
// flags (video: 1 = key frame, every 10th frame from the first; audio 2),
// one viewer online, time stamp n * 40 ms.
inline void testFrameInfo(bool video, uint32_t n, uint8_t info[16]) {
    std::memset(info, 0, 16);
    uint16_t codec = video ? 78 : 141;
    info[0] = static_cast<uint8_t>(codec);
    info[1] = static_cast<uint8_t>(codec >> 8);
    info[2] = video ? ((n % 10 == 1) ? 1 : 0) : 2;
    info[4] = 1;
    uint32_t ts = n * 40;
    for (int i = 0; i < 4; ++i) info[12 + i] = static_cast<uint8_t>(ts >> (8 * i));
}

}  // namespace camsim
