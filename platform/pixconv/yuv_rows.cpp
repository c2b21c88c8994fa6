#include "yuv_rows.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXCONV_X86 1
#define PIXCONV_AVX2 __attribute__((target("avx2")))
#define PIXCONV_AVX512 __attribute__((target("avx512f,avx512bw")))
#define PIXCONV_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

namespace pixconv::detail {

namespace {

// The one-pixel form of the wide steps' arithmetic, operation for operation.
inline int mulhrs(int a, int b) { return (a * b + 0x4000) >> 15; }

inline uint8_t channel(int luma, int chroma) {
    const int sum = std::clamp(luma + chroma, -32768, 32767) >> 6;
    return static_cast<uint8_t>(std::clamp(sum, 0, 255));
}

struct ChromaTerms {
    int blue, green, red;
};

inline ChromaTerms chromaTerms(int u, int v, const YuvFactors& f) {
    const int cu = (u - 128) * 256, cv = (v - 128) * 256;
    return {mulhrs(cu, f.uToBlue) + f.bias, mulhrs(cu, f.uToGreen) + mulhrs(cv, f.vToGreen) + f.bias,
            mulhrs(cv, f.vToRed) + f.bias};
}

inline void pixel(int y, const ChromaTerms& c, const YuvFactors& f, uint8_t* out) {
    const int luma = (y * 256 * f.y) >> 16;
    out[0] = channel(luma, c.blue);
    out[1] = channel(luma, c.green);
    out[2] = channel(luma, c.red);
    out[3] = 255;
}

// Pixels [x, width) of one or two rows (y1 null for one).
void rowsSingle(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
                int x, int width, const YuvFactors& f) {
    for (; x < width; ++x) {
        const ChromaTerms c = chromaTerms(u[x / 2], v[x / 2], f);
        pixel(y0[x], c, f, d0 + 4 * x);
        if (y1) pixel(y1[x], c, f, d1 + 4 * x);
    }
}

// --- bitmap rows: libswscale's arithmetic -----------------------------------

inline int16_t sat16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
inline int16_t mulhi16(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
inline uint8_t toByte(int16_t v) { return static_cast<uint8_t>(std::clamp<int>(v, 0, 255)); }

struct SwsChroma {
    int16_t blue, green, red;
};

inline SwsChroma swsChroma(int u, int v, const SwsFactors& f) {
    const int16_t cu = sat16(u * 8 - 1024), cv = sat16(v * 8 - 1024);
    return {mulhi16(cu, f.uToBlue), sat16(mulhi16(cu, f.uToGreen) + mulhi16(cv, f.vToGreen)), mulhi16(cv, f.vToRed)};
}

inline void bitmapPixel(int y, const SwsChroma& c, const SwsFactors& f, uint8_t* out) {
    const int16_t luma = mulhi16(sat16(y * 8 - f.yOffset), f.y);
    out[0] = toByte(sat16(luma + c.blue));
    out[1] = toByte(sat16(luma + c.green));
    out[2] = toByte(sat16(luma + c.red));
}

// Pixels [x, width) of one or two rows (y1 null for one).
void bitmapSingle(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                  uint8_t* d1, int x, int width, const SwsFactors& f) {
    for (; x < width; ++x) {
        const SwsChroma c = swsChroma(u[x / 2], v[x / 2], f);
        bitmapPixel(y0[x], c, f, d0 + 3 * x);
        if (y1) bitmapPixel(y1[x], c, f, d1 + 3 * x);
    }
}

#if PIXCONV_X86

// 16 chroma samples as C * 8 - 1024.
PIXCONV_AVX2 inline __m256i swsChroma16(const uint8_t* c) {
    const __m256i wide = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    return _mm256_subs_epi16(_mm256_slli_epi16(wide, 3), _mm256_set1_epi16(1024));
}

// One term per chroma sample, each for its two pixels: lo for pixels 0-15
// of the step, hi for 16-31, in pixel order.
PIXCONV_AVX2 inline void spreadPairs(__m256i t, __m256i& lo, __m256i& hi) {
    const __m256i q = _mm256_permute4x64_epi64(t, 0xD8);
    lo = _mm256_unpacklo_epi16(q, q);
    hi = _mm256_unpackhi_epi16(q, q);
}

// The 32 bytes of one channel in pixel order, from the values of pixels
// 0-15 (lo) and 16-31 (hi).
PIXCONV_AVX2 inline __m256i bytes32(__m256i lo, __m256i hi) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
}

// Byte shuffles that put 16 pixels' blue, green and red bytes into their
// places of the 48 bytes of the 16 pixels, block by block: the byte at k
// of the pixels is channel k % 3 of pixel k / 3 (0x80: left zero). Every
// 128-bit lane of a register holds the same masks, so one shuffle serves the
// 16 pixels of each lane.
struct Interleave24 {
    alignas(64) int8_t mask[3][3][64];  // [block][channel][byte]
    constexpr Interleave24() : mask{} {
        for (int block = 0; block < 3; ++block)
            for (int ch = 0; ch < 3; ++ch)
                for (int t = 0; t < 64; ++t) {
                    const int k = 16 * block + t % 16;
                    mask[block][ch][t] = static_cast<int8_t>(k % 3 == ch ? k / 3 : 0x80);
                }
    }
};
constexpr Interleave24 kInterleave24;

PIXCONV_AVX2 inline __m256i maskOf(int block, int ch) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleave24.mask[block][ch]));
}

// Stream: around the cache (the images worthStreaming picks).
template <bool Stream>
PIXCONV_AVX2 inline void store16(__m128i* dst, __m128i v) {
    if constexpr (Stream)
        _mm_stream_si128(dst, v);
    else
        _mm_storeu_si128(dst, v);
}

// 32 pixels' channels, pixels 0-15 in the low lanes and 16-31 in the high
// ones, into their 96 bytes at out (Stream: around the cache, out 16-byte
// aligned).
template <bool Stream>
PIXCONV_AVX2 inline void store96(__m256i b, __m256i g, __m256i r, uint8_t* out) {
    for (int block = 0; block < 3; ++block) {
        const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, maskOf(block, 0)),
                                                          _mm256_shuffle_epi8(g, maskOf(block, 1))),
                                          _mm256_shuffle_epi8(r, maskOf(block, 2)));
        auto* at = reinterpret_cast<__m128i*>(out + 16 * block);
        store16<Stream>(at, _mm256_castsi256_si128(v));
        store16<Stream>(at + 3, _mm256_extracti128_si256(v, 1));
    }
}

struct BitmapTerms {
    __m256i blueLo, blueHi, greenLo, greenHi, redLo, redHi;
};

// Y' of 16 pixels.
PIXCONV_AVX2 inline __m256i swsLuma16(const uint8_t* y, __m256i yOffset, __m256i yFactor) {
    const __m256i wide = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    return _mm256_mulhi_epi16(_mm256_subs_epi16(_mm256_slli_epi16(wide, 3), yOffset), yFactor);
}

template <bool Stream>
PIXCONV_AVX2 inline void bitmap32(const uint8_t* y, const BitmapTerms& c, __m256i yOffset, __m256i yFactor,
                                  uint8_t* out) {
    const __m256i lo = swsLuma16(y, yOffset, yFactor), hi = swsLuma16(y + 16, yOffset, yFactor);
    const __m256i b = bytes32(_mm256_adds_epi16(lo, c.blueLo), _mm256_adds_epi16(hi, c.blueHi));
    const __m256i g = bytes32(_mm256_adds_epi16(lo, c.greenLo), _mm256_adds_epi16(hi, c.greenHi));
    const __m256i r = bytes32(_mm256_adds_epi16(lo, c.redLo), _mm256_adds_epi16(hi, c.redHi));
    store96<Stream>(b, g, r, out);
}

// Pixels [x, x + 32 * steps) of one or two rows; Stream: d0 + 3 * x and
// d1 + 3 * x are 16-byte aligned.
template <bool Stream>
PIXCONV_AVX2 void bitmapAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                             uint8_t* d1, int x, int steps, const SwsFactors& f) {
    const __m256i yFactor = _mm256_set1_epi16(f.y), yOffset = _mm256_set1_epi16(f.yOffset);
    const __m256i uBlue = _mm256_set1_epi16(f.uToBlue), uGreen = _mm256_set1_epi16(f.uToGreen);
    const __m256i vGreen = _mm256_set1_epi16(f.vToGreen), vRed = _mm256_set1_epi16(f.vToRed);
    for (int i = 0; i < steps; ++i, x += 32) {
        const __m256i cu = swsChroma16(u + x / 2), cv = swsChroma16(v + x / 2);
        BitmapTerms c;
        spreadPairs(_mm256_mulhi_epi16(cu, uBlue), c.blueLo, c.blueHi);
        spreadPairs(_mm256_adds_epi16(_mm256_mulhi_epi16(cu, uGreen), _mm256_mulhi_epi16(cv, vGreen)), c.greenLo,
                    c.greenHi);
        spreadPairs(_mm256_mulhi_epi16(cv, vRed), c.redLo, c.redHi);
        bitmap32<Stream>(y0 + x, c, yOffset, yFactor, d0 + 3 * x);
        if (y1) bitmap32<Stream>(y1 + x, c, yOffset, yFactor, d1 + 3 * x);
    }
}

// --- bitmaps, 64 pixels a step -----------------------------------------------
//
// Permutes and extracts are written in their zero-masked forms with every
// lane kept: they compute the same as the plain ones, which GCC 12 builds on
// an undefined operand that it then reports as read uninitialised.

// 32 chroma samples as C * 8 - 1024.
PIXCONV_AVX512 inline __m512i swsChroma32(const uint8_t* c) {
    const __m512i wide = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    return _mm512_subs_epi16(_mm512_slli_epi16(wide, 3), _mm512_set1_epi16(1024));
}

// One term per chroma sample, each for its two pixels, in the order of
// swsLuma32's pixels: lo for pixels 0-31 of the step, hi for 32-63.
PIXCONV_AVX512 inline void spreadPairs(__m512i t, __m512i& lo, __m512i& hi) {
    const __m512i q = _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), t);
    lo = _mm512_unpacklo_epi16(q, q);
    hi = _mm512_unpackhi_epi16(q, q);
}

// Y' of 32 pixels, in order.
PIXCONV_AVX512 inline __m512i swsLuma32(const uint8_t* y, __m512i yOffset, __m512i yFactor) {
    const __m512i wide = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)));
    return _mm512_mulhi_epi16(_mm512_subs_epi16(_mm512_slli_epi16(wide, 3), yOffset), yFactor);
}

// The factors, one in each 16-bit lane.
struct SwsFactors64 {
    __m512i y, yOffset, uBlue, uGreen, vGreen, vRed;
};

PIXCONV_AVX512 inline SwsFactors64 broadcast64(const SwsFactors& f) {
    return {_mm512_set1_epi16(f.y),        _mm512_set1_epi16(f.yOffset),  _mm512_set1_epi16(f.uToBlue),
            _mm512_set1_epi16(f.uToGreen), _mm512_set1_epi16(f.vToGreen), _mm512_set1_epi16(f.vToRed)};
}

struct BitmapTerms64 {
    __m512i blueLo, blueHi, greenLo, greenHi, redLo, redHi;
};

// The chroma terms of a step's 32 chroma samples at u and v.
PIXCONV_AVX512 inline BitmapTerms64 chromaTerms64(const uint8_t* u, const uint8_t* v, const SwsFactors64& k) {
    const __m512i cu = swsChroma32(u), cv = swsChroma32(v);
    BitmapTerms64 c;
    spreadPairs(_mm512_mulhi_epi16(cu, k.uBlue), c.blueLo, c.blueHi);
    spreadPairs(_mm512_adds_epi16(_mm512_mulhi_epi16(cu, k.uGreen), _mm512_mulhi_epi16(cv, k.vGreen)), c.greenLo,
                c.greenHi);
    spreadPairs(_mm512_mulhi_epi16(cv, k.vRed), c.redLo, c.redHi);
    return c;
}

// A step's 64 pixels as one register of bytes per channel, in the order the
// 16-bit pack leaves them: lane k holds pixels 8k to 8k + 7, then 32 + 8k to
// 32 + 8k + 7.
struct Channels64 {
    __m512i blue, green, red;
};

PIXCONV_AVX512 inline Channels64 channels64(const uint8_t* y, const BitmapTerms64& c, const SwsFactors64& k) {
    const __m512i lo = swsLuma32(y, k.yOffset, k.y), hi = swsLuma32(y + 32, k.yOffset, k.y);
    return {_mm512_packus_epi16(_mm512_adds_epi16(lo, c.blueLo), _mm512_adds_epi16(hi, c.blueHi)),
            _mm512_packus_epi16(_mm512_adds_epi16(lo, c.greenLo), _mm512_adds_epi16(hi, c.greenHi)),
            _mm512_packus_epi16(_mm512_adds_epi16(lo, c.redLo), _mm512_adds_epi16(hi, c.redHi))};
}

// One channel's 64 bytes in pixel order.
PIXCONV_AVX512 inline __m512i inPixelOrder(__m512i packed) {
    return _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed);
}

// 64 pixels' channels, 16 pixels in each lane in order, as the 12 pieces of
// their 192 bytes: piece k (16 bytes) is lane k / 3 of pieces[k % 3].
PIXCONV_AVX512 inline void pieces192(__m512i b, __m512i g, __m512i r, __m512i pieces[3]) {
    for (int block = 0; block < 3; ++block) {
        const auto* masks = kInterleave24.mask[block];
        // b | g | r of the three shuffles in one instruction.
        pieces[block] = _mm512_ternarylogic_epi64(_mm512_shuffle_epi8(b, _mm512_load_si512(masks[0])),
                                                  _mm512_shuffle_epi8(g, _mm512_load_si512(masks[1])),
                                                  _mm512_shuffle_epi8(r, _mm512_load_si512(masks[2])), 0xFE);
    }
}

// Those 192 bytes at out (Stream: around the cache, out 16-byte aligned).
template <bool Stream>
PIXCONV_AVX512 inline void store192(__m512i b, __m512i g, __m512i r, uint8_t* out) {
    __m512i v[3];
    pieces192(b, g, r, v);
    for (int block = 0; block < 3; ++block) {
        auto* at = reinterpret_cast<__m128i*>(out + 16 * block);
        store16<Stream>(at, _mm512_maskz_extracti32x4_epi32(0xF, v[block], 0));
        store16<Stream>(at + 3, _mm512_maskz_extracti32x4_epi32(0xF, v[block], 1));
        store16<Stream>(at + 6, _mm512_maskz_extracti32x4_epi32(0xF, v[block], 2));
        store16<Stream>(at + 9, _mm512_maskz_extracti32x4_epi32(0xF, v[block], 3));
    }
}

// The same bytes streamed as three whole lines at out, which is 64-byte
// aligned: each line is then written by one store, where pieces of 16 bytes
// leave the processor to gather them.
PIXCONV_AVX512 inline void stream192Lines(__m512i b, __m512i g, __m512i r, uint8_t* out) {
    __m512i v[3];
    pieces192(b, g, r, v);
    // Line 0 is pieces 0-3: lane 0 of v[0], v[1], v[2], then lane 1 of v[0].
    const __m512i line0 = _mm512_mask_permutexvar_epi64(
        _mm512_permutex2var_epi64(v[1], _mm512_setr_epi64(0, 1, 0, 1, 8, 9, 0, 1), v[2]), 0xC3,
        _mm512_setr_epi64(0, 1, 0, 0, 0, 0, 2, 3), v[0]);
    // Line 1 is pieces 4-7: lane 1 of v[1], v[2], lane 2 of v[0], v[1].
    const __m512i line1 = _mm512_mask_blend_epi64(
        0x30, _mm512_permutex2var_epi64(v[1], _mm512_setr_epi64(2, 3, 10, 11, 0, 0, 4, 5), v[2]), v[0]);
    // Line 2 is pieces 8-11: lane 2 of v[2], then lane 3 of v[0], v[1], v[2].
    const __m512i line2 = _mm512_mask_permutexvar_epi64(
        _mm512_permutex2var_epi64(v[0], _mm512_setr_epi64(0, 0, 6, 7, 14, 15, 0, 0), v[1]), 0xC3,
        _mm512_setr_epi64(4, 5, 0, 0, 0, 0, 6, 7), v[2]);
    auto* at = reinterpret_cast<__m512i*>(out);
    _mm512_stream_si512(at, line0);
    _mm512_stream_si512(at + 1, line1);
    _mm512_stream_si512(at + 2, line2);
}

template <bool Stream, bool Lines>
PIXCONV_AVX512 inline void bitmap64(const uint8_t* y, const BitmapTerms64& c, const SwsFactors64& k, uint8_t* out) {
    const Channels64 ch = channels64(y, c, k);
    const __m512i b = inPixelOrder(ch.blue), g = inPixelOrder(ch.green), r = inPixelOrder(ch.red);
    if constexpr (Lines)
        stream192Lines(b, g, r, out);
    else
        store192<Stream>(b, g, r, out);
}

// Pixels [x, x + 64 * steps) of one or two rows, the arithmetic of
// bitmapAvx2 twice as wide; Stream: d0 + 3 * x and d1 + 3 * x are 16-byte
// aligned; Lines (streamed only): 64-byte aligned.
template <bool Stream, bool Lines = false>
PIXCONV_AVX512 void bitmapAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                 uint8_t* d0, uint8_t* d1, int x, int steps, const SwsFactors& f) {
    const SwsFactors64 k = broadcast64(f);
    for (int i = 0; i < steps; ++i, x += 64) {
        const BitmapTerms64 c = chromaTerms64(u + x / 2, v + x / 2, k);
        bitmap64<Stream, Lines>(y0 + x, c, k, d0 + 3 * x);
        if (y1) bitmap64<Stream, Lines>(y1 + x, c, k, d1 + 3 * x);
    }
}

// --- bitmaps, 64 pixels a step, with byte permutes ---------------------------
//
// With VBMI's permutes across the whole register, each 64-byte line of a
// step's 192 bytes is gathered straight from the three channels: one
// two-source permute takes its blue and green bytes, a masked one its red.
// That is six shuffles a step where the 16-byte pieces above take fifteen
// or more; the shuffles, not the memory, bounded the conversion at 720p.

// Where every byte of the three lines comes from in Channels64's registers:
// blueGreen indexes blue (0-63) and green (64-127) for the first permute,
// red the red register for the bytes redMask marks.
struct Lines24 {
    alignas(64) uint8_t blueGreen[3][64];
    alignas(64) uint8_t red[3][64];
    uint64_t redMask[3];
    constexpr Lines24() : blueGreen{}, red{}, redMask{} {
        for (int line = 0; line < 3; ++line)
            for (int j = 0; j < 64; ++j) {
                const int byte = 64 * line + j, pixel = byte / 3, channel = byte % 3, q = pixel % 32;
                const int at = 16 * (q / 8) + (pixel < 32 ? 0 : 8) + q % 8;
                if (channel == 2) {
                    red[line][j] = static_cast<uint8_t>(at);
                    redMask[line] |= uint64_t{1} << j;
                } else {
                    blueGreen[line][j] = static_cast<uint8_t>(channel == 1 ? at + 64 : at);
                }
            }
    }
};
constexpr Lines24 kLines24;

// One step's 192 bytes at out: Lines, streamed whole lines (out 64-byte
// aligned); Stream, streamed 16-byte pieces (out 16-byte aligned); else
// through the cache.
template <bool Stream, bool Lines>
PIXCONV_VBMI inline void bitmap64Vbmi(const uint8_t* y, const BitmapTerms64& c, const SwsFactors64& k,
                                      uint8_t* out) {
    const Channels64 ch = channels64(y, c, k);
    for (int line = 0; line < 3; ++line) {
        const __m512i blueGreen =
            _mm512_permutex2var_epi8(ch.blue, _mm512_load_si512(kLines24.blueGreen[line]), ch.green);
        const __m512i bytes = _mm512_mask_permutexvar_epi8(blueGreen, kLines24.redMask[line],
                                                           _mm512_load_si512(kLines24.red[line]), ch.red);
        uint8_t* at = out + 64 * line;
        if constexpr (Lines) {
            _mm512_stream_si512(reinterpret_cast<__m512i*>(at), bytes);
        } else if constexpr (Stream) {
            auto* pieces = reinterpret_cast<__m128i*>(at);
            _mm_stream_si128(pieces, _mm512_maskz_extracti32x4_epi32(0xF, bytes, 0));
            _mm_stream_si128(pieces + 1, _mm512_maskz_extracti32x4_epi32(0xF, bytes, 1));
            _mm_stream_si128(pieces + 2, _mm512_maskz_extracti32x4_epi32(0xF, bytes, 2));
            _mm_stream_si128(pieces + 3, _mm512_maskz_extracti32x4_epi32(0xF, bytes, 3));
        } else {
            _mm512_storeu_si512(at, bytes);
        }
    }
}

// bitmapAvx512's steps, each line gathered with byte permutes.
template <bool Stream, bool Lines = false>
PIXCONV_VBMI void bitmapVbmi(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                             uint8_t* d1, int x, int steps, const SwsFactors& f) {
    const SwsFactors64 k = broadcast64(f);
    for (int i = 0; i < steps; ++i, x += 64) {
        const BitmapTerms64 c = chromaTerms64(u + x / 2, v + x / 2, k);
        bitmap64Vbmi<Stream, Lines>(y0 + x, c, k, d0 + 3 * x);
        if (y1) bitmap64Vbmi<Stream, Lines>(y1 + x, c, k, d1 + 3 * x);
    }
}

// The terms of one step's chroma samples, each twice (once per pixel), in
// the order the luma unpack leaves the pixels in: lo for the first 8 pixels
// of every 16, hi for the last 8.
struct SpreadTerms32 {
    __m256i blueLo, blueHi, greenLo, greenHi, redLo, redHi;
};
struct SpreadTerms64 {
    __m512i blueLo, blueHi, greenLo, greenHi, redLo, redHi;
};

// --- 32 pixels a step -------------------------------------------------------

PIXCONV_AVX2 inline __m256i chroma16(const uint8_t* c) {
    // (c - 128) * 256 as the sign flip of c << 8.
    const __m256i wide = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    return _mm256_xor_si256(_mm256_slli_epi16(wide, 8), _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
}

PIXCONV_AVX2 inline void spread(__m256i t, __m256i& lo, __m256i& hi) {
    lo = _mm256_unpacklo_epi16(t, t);
    hi = _mm256_unpackhi_epi16(t, t);
}

// The bytes of one channel of 32 pixels, in pixel order within each lane.
PIXCONV_AVX2 inline __m256i channel32(__m256i lumaLo, __m256i lumaHi, __m256i chromaLo, __m256i chromaHi) {
    return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(lumaLo, chromaLo), 6),
                               _mm256_srai_epi16(_mm256_adds_epi16(lumaHi, chromaHi), 6));
}

template <bool Stream>
PIXCONV_AVX2 inline void row32(const uint8_t* y, const SpreadTerms32& c, __m256i factor, uint8_t* out) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i zero = _mm256_setzero_si256();
    // Y * 256 of pixels 0-7 | 16-23 and 8-15 | 24-31.
    const __m256i lumaLo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, bytes), factor);
    const __m256i lumaHi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, bytes), factor);
    const __m256i b = channel32(lumaLo, lumaHi, c.blueLo, c.blueHi);
    const __m256i g = channel32(lumaLo, lumaHi, c.greenLo, c.greenHi);
    const __m256i r = channel32(lumaLo, lumaHi, c.redLo, c.redHi);
    const __m256i a = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), raLo = _mm256_unpacklo_epi8(r, a);
    const __m256i bgHi = _mm256_unpackhi_epi8(b, g), raHi = _mm256_unpackhi_epi8(r, a);
    // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
    const __m256i q0 = _mm256_unpacklo_epi16(bgLo, raLo), q1 = _mm256_unpackhi_epi16(bgLo, raLo);
    const __m256i q2 = _mm256_unpacklo_epi16(bgHi, raHi), q3 = _mm256_unpackhi_epi16(bgHi, raHi);
    // Each lane holds 16 pixels in order: stored half by half, which costs
    // less than putting the halves together across lanes first.
    auto* dst = reinterpret_cast<__m128i*>(out);
    store16<Stream>(dst, _mm256_castsi256_si128(q0));
    store16<Stream>(dst + 1, _mm256_castsi256_si128(q1));
    store16<Stream>(dst + 2, _mm256_castsi256_si128(q2));
    store16<Stream>(dst + 3, _mm256_castsi256_si128(q3));
    store16<Stream>(dst + 4, _mm256_extracti128_si256(q0, 1));
    store16<Stream>(dst + 5, _mm256_extracti128_si256(q1, 1));
    store16<Stream>(dst + 6, _mm256_extracti128_si256(q2, 1));
    store16<Stream>(dst + 7, _mm256_extracti128_si256(q3, 1));
}

// Pixels [x, x + 32 * steps) of one or two rows; Stream: d0 + 4 * x and
// d1 + 4 * x are 16-byte aligned.
template <bool Stream>
PIXCONV_AVX2 void rowsAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                           uint8_t* d1, int x, int steps, const YuvFactors& f) {
    const __m256i yFactor = _mm256_set1_epi16(static_cast<int16_t>(f.y));
    const __m256i uBlue = _mm256_set1_epi16(f.uToBlue), uGreen = _mm256_set1_epi16(f.uToGreen);
    const __m256i vGreen = _mm256_set1_epi16(f.vToGreen), vRed = _mm256_set1_epi16(f.vToRed);
    const __m256i bias = _mm256_set1_epi16(f.bias);
    for (int i = 0; i < steps; ++i, x += 32) {
        const __m256i cu = chroma16(u + x / 2), cv = chroma16(v + x / 2);
        SpreadTerms32 c;
        spread(_mm256_add_epi16(_mm256_mulhrs_epi16(cu, uBlue), bias), c.blueLo, c.blueHi);
        spread(_mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(cu, uGreen), _mm256_mulhrs_epi16(cv, vGreen)),
                                bias),
               c.greenLo, c.greenHi);
        spread(_mm256_add_epi16(_mm256_mulhrs_epi16(cv, vRed), bias), c.redLo, c.redHi);
        row32<Stream>(y0 + x, c, yFactor, d0 + 4 * x);
        if (y1) row32<Stream>(y1 + x, c, yFactor, d1 + 4 * x);
    }
}

// --- 64 pixels a step -------------------------------------------------------

PIXCONV_AVX512 inline __m512i chroma32(const uint8_t* c) {
    const __m512i wide = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    return _mm512_xor_si512(_mm512_slli_epi16(wide, 8), _mm512_set1_epi16(static_cast<int16_t>(0x8000)));
}

PIXCONV_AVX512 inline void spread(__m512i t, __m512i& lo, __m512i& hi) {
    lo = _mm512_unpacklo_epi16(t, t);
    hi = _mm512_unpackhi_epi16(t, t);
}

PIXCONV_AVX512 inline __m512i channel64(__m512i lumaLo, __m512i lumaHi, __m512i chromaLo, __m512i chromaHi) {
    return _mm512_packus_epi16(_mm512_srai_epi16(_mm512_adds_epi16(lumaLo, chromaLo), 6),
                               _mm512_srai_epi16(_mm512_adds_epi16(lumaHi, chromaHi), 6));
}

template <bool Stream>
PIXCONV_AVX512 inline void store64(uint8_t* dst, __m512i v) {
    if constexpr (Stream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst), v);
    else
        _mm512_storeu_si512(dst, v);
}

template <bool Stream>
PIXCONV_AVX512 inline void row64(const uint8_t* y, const SpreadTerms64& c, __m512i factor, uint8_t* out) {
    const __m512i bytes = _mm512_loadu_si512(y);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lumaLo = _mm512_mulhi_epu16(_mm512_unpacklo_epi8(zero, bytes), factor);
    const __m512i lumaHi = _mm512_mulhi_epu16(_mm512_unpackhi_epi8(zero, bytes), factor);
    const __m512i b = channel64(lumaLo, lumaHi, c.blueLo, c.blueHi);
    const __m512i g = channel64(lumaLo, lumaHi, c.greenLo, c.greenHi);
    const __m512i r = channel64(lumaLo, lumaHi, c.redLo, c.redHi);
    const __m512i a = _mm512_set1_epi8(static_cast<char>(0xFF));
    const __m512i bgLo = _mm512_unpacklo_epi8(b, g), raLo = _mm512_unpacklo_epi8(r, a);
    const __m512i bgHi = _mm512_unpackhi_epi8(b, g), raHi = _mm512_unpackhi_epi8(r, a);
    // In lane k: pixels 16k + 0-3, 4-7, 8-11, 12-15.
    const __m512i q0 = _mm512_unpacklo_epi16(bgLo, raLo), q1 = _mm512_unpackhi_epi16(bgLo, raLo);
    const __m512i q2 = _mm512_unpacklo_epi16(bgHi, raHi), q3 = _mm512_unpackhi_epi16(bgHi, raHi);
    // Lanes 0, 1 of q0 and q1 interleaved (and of q2 and q3), then lanes 2, 3.
    const __m512i first = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i second = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512i a01 = _mm512_permutex2var_epi64(q0, first, q1), b01 = _mm512_permutex2var_epi64(q2, first, q3);
    const __m512i a23 = _mm512_permutex2var_epi64(q0, second, q1), b23 = _mm512_permutex2var_epi64(q2, second, q3);
    const __m512i low = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i high = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    store64<Stream>(out, _mm512_permutex2var_epi64(a01, low, b01));
    store64<Stream>(out + 64, _mm512_permutex2var_epi64(a01, high, b01));
    store64<Stream>(out + 128, _mm512_permutex2var_epi64(a23, low, b23));
    store64<Stream>(out + 192, _mm512_permutex2var_epi64(a23, high, b23));
}

// Pixels [x, x + 64 * steps) of one or two rows; Stream: d0 + 4 * x and
// d1 + 4 * x are 64-byte aligned.
template <bool Stream>
PIXCONV_AVX512 void rowsAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                               uint8_t* d0, uint8_t* d1, int x, int steps, const YuvFactors& f) {
    const __m512i yFactor = _mm512_set1_epi16(static_cast<int16_t>(f.y));
    const __m512i uBlue = _mm512_set1_epi16(f.uToBlue), uGreen = _mm512_set1_epi16(f.uToGreen);
    const __m512i vGreen = _mm512_set1_epi16(f.vToGreen), vRed = _mm512_set1_epi16(f.vToRed);
    const __m512i bias = _mm512_set1_epi16(f.bias);
    for (int i = 0; i < steps; ++i, x += 64) {
        const __m512i cu = chroma32(u + x / 2), cv = chroma32(v + x / 2);
        SpreadTerms64 c;
        spread(_mm512_add_epi16(_mm512_mulhrs_epi16(cu, uBlue), bias), c.blueLo, c.blueHi);
        spread(_mm512_add_epi16(_mm512_add_epi16(_mm512_mulhrs_epi16(cu, uGreen), _mm512_mulhrs_epi16(cv, vGreen)),
                                bias),
               c.greenLo, c.greenHi);
        spread(_mm512_add_epi16(_mm512_mulhrs_epi16(cv, vRed), bias), c.redLo, c.redHi);
        row64<Stream>(y0 + x, c, yFactor, d0 + 4 * x);
        if (y1) row64<Stream>(y1 + x, c, yFactor, d1 + 4 * x);
    }
}

#endif  // PIXCONV_X86

int16_t fixedPoint(double factor, int fractionBits) {
    return static_cast<int16_t>(std::lround(factor * (1 << fractionBits)));
}

}  // namespace

YuvFactors factorsFor(const int inverseTable[4], bool fullRange) {
    // Full-range chroma spans 255 steps where limited spans 224; full-range
    // luma 255 where limited spans 219 from 16.
    const double chromaScale = fullRange ? 224.0 / 255.0 : 1.0;
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
    const int lumaOffset = fullRange ? 0 : 16;
    auto chroma = [&](int entry, double sign) { return fixedPoint(sign * entry / 65536.0 * chromaScale, 13); };
    YuvFactors f;
    f.y = static_cast<uint16_t>(std::lround(lumaScale * (1 << 14)));
    // 32 rounds the >> 6 to the nearest step.
    f.bias = static_cast<int16_t>(32 - std::lround(lumaOffset * lumaScale * 64));
    f.vToRed = chroma(inverseTable[0], 1);
    f.uToBlue = chroma(inverseTable[1], 1);
    f.uToGreen = chroma(inverseTable[2], -1);
    f.vToGreen = chroma(inverseTable[3], -1);
    return f;
}

namespace {

// Calls rows(y0, y1, u, v, d0, d1) for every pair of luma rows in
// [rowBegin, rowEnd) (rowBegin even; y1 null for a last row alone), the
// picture's row r at dst + (r - rowBegin) * dstStride.
template <class Rows>
void forRowPairs(const Picture420& p, int rowBegin, int rowEnd, uint8_t* dst, ptrdiff_t dstStride, Rows rows) {
    for (int r = rowBegin; r < rowEnd; r += 2) {
        const uint8_t* y0 = p.y + static_cast<ptrdiff_t>(p.yStride) * r;
        const uint8_t* y1 = r + 1 < rowEnd ? y0 + p.yStride : nullptr;
        const uint8_t* u = p.u + static_cast<ptrdiff_t>(p.uvStride) * (r / 2);
        const uint8_t* v = p.v + static_cast<ptrdiff_t>(p.uvStride) * (r / 2);
        uint8_t* d0 = dst + dstStride * (r - rowBegin);
        rows(y0, y1, u, v, d0, d0 + dstStride);
    }
}

// Streaming stores come only with the wide steps.
bool streamsWith(RowSteps steps, bool stream) {
#if PIXCONV_X86
    return stream && steps != RowSteps::Single;
#else
    (void)steps;
    (void)stream;
    return false;
#endif
}

}  // namespace

SwsFactors swsFactorsFor(const int inverseTable[4], bool fullRange) {
    // libswscale's derivation: 16.16 factors, limited-range luma stretched
    // by 255 / 219 from 16, full-range chroma scaled by 224 / 255, then
    // taken to 16 bits rounded with Y and C scaled by 8.
    int64_t toRed = inverseTable[0], toBlue = inverseTable[1];
    int64_t uGreen = -inverseTable[2], vGreen = -inverseTable[3];
    int64_t luma = 1 << 16, offset = 0;
    if (fullRange) {
        toRed = toRed * 224 / 255;
        toBlue = toBlue * 224 / 255;
        uGreen = uGreen * 224 / 255;
        vGreen = vGreen * 224 / 255;
    } else {
        luma = luma * 255 / 219;
        offset = 16 << 16;
    }
    auto round16 = [](int64_t v) {
        return static_cast<int16_t>(std::clamp<int64_t>((v + (1 << 15)) >> 16, -0x8000, 0x7FFF));
    };
    SwsFactors f;
    f.y = round16(luma * (1 << 13));
    f.yOffset = round16(offset * (1 << 3));
    f.vToRed = round16(toRed * (1 << 13));
    f.uToBlue = round16(toBlue * (1 << 13));
    f.uToGreen = round16(uGreen * (1 << 13));
    f.vToGreen = round16(vGreen * (1 << 13));
    return f;
}

void bitmapRows(const Picture420& p, const SwsFactors& f, int rowBegin, int rowEnd, uint8_t* dst,
                ptrdiff_t dstStride, RowSteps steps, bool stream) {
    stream = streamsWith(steps, stream);
    forRowPairs(p, rowBegin, rowEnd, dst, dstStride, [&](const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                                         const uint8_t* v, uint8_t* d0, uint8_t* d1) {
        int x = 0;
#if PIXCONV_X86
        if (steps == RowSteps::Avx512 || steps == RowSteps::Avx512Vbmi) {
            const int n = p.width / 64;
            // Rows on a line boundary (a width that is a multiple of 64 in
            // an aligned image) take their 64-pixel steps as whole lines.
            const bool lines = reinterpret_cast<uintptr_t>(d0) % 64 == 0 && reinterpret_cast<uintptr_t>(d1) % 64 == 0;
            if (steps == RowSteps::Avx512Vbmi) {
                if (stream && lines)
                    bitmapVbmi<true, true>(y0, y1, u, v, d0, d1, 0, n, f);
                else if (stream)
                    bitmapVbmi<true>(y0, y1, u, v, d0, d1, 0, n, f);
                else
                    bitmapVbmi<false>(y0, y1, u, v, d0, d1, 0, n, f);
            } else if (stream && lines)
                bitmapAvx512<true, true>(y0, y1, u, v, d0, d1, 0, n, f);
            else if (stream)
                bitmapAvx512<true>(y0, y1, u, v, d0, d1, 0, n, f);
            else
                bitmapAvx512<false>(y0, y1, u, v, d0, d1, 0, n, f);
            x = 64 * n;
        }
        if (steps != RowSteps::Single) {
            const int n = (p.width - x) / 32;
            if (stream)
                bitmapAvx2<true>(y0, y1, u, v, d0, d1, x, n, f);
            else
                bitmapAvx2<false>(y0, y1, u, v, d0, d1, x, n, f);
            x += 32 * n;
        }
#else
        (void)steps;
#endif
        bitmapSingle(y0, y1, u, v, d0, d1, x, p.width, f);
    });
#if PIXCONV_X86
    // As for the 32-bit rows: complete before another thread is told.
    if (stream) _mm_sfence();
#endif
}

RowSteps widestSteps() {
#if PIXCONV_X86
    static const RowSteps widest = [] {
        if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f"))
            return __builtin_cpu_supports("avx512vbmi") ? RowSteps::Avx512Vbmi : RowSteps::Avx512;
        return __builtin_cpu_supports("avx2") ? RowSteps::Avx2 : RowSteps::Single;
    }();
    return widest;
#else
    return RowSteps::Single;
#endif
}

namespace {
// Writing through the cache first reads each line of the image in, which
// costs a large image about twice the memory traffic; it is read back only
// when painted or saved, long after the cache has been refilled.
constexpr int64_t kStreamedBytes = 2 << 20;
}  // namespace

bool worthStreaming(int width, int height, const uint8_t* dst, int dstStride) {
    return int64_t{width} * 4 * height >= kStreamedBytes && reinterpret_cast<uintptr_t>(dst) % 64 == 0 &&
           dstStride % 64 == 0;
}

bool worthStreamingBitmap(int width, int height, const uint8_t* dst) {
    return int64_t{width} * 3 * height >= kStreamedBytes && reinterpret_cast<uintptr_t>(dst) % 16 == 0 &&
           width % 16 == 0;
}

void convertRows(const Picture420& p, const YuvFactors& f, int rowBegin, int rowEnd, uint8_t* dst, int dstStride,
                 RowSteps steps, bool stream) {
    stream = streamsWith(steps, stream);
    forRowPairs(p, rowBegin, rowEnd, dst, dstStride, [&](const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                                         const uint8_t* v, uint8_t* d0, uint8_t* d1) {
        int x = 0;
#if PIXCONV_X86
        if (steps == RowSteps::Avx512 || steps == RowSteps::Avx512Vbmi) {
            const int n = p.width / 64;
            if (stream)
                rowsAvx512<true>(y0, y1, u, v, d0, d1, x, n, f);
            else
                rowsAvx512<false>(y0, y1, u, v, d0, d1, x, n, f);
            x += 64 * n;
        }
        if (steps != RowSteps::Single) {
            const int n = (p.width - x) / 32;
            if (stream)
                rowsAvx2<true>(y0, y1, u, v, d0, d1, x, n, f);
            else
                rowsAvx2<false>(y0, y1, u, v, d0, d1, x, n, f);
            x += 32 * n;
        }
#else
        (void)steps;
#endif
        rowsSingle(y0, y1, u, v, d0, d1, x, p.width, f);
    });
#if PIXCONV_X86
    // Streaming stores are not ordered with the ones that follow: the image
    // must be complete before another thread is told it is ready.
    if (stream) _mm_sfence();
#endif
}

}  // namespace pixconv::detail
