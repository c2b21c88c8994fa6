// Same-size conversion of 8-bit 4:2:0 rows into 32-bit pixels (bytes blue,
// green, red, 255) in 16-bit fixed point, each chroma sample serving the 2 x 2
// pixels it covers. Two rows share one pass over their chroma row. Where the
// processor has them, AVX-512 steps of 64 pixels and AVX2 steps of 32 do the
// bulk of a row and single pixels the rest, all with the same arithmetic, so
// a pixel comes out the same whichever way it was computed.
#pragma once

#include "pixconv.h"

#include <cstddef>
#include <cstdint>

namespace pixconv::detail {

// The factors of one colour matrix and range, in 1/64 steps of an 8-bit
// channel. A pixel's channel is
//   clamp(sat16(luma(Y) + chroma) >> 6, 0, 255)
// with luma(Y) = (Y * 256 * y) >> 16 and, with C' = (C - 128) * 256 and
// mulhrs(a, b) = (a * b + 2^14) >> 15,
//   blue  = mulhrs(U', uToBlue) + bias
//   green = mulhrs(U', uToGreen) + mulhrs(V', vToGreen) + bias
//   red   = mulhrs(V', vToRed) + bias,
// where bias takes off the luma offset and rounds the >> 6.
struct YuvFactors {
    uint16_t y = 0;
    int16_t bias = 0;
    int16_t vToRed = 0;
    int16_t uToGreen = 0;
    int16_t vToGreen = 0;
    int16_t uToBlue = 0;
};

// The factors of a matrix given as libswscale's inverse table (red from V,
// blue from U, green from U and from V, each scaled by 65536, for
// limited-range chroma) for a limited- or full-range picture.
YuvFactors factorsFor(const int inverseTable[4], bool fullRange);

// The ways a row can be converted, each using the narrower ones for what is
// left of a row. Avx512Vbmi: AVX-512 with its byte permutes, which the
// bitmap rows build their output with (the 32-bit rows take it as Avx512).
// A processor that runs one of them runs every narrower one.
enum class RowSteps { Single, Avx2, Avx512, Avx512Vbmi };

// The widest steps this processor runs.
RowSteps widestSteps();

// Whether a same-size image of width x height at dst, rows dstStride bytes
// apart, is better written around the cache (streaming stores): one large
// enough to push the decoder's reference pictures out of it, whose rows
// start on 64-byte boundaries.
bool worthStreaming(int width, int height, const uint8_t* dst, int dstStride);

// Converts luma rows [rowBegin, rowEnd) of p (rowBegin even) into dst, the
// image's row rowBegin first, rows dstStride bytes apart, with steps at most
// as wide as `steps` (which must run here). Writes exactly width pixels per
// row and nothing behind them. stream: the wide steps write around the
// cache (dst and dstStride must then be multiples of 64); the stores are
// complete for other threads when the call returns.
void convertRows(const Picture420& p, const YuvFactors& f, int rowBegin, int rowEnd, uint8_t* dst, int dstStride,
                 RowSteps steps, bool stream = false);

// The factors of libswscale's own x86 conversion into 24- and 32-bit RGB
// (its 8-pixel steps, the one it takes for every even height), whose
// arithmetic the bitmap rows repeat operation for operation:
//   Y' = mulhi(sat16(Y * 8 - yOffset), y),  C' = sat16(C * 8 - 1024)
//   blue  = Y' +s mulhi(U', uToBlue)
//   green = Y' +s (mulhi(U', uToGreen) +s mulhi(V', vToGreen))
//   red   = Y' +s mulhi(V', vToRed),
// each then clamped to 0..255, with mulhi(a, b) = (a * b) >> 16 and +s a
// 16-bit saturating add.
struct SwsFactors {
    int16_t y = 0;
    int16_t yOffset = 0;
    int16_t uToBlue = 0;
    int16_t uToGreen = 0;
    int16_t vToGreen = 0;
    int16_t vToRed = 0;
};

// The factors libswscale derives from its inverse table for a limited- or
// full-range picture (neutral brightness, contrast and saturation).
SwsFactors swsFactorsFor(const int inverseTable[4], bool fullRange);

// Converts luma rows [rowBegin, rowEnd) of p (rowBegin even) into 24-bit
// pixels (bytes blue, green, red): the picture's row r lands at
// dst + (r - rowBegin) * dstStride (negative for a bottom-up image). Steps
// at most as wide as `steps`. Writes exactly width * 3 bytes per row.
// stream: the wide steps write around the cache (every row must start on a
// 16-byte boundary: see worthStreamingBitmap; rows on a 64-byte boundary are
// written a whole line at a time); the stores are complete for other threads
// when the call returns.
void bitmapRows(const Picture420& p, const SwsFactors& f, int rowBegin, int rowEnd, uint8_t* dst,
                ptrdiff_t dstStride, RowSteps steps, bool stream = false);

// Whether a bitmap of width x height at dst (packed rows) is better written
// around the cache: large enough, and every row on a 16-byte boundary.
bool worthStreamingBitmap(int width, int height, const uint8_t* dst);

}  // namespace pixconv::detail
