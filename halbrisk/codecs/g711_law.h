// Sample-by-sample G.711 conversions, shared by the G.711 entry points and by
// G.726, which expands law input and compresses its law output with them.
// The G.711 encoders take a negative sample's magnitude as its one's
// complement for both laws, as the ITU-T reference coder does. G.726's
// output stage compresses its reconstructed signal by its true magnitude
// instead; it calls ulawOfMagnitude directly.
#pragma once

#include <cstdint>

namespace halbrisk::codecs {

// Position of the highest set bit of a positive value (0 for 1).
inline int topBit(unsigned v) { return 31 - __builtin_clz(v); }

// 16-bit linear (any int; values beyond 16 bits saturate) to an A-law byte.
inline uint8_t linearToAlaw(int pcm)
{
    int mag = (pcm < 0 ? ~pcm : pcm) >> 4;  // 12-bit magnitude halved: 0..2047
    if (mag > 2047)
        mag = 2047;
    int code = mag;
    if (mag > 15) {
        const int exponent = topBit(static_cast<unsigned>(mag)) - 3;  // 1..7
        code = (exponent << 4) | ((mag >> (exponent - 1)) & 0x0F);
    }
    if (pcm >= 0)
        code |= 0x80;
    return static_cast<uint8_t>(code ^ 0x55);
}

inline int16_t alawToLinear(uint8_t alaw)
{
    const int v = (alaw ^ 0x55) & 0x7F;
    const int exponent = v >> 4;
    int mant = v & 0x0F;
    if (exponent > 0)
        mant += 16;
    mant = (mant << 4) + 8;
    if (exponent > 1)
        mant <<= exponent - 1;
    return static_cast<int16_t>((alaw & 0x80) ? mant : -mant);
}

// A 14-bit magnitude (larger ones saturate) and a sign to a mu-law byte.
inline uint8_t ulawOfMagnitude(int magnitude14, bool negative)
{
    int biased = magnitude14 + 33;
    if (biased > 0x1FFF)
        biased = 0x1FFF;
    const int segment = biased < 64 ? 0 : topBit(static_cast<unsigned>(biased)) - 5;  // 0..7
    const int step = (biased >> (segment + 1)) & 0x0F;
    int code = ((7 - segment) << 4) | (15 - step);
    if (!negative)
        code |= 0x80;
    return static_cast<uint8_t>(code);
}

// 16-bit linear (any int; values beyond 16 bits saturate) to a mu-law byte.
inline uint8_t linearToUlaw(int pcm) { return ulawOfMagnitude((pcm < 0 ? ~pcm : pcm) >> 2, pcm < 0); }

inline int16_t ulawToLinear(uint8_t ulaw)
{
    const int v = static_cast<uint8_t>(~ulaw);
    const int exponent = (v >> 4) & 0x07;
    const int step = 4 << (exponent + 1);
    const int mag = (0x80 << exponent) + step * (v & 0x0F) + step / 2 - 4 * 33;
    return static_cast<int16_t>((ulaw & 0x80) ? mag : -mag);
}

}  // namespace halbrisk::codecs
