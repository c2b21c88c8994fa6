// Conversion of decoded 8-bit 4:2:0 pictures at their own size into bottom-up
// 24-bit bitmap images: packed rows of width * 3 bytes, bottom row first,
// bytes blue, green, red, pixel for pixel what one libswscale conversion of
// the whole picture gives. For every even height libswscale takes its direct
// converter, which treats each pair of rows on its own: there, where the
// processor has AVX2 (or AVX-512), our own rows repeat its x86 arithmetic
// (checked against it before they are used), and large pictures are split
// into bands on the shared slice pool. Odd heights go through libswscale whole.
//
// One converter belongs to one stream and is used by one thread at a time;
// different converters are independent.
#pragma once

#include "pixconv.h"

#include <cstdint>
#include <memory>

namespace pixconv {

class Bgr24Converter {
public:
    // Fastest: our own rows where they give libswscale's bytes. Swscale:
    // libswscale for every size, as on a processor without AVX2 (for tests).
    enum class Path { Fastest, Swscale };

    explicit Bgr24Converter(Path path = Path::Fastest);
    ~Bgr24Converter();
    Bgr24Converter(const Bgr24Converter&) = delete;
    Bgr24Converter& operator=(const Bgr24Converter&) = delete;

    // Converts src into rgb, which holds width * height * 3 bytes; nothing
    // is written outside them. swsFlags: libswscale's filter, which decides
    // the pixels of the pictures its direct converter does not take (odd
    // heights). False (rgb then undefined) for a null pointer, a size <= 0,
    // or when libswscale or memory fails.
    bool convert(const Picture420& src, uint8_t* rgb, int swsFlags);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace pixconv
