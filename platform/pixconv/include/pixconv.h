// Conversion of decoded 8-bit 4:2:0 pictures into 32-bit images of any size,
// in one pass from the decoder's planes.
//
// The 32-bit layout is that of a little-endian 0xFFRRGGBB word per pixel
// (bytes blue, green, red, 255), rows top first: the layout of an RGB32
// screen image. A picture shown smaller than it is is first averaged down in
// whole steps in its own planes (a box of k x k samples), so that shrinking
// costs one read of the picture and no aliasing. Same-size conversions run
// in our own AVX-512 or AVX2 rows where the processor has them (large images
// written around the cache), else in libswscale; large ones are split into
// bands on a small shared worker pool, unless the caller asks to convert
// on its own thread alone.
//
// One converter belongs to one stream and is used by one thread at a time;
// different converters are independent.
#pragma once

#include <cstdint>
#include <memory>

namespace pixconv {

// Colour matrices of the decoded picture.
enum class Matrix { BT601, BT709, FCC, SMPTE240M, BT2020 };

struct Picture420 {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int uvStride = 0;
    int width = 0;
    int height = 0;
    bool fullRange = false;
    Matrix matrix = Matrix::BT601;
};

// The converter writes whole blocks of pixels: up to this many bytes after
// the last pixel of a row may be overwritten, so every row of a destination
// needs that much room behind its pixels.
inline constexpr int kRowSlack = 64;

// The smallest row distance, rounded to 64 bytes, of a destination width.
constexpr int rgb32Stride(int width) { return (width * 4 + kRowSlack + 63) / 64 * 64; }

class Rgb32Converter {
public:
    // Fastest: the widest rows this processor runs. Swscale: libswscale for
    // every size, as on a processor without AVX2 (for comparison and tests).
    enum class Path { Fastest, Swscale };

    // Pool: large pictures in bands, on shared workers beside the caller.
    // None: on the calling thread alone, for a caller that converts beside a
    // decode, whose cores and memory bandwidth the workers would take.
    enum class Helpers { Pool, None };

    explicit Rgb32Converter(Path path = Path::Fastest);
    ~Rgb32Converter();
    Rgb32Converter(const Rgb32Converter&) = delete;
    Rgb32Converter& operator=(const Rgb32Converter&) = delete;

    // Converts src, scaled to dstWidth x dstHeight, into dst: dstHeight rows
    // dstStride bytes apart, dstStride >= dstWidth * 4 + kRowSlack. False
    // (dst then undefined) for a null pointer, a size <= 0, a stride too
    // small, or when memory runs out.
    bool convert(const Picture420& src, uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                 Helpers helpers = Helpers::Pool);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Averages src down by k (2 to 257) in both directions into the planes at y,
// u and v, of width x height (even, at most src's / k). Exposed for tests.
void boxReduce(const Picture420& src, int k, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride, int width,
               int height);

}  // namespace pixconv
