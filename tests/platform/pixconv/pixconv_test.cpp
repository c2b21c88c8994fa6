// The 32-bit conversion against the independent reference conversion of the
// test media, at the picture's own size and smaller.
#include "bgr24.h"
#include "live_threads.h"
#include "pixconv.h"
#include "slice_pool.h"
#include "test_streams.h"
#include "yuv_rows.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

using pixconv::Picture420;
using pixconv::Rgb32Converter;

namespace {

// Planes as a decoder hands them out: rows padded, room behind the last one.
struct Planes {
    int width = 0, height = 0, yStride = 0, uvStride = 0;
    std::vector<uint8_t> y, u, v;
    Planes(const testmedia::Picture& p) : width(p.width), height(p.height) {
        yStride = (width + 63) / 64 * 64 + 64;
        uvStride = (p.chromaWidth + 63) / 64 * 64 + 64;
        y.assign(static_cast<size_t>(yStride) * (height + 1), 0);
        u.assign(static_cast<size_t>(uvStride) * (p.chromaHeight + 1), 0);
        v = u;
        for (int r = 0; r < height; ++r) std::memcpy(&y[size_t(r) * yStride], &p.y[size_t(r) * width], size_t(width));
        for (int r = 0; r < p.chromaHeight; ++r) {
            std::memcpy(&u[size_t(r) * uvStride], &p.u[size_t(r) * p.chromaWidth], size_t(p.chromaWidth));
            std::memcpy(&v[size_t(r) * uvStride], &p.v[size_t(r) * p.chromaWidth], size_t(p.chromaWidth));
        }
    }
    Picture420 view(bool fullRange = false, pixconv::Matrix m = pixconv::Matrix::BT601) const {
        Picture420 p;
        p.y = y.data(), p.u = u.data(), p.v = v.data();
        p.yStride = yStride, p.uvStride = uvStride;
        p.width = width, p.height = height;
        p.fullRange = fullRange;
        p.matrix = m;
        return p;
    }
};

testmedia::Picture TestPicture(int w, int h, int frame = 3) {
    testmedia::Picture p;
    p.width = w, p.height = h;
    p.chromaWidth = (w + 1) / 2, p.chromaHeight = (h + 1) / 2;
    p.y.resize(size_t(w) * h);
    p.u.resize(size_t(p.chromaWidth) * p.chromaHeight);
    p.v.resize(p.u.size());
    testmedia::drawTestPicture(frame, w, h, p.y.data(), p.u.data(), p.v.data());
    return p;
}

// A converted image with a guard area behind its last row. Its rows start on
// 64-byte boundaries, as the sink's images do, so that large ones take the
// converter's streaming stores.
struct Image {
    int width, height, stride;
    std::vector<uint8_t> bytes;
    size_t offset = 0;  // of the first row in bytes
    static constexpr size_t kGuard = 256;
    Image(int w, int h) : width(w), height(h), stride(pixconv::rgb32Stride(w)) {
        bytes.assign(size_t(stride) * h + kGuard + 64, 0x5A);
        offset = (64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64) % 64;
    }
    uint8_t* data() { return bytes.data() + offset; }
    const uint8_t* pixel(int x, int y) const { return &bytes[offset + size_t(y) * stride + size_t(x) * 4]; }
    bool guardIntact() const {
        const auto end = bytes.begin() + static_cast<ptrdiff_t>(offset + size_t(stride) * height + kGuard);
        return std::all_of(end - kGuard, end, [](uint8_t b) { return b == 0x5A; });
    }
    bool opaque() const {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (pixel(x, y)[3] != 255) return false;
        return true;
    }
};

bool SamePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.pixel(0, y), b.pixel(0, y), size_t(a.width) * 4) != 0) return false;
    return true;
}

// Largest difference of any channel between the image and the top-down
// red-green-blue reference of the same size.
int MaxDifference(const Image& img, const std::vector<uint8_t>& rgb) {
    int worst = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.pixel(x, y);
            const uint8_t* r = &rgb[(size_t(y) * img.width + x) * 3];
            worst = std::max({worst, std::abs(p[2] - r[0]), std::abs(p[1] - r[1]), std::abs(p[0] - r[2])});
        }
    return worst;
}

// The reference shrunk by averaging, for each target pixel, the source
// pixels whose centres fall in its area.
std::vector<uint8_t> Shrink(const std::vector<uint8_t>& rgb, int w, int h, int dw, int dh) {
    std::vector<uint8_t> out(size_t(dw) * dh * 3);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const int x0 = x * w / dw, x1 = std::max(x0 + 1, (x + 1) * w / dw);
            const int y0 = y * h / dh, y1 = std::max(y0 + 1, (y + 1) * h / dh);
            for (int ch = 0; ch < 3; ++ch) {
                long sum = 0;
                for (int yy = y0; yy < y1; ++yy)
                    for (int xx = x0; xx < x1; ++xx) sum += rgb[(size_t(yy) * w + xx) * 3 + ch];
                out[(size_t(y) * dw + x) * 3 + ch] = uint8_t(sum / ((x1 - x0) * (y1 - y0)));
            }
        }
    return out;
}

// Mean absolute difference over all channels against a reference of the
// image's size.
double MeanDifference(const Image& img, const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.pixel(x, y);
            const uint8_t* r = &rgb[(size_t(y) * img.width + x) * 3];
            sum += std::abs(p[2] - r[0]) + std::abs(p[1] - r[1]) + std::abs(p[0] - r[2]);
        }
    return sum / (3.0 * img.width * img.height);
}

struct SameSizeCase {
    int width, height;
    bool fullRange;
    testmedia::Matrix matrix;
};

}  // namespace

class SameSize : public ::testing::TestWithParam<std::tuple<SameSizeCase, Rgb32Converter::Path>> {};

// Odd widths end inside a block, and widths that are no multiple of 64 or 32
// leave a rest to the narrower steps; on the libswscale path 1280 x 720 and
// 1920 x 1080 are split into bands, with 721 rows leaving an odd band at the
// bottom.
TEST_P(SameSize, MatchesTheReferenceEverywhereAndStaysInItsRows) {
    const auto [c, path] = GetParam();
    auto pic = TestPicture(c.width, c.height);
    pic.fullRange = c.fullRange;
    pic.matrix = c.matrix;
    const Planes planes(pic);
    Image img(c.width, c.height);
    Rgb32Converter conv(path);
    ASSERT_TRUE(conv.convert(planes.view(c.fullRange, c.matrix == testmedia::Matrix::BT709 ? pixconv::Matrix::BT709
                                                                                          : pixconv::Matrix::BT601),
                             img.data(), img.stride, c.width, c.height));
    EXPECT_TRUE(img.guardIntact());
    EXPECT_TRUE(img.opaque());
    EXPECT_LE(MaxDifference(img, testmedia::toRgb24(pic, false)), 8);
    // On the caller's thread alone, in one band: the same bytes.
    Image alone(c.width, c.height);
    ASSERT_TRUE(conv.convert(planes.view(c.fullRange, c.matrix == testmedia::Matrix::BT709 ? pixconv::Matrix::BT709
                                                                                           : pixconv::Matrix::BT601),
                             alone.data(), alone.stride, c.width, c.height, Rgb32Converter::Helpers::None));
    EXPECT_TRUE(alone.guardIntact());
    EXPECT_TRUE(SamePixels(alone, img));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SameSize,
                         ::testing::Combine(::testing::Values(SameSizeCase{320, 240, false, testmedia::Matrix::BT601},
                                                              SameSizeCase{97, 61, false, testmedia::Matrix::BT601},
                                                              SameSizeCase{2, 2, false, testmedia::Matrix::BT601},
                                                              SameSizeCase{1281, 721, false, testmedia::Matrix::BT601},
                                                              SameSizeCase{1920, 1080, true, testmedia::Matrix::BT709},
                                                              SameSizeCase{1280, 720, false, testmedia::Matrix::BT709}),
                                            ::testing::Values(Rgb32Converter::Path::Fastest,
                                                              Rgb32Converter::Path::Swscale)));

namespace {

// Planes of hostile samples: the extremes, their neighbours and noise.
struct NoisePlanes {
    int width, height, yStride, uvStride;
    std::vector<uint8_t> y, u, v;
    NoisePlanes(int w, int h, uint32_t seed) : width(w), height(h), yStride(w + 7), uvStride((w + 1) / 2 + 5) {
        std::mt19937 rng(seed);
        auto sample = [&] {
            static constexpr uint8_t kEdges[] = {0, 1, 15, 16, 17, 127, 128, 129, 234, 235, 236, 239, 240, 254, 255};
            const uint32_t r = rng();
            return r % 3 ? kEdges[(r >> 8) % sizeof kEdges] : static_cast<uint8_t>(r >> 16);
        };
        y.resize(size_t(yStride) * h);
        u.resize(size_t(uvStride) * ((h + 1) / 2));
        v.resize(u.size());
        for (auto& b : y) b = sample();
        for (auto& b : u) b = sample();
        for (auto& b : v) b = sample();
    }
    Picture420 view() const {
        Picture420 p;
        p.y = y.data(), p.u = u.data(), p.v = v.data();
        p.yStride = yStride, p.uvStride = uvStride;
        p.width = width, p.height = height;
        return p;
    }
};

// Every set of wide steps this processor runs, widest first.
std::vector<pixconv::detail::RowSteps> WideStepsHere() {
    using pixconv::detail::RowSteps;
    std::vector<RowSteps> wide;
    for (const RowSteps steps : {RowSteps::Avx512Vbmi, RowSteps::Avx512, RowSteps::Avx2})
        if (static_cast<int>(steps) <= static_cast<int>(pixconv::detail::widestSteps())) wide.push_back(steps);
    return wide;
}

}  // namespace

// The AVX-512 and AVX2 steps give every pixel the one-pixel arithmetic's
// value, whatever rest of a row the narrower steps finish, for every matrix
// and range; and nothing lands behind a row's last pixel.
TEST(Rgb32Rows, WideStepsGiveThePixelsOfTheSingleSteps) {
    using pixconv::detail::RowSteps;
    const std::vector<RowSteps> wide = WideStepsHere();
    if (wide.empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512";
    struct Colours {
        int matrix;
        bool fullRange;
    };
    uint32_t seed = 1;
    for (const Colours colours : {Colours{SWS_CS_ITU601, false}, Colours{SWS_CS_ITU709, true},
                                  Colours{SWS_CS_BT2020, false}, Colours{SWS_CS_FCC, true}}) {
        const auto f = pixconv::detail::factorsFor(sws_getCoefficients(colours.matrix), colours.fullRange);
        for (const int width : {1, 31, 32, 33, 63, 64, 65, 97, 128, 161, 1920}) {
            for (const int height : {1, 2, 5}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " matrix " << colours.matrix
                                                << (colours.fullRange ? " full" : " limited"));
                const NoisePlanes planes(width, height, seed++);
                const int stride = width * 4 + 64;
                std::vector<uint8_t> single(size_t(stride) * height, 0x5A);
                pixconv::detail::convertRows(planes.view(), f, 0, height, single.data(), stride, RowSteps::Single);
                for (const RowSteps steps : wide) {
                    std::vector<uint8_t> out(single.size(), 0x5A);
                    pixconv::detail::convertRows(planes.view(), f, 0, height, out.data(), stride, steps);
                    EXPECT_EQ(out, single) << "steps " << static_cast<int>(steps);
                    // Written around the cache into aligned rows: the same
                    // pixels, and still nothing behind them.
                    Image streamed(width, height);
                    pixconv::detail::convertRows(planes.view(), f, 0, height, streamed.data(), streamed.stride, steps,
                                                 true);
                    for (int r = 0; r < height; ++r) {
                        const uint8_t* got = streamed.pixel(0, r);
                        EXPECT_TRUE(std::equal(got, got + width * 4, &single[size_t(r) * stride]))
                            << "streamed, steps " << static_cast<int>(steps) << ", row " << r;
                        EXPECT_TRUE(std::all_of(got + width * 4, got + streamed.stride, [](uint8_t b) { return b == 0x5A; }))
                            << "streamed, steps " << static_cast<int>(steps) << ", row " << r;
                    }
                    EXPECT_TRUE(streamed.guardIntact());
                }
            }
        }
    }
}

// The fixed-point arithmetic against the exact matrix: every luma value with
// every chroma pair lands within one step of the rounded exact colour.
TEST(Rgb32Rows, EveryColourWithinOneStepOfTheExactMatrix) {
    for (const bool fullRange : {false, true}) {
        const int* table = sws_getCoefficients(SWS_CS_ITU601);
        const auto f = pixconv::detail::factorsFor(table, fullRange);
        // 256 luma values across, one chroma pair per row pair.
        constexpr int kWidth = 256, kHeight = 2 * 256;
        std::vector<uint8_t> y(size_t(kWidth) * kHeight), u(size_t(kWidth / 2) * kHeight / 2), v(u.size());
        int worst = 0;
        for (const int uOffset : {0, 1}) {
            for (int r = 0; r < kHeight; ++r)
                for (int x = 0; x < kWidth; ++x) y[size_t(r) * kWidth + x] = uint8_t(x);
            for (int r = 0; r < kHeight / 2; ++r)
                for (int x = 0; x < kWidth / 2; ++x) {
                    u[size_t(r) * kWidth / 2 + x] = uint8_t(2 * x + uOffset);
                    v[size_t(r) * kWidth / 2 + x] = uint8_t(r);
                }
            Picture420 p;
            p.y = y.data(), p.u = u.data(), p.v = v.data();
            p.yStride = kWidth, p.uvStride = kWidth / 2;
            p.width = kWidth, p.height = kHeight;
            const int stride = kWidth * 4;
            std::vector<uint8_t> out(size_t(stride) * kHeight);
            pixconv::detail::convertRows(p, f, 0, kHeight, out.data(), stride, pixconv::detail::widestSteps());
            const double chroma = fullRange ? 224.0 / 255.0 : 1.0, luma = fullRange ? 1.0 : 255.0 / 219.0;
            const double offset = fullRange ? 0 : 16;
            for (int r = 0; r < kHeight; ++r)
                for (int x = 0; x < kWidth; ++x) {
                    const double yy = (y[size_t(r) * kWidth + x] - offset) * luma;
                    const double cu = u[size_t(r / 2) * kWidth / 2 + x / 2] - 128.0;
                    const double cv = v[size_t(r / 2) * kWidth / 2 + x / 2] - 128.0;
                    const double exact[3] = {yy + table[1] / 65536.0 * chroma * cu,
                                             yy - (table[2] * cu + table[3] * cv) / 65536.0 * chroma,
                                             yy + table[0] / 65536.0 * chroma * cv};
                    for (int c = 0; c < 3; ++c) {
                        const int want = std::clamp(int(std::lround(exact[c])), 0, 255);
                        worst = std::max(worst, std::abs(out[size_t(r) * stride + 4 * x + c] - want));
                    }
                    ASSERT_EQ(out[size_t(r) * stride + 4 * x + 3], 255);
                }
        }
        EXPECT_LE(worst, 1) << (fullRange ? "full range" : "limited range");
    }
}

TEST(Rgb32Conversion, SmallerTargetsShowTheWholePictureAveraged) {
    struct Case {
        int srcW, srcH, dstW, dstH;
    };
    for (const Case c : {Case{1280, 720, 96, 54}, Case{320, 240, 160, 120}, Case{320, 240, 100, 70},
                         Case{640, 480, 639, 479}, Case{1920, 1080, 1366, 768}}) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
        const auto pic = TestPicture(c.srcW, c.srcH);
        const Planes planes(pic);
        Image img(c.dstW, c.dstH);
        Rgb32Converter conv;
        ASSERT_TRUE(conv.convert(planes.view(), img.data(), img.stride, c.dstW, c.dstH));
        EXPECT_TRUE(img.guardIntact());
        EXPECT_TRUE(img.opaque());
        const auto ref = Shrink(testmedia::toRgb24(pic, false), c.srcW, c.srcH, c.dstW, c.dstH);
        EXPECT_LE(MeanDifference(img, ref), 4.0);
    }
}

TEST(Rgb32Conversion, FineDetailAveragesOutInsteadOfAliasing) {
    // One-pixel luma stripes: a sampling shrink shows black or white bars,
    // an averaging one grey.
    auto pic = TestPicture(1280, 720);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) pic.y[size_t(y) * pic.width + x] = (x + y) % 2 ? 235 : 16;
    std::fill(pic.u.begin(), pic.u.end(), 128);
    std::fill(pic.v.begin(), pic.v.end(), 128);
    const Planes planes(pic);
    Image img(96, 54);
    Rgb32Converter conv;
    ASSERT_TRUE(conv.convert(planes.view(), img.data(), img.stride, 96, 54));
    int lo = 255, hi = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) lo = std::min<int>(lo, img.pixel(x, y)[1]), hi = std::max<int>(hi, img.pixel(x, y)[1]);
    EXPECT_GE(lo, 110);
    EXPECT_LE(hi, 145);
}

TEST(Rgb32Conversion, ConvertsAgainAfterASizeChangeAndRefusesBadArguments) {
    Rgb32Converter conv;
    const Planes big(TestPicture(640, 480)), small(TestPicture(320, 240, 9));
    Image a(640, 480), b(320, 240);
    ASSERT_TRUE(conv.convert(big.view(), a.data(), a.stride, 640, 480));
    ASSERT_TRUE(conv.convert(small.view(), b.data(), b.stride, 320, 240));
    EXPECT_LE(MaxDifference(b, testmedia::toRgb24(TestPicture(320, 240, 9), false)), 6);

    Picture420 p = small.view();
    EXPECT_FALSE(conv.convert(p, b.data(), 320 * 4 + pixconv::kRowSlack - 1, 320, 240));  // no room for the slack
    EXPECT_FALSE(conv.convert(p, nullptr, b.stride, 320, 240));
    EXPECT_FALSE(conv.convert(p, b.data(), b.stride, 0, 240));
    p.v = nullptr;
    EXPECT_FALSE(conv.convert(p, b.data(), b.stride, 320, 240));
    p = small.view();
    p.yStride = 100;  // shorter than a row
    EXPECT_FALSE(conv.convert(p, b.data(), b.stride, 320, 240));
}

namespace {

// The bitmap one libswscale conversion of the whole picture gives, with
// the colour details the decoders set: into a padded image, its rows then
// copied bottom first.
std::vector<uint8_t> OneSwscaleBitmap(const Picture420& p, int flags, int swsMatrix) {
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height, AV_PIX_FMT_BGR24,
                                     flags, nullptr, nullptr, nullptr);
    if (!sws) return {};
    const int* coefficients = sws_getCoefficients(swsMatrix);
    sws_setColorspaceDetails(sws, coefficients, p.fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    const int stride = (p.width + 64) * 3;
    std::vector<uint8_t> padded(size_t(stride) * (p.height + 1));
    const uint8_t* const src[4] = {p.y, p.u, p.v, nullptr};
    const int srcStride[4] = {p.yStride, p.uvStride, p.uvStride, 0};
    uint8_t* const dst[4] = {padded.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {stride, 0, 0, 0};
    const int rows = sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
    sws_freeContext(sws);
    if (rows != p.height) return {};
    const size_t row = size_t(p.width) * 3;
    std::vector<uint8_t> bitmap(row * p.height);
    for (int r = 0; r < p.height; ++r)
        std::memcpy(&bitmap[row * (p.height - 1 - r)], &padded[size_t(stride) * r], row);
    return bitmap;
}

}  // namespace

// Both paths give the bytes of one libswscale conversion of the whole
// picture and write nothing behind the bitmap: our rows, and libswscale in
// bands (rows straight into the bitmap where a block's overshoot stays
// inside the band, widths that are no multiple of 16 through scratch rows);
// large pictures in bands on the pool, odd heights whole in libswscale,
// whose filter then decides the pixels. Both decoders' filters, hostile
// samples and odd strides.
TEST(Bgr24Conversion, BandsGiveTheBytesOfOneConversionOfTheWholePicture) {
    struct Case {
        int width, height;
        bool fullRange;
        pixconv::Matrix matrix;
        int swsMatrix;
    };
    constexpr size_t kGuard = 256;
    uint32_t seed = 100;
    for (const Case c : {Case{1920, 1080, false, pixconv::Matrix::BT601, SWS_CS_ITU601},
                         Case{1920, 1080, true, pixconv::Matrix::BT709, SWS_CS_ITU709},
                         Case{1280, 720, false, pixconv::Matrix::BT709, SWS_CS_ITU709},
                         Case{1282, 720, true, pixconv::Matrix::BT601, SWS_CS_ITU601},
                         Case{1296, 724, false, pixconv::Matrix::BT2020, SWS_CS_BT2020},
                         Case{1281, 721, false, pixconv::Matrix::BT601, SWS_CS_ITU601},
                         Case{320, 240, false, pixconv::Matrix::BT601, SWS_CS_ITU601},
                         Case{97, 61, true, pixconv::Matrix::BT601, SWS_CS_ITU601},
                         Case{16, 4, false, pixconv::Matrix::BT601, SWS_CS_ITU601},
                         Case{2, 2, false, pixconv::Matrix::BT601, SWS_CS_ITU601}}) {
        for (const int flags : {SWS_BILINEAR, SWS_FAST_BILINEAR}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.fullRange ? " full" : " limited")
                                            << " flags " << flags);
            const NoisePlanes planes(c.width, c.height, seed++);
            Picture420 p = planes.view();
            p.fullRange = c.fullRange;
            p.matrix = c.matrix;
            const std::vector<uint8_t> want = OneSwscaleBitmap(p, flags, c.swsMatrix);
            ASSERT_FALSE(want.empty());
            std::vector<uint8_t> got(want.size() + kGuard, 0x5A);
            for (const auto path : {pixconv::Bgr24Converter::Path::Fastest, pixconv::Bgr24Converter::Path::Swscale}) {
                pixconv::Bgr24Converter conv(path);
                // Twice: the second time with the bands' contexts and rows
                // reused.
                for (int pass = 0; pass < 2; ++pass) {
                    std::fill(got.begin(), got.end(), 0x5A);
                    ASSERT_TRUE(conv.convert(p, got.data(), flags));
                    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
                        << "path " << static_cast<int>(path) << ", pass " << pass;
                    EXPECT_TRUE(std::all_of(got.end() - kGuard, got.end(), [](uint8_t b) { return b == 0x5A; }));
                }
            }
        }
    }
    pixconv::Bgr24Converter conv;
    const NoisePlanes planes(32, 8, 1);
    std::vector<uint8_t> out(32 * 8 * 3);
    Picture420 p = planes.view();
    EXPECT_FALSE(conv.convert(p, nullptr, SWS_BILINEAR));
    p.yStride = 16;  // shorter than a row
    EXPECT_FALSE(conv.convert(p, out.data(), SWS_BILINEAR));
}

// Our bitmap rows repeat libswscale's x86 arithmetic (which the converter
// checks before it uses them): the one-pixel steps give its bytes for every
// matrix and range on hostile samples, and every wider set of steps gives
// the one-pixel steps' bytes whatever rest of a row is left, through the
// cache and around it, writing nothing behind a row, bottom-up as the bitmaps
// are written.
TEST(BitmapRows, RowsGiveLibswscalesBytesAndWideStepsTheSingleSteps) {
    using pixconv::detail::RowSteps;
    const std::vector<RowSteps> wide = WideStepsHere();
    if (wide.empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512: bitmaps come from libswscale";
    struct Colours {
        int swsMatrix;
        pixconv::Matrix matrix;
        bool fullRange;
    };
    uint32_t seed = 500;
    for (const Colours colours : {Colours{SWS_CS_ITU601, pixconv::Matrix::BT601, false},
                                  Colours{SWS_CS_ITU709, pixconv::Matrix::BT709, true},
                                  Colours{SWS_CS_BT2020, pixconv::Matrix::BT2020, false},
                                  Colours{SWS_CS_FCC, pixconv::Matrix::FCC, true},
                                  Colours{SWS_CS_SMPTE240M, pixconv::Matrix::SMPTE240M, false}}) {
        const auto f = pixconv::detail::swsFactorsFor(sws_getCoefficients(colours.swsMatrix), colours.fullRange);
        for (const int width : {1, 2, 31, 32, 33, 63, 64, 65, 97, 161, 1920}) {
            for (const int height : {2, 6}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " matrix " << colours.swsMatrix
                                                << (colours.fullRange ? " full" : " limited"));
                const NoisePlanes planes(width, height, seed++);
                Picture420 p = planes.view();
                p.fullRange = colours.fullRange;
                p.matrix = colours.matrix;
                const size_t row = size_t(width) * 3, stride = row + 48;
                auto convert = [&](RowSteps steps) {
                    std::vector<uint8_t> out(stride * height, 0x5A);
                    pixconv::detail::bitmapRows(p, f, 0, height, &out[stride * (height - 1)],
                                                -static_cast<ptrdiff_t>(stride), steps);
                    return out;
                };
                const std::vector<uint8_t> single = convert(RowSteps::Single);
                for (const RowSteps steps : wide) EXPECT_EQ(convert(steps), single) << "steps " << static_cast<int>(steps);
                // Written around the cache, into an aligned image: rows on a
                // line boundary, and rows only on a 16-byte one.
                if (width % 16 == 0) {
                    for (const size_t streamedStride : {(row + 63) / 64 * 64, (row + 63) / 64 * 64 + 16}) {
                        for (const RowSteps steps : wide) {
                            std::vector<uint8_t> bytes(streamedStride * height + 64, 0x5A);
                            uint8_t* image = bytes.data() + (64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64) % 64;
                            pixconv::detail::bitmapRows(p, f, 0, height, image + streamedStride * (height - 1),
                                                        -static_cast<ptrdiff_t>(streamedStride), steps, true);
                            for (int r = 0; r < height; ++r) {
                                const uint8_t* got = image + streamedStride * r;
                                EXPECT_TRUE(std::equal(got, got + row, &single[stride * r]))
                                    << "streamed, steps " << static_cast<int>(steps) << ", stride " << streamedStride
                                    << ", row " << r;
                                EXPECT_TRUE(std::all_of(got + row, got + streamedStride,
                                                        [](uint8_t b) { return b == 0x5A; }));
                            }
                        }
                    }
                }
                const std::vector<uint8_t> want = OneSwscaleBitmap(p, SWS_BILINEAR, colours.swsMatrix);
                ASSERT_EQ(want.size(), row * height);
                for (int r = 0; r < height; ++r) {
                    EXPECT_TRUE(std::equal(&want[row * r], &want[row * r] + row, &single[stride * r])) << "row " << r;
                    EXPECT_TRUE(std::all_of(&single[stride * r] + row, &single[stride * r] + stride,
                                            [](uint8_t b) { return b == 0x5A; }))
                        << "row " << r;
                }
            }
        }
    }
}

TEST(SlicePool, EveryBandRunsOnceWhileManyStreamsShareThePool) {
    pixconv::SlicePool pool(3);
    constexpr int kThreads = 6, kJobs = 300, kBands = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> streams;
    for (int t = 0; t < kThreads; ++t)
        streams.emplace_back([&] {
            for (int j = 0; j < kJobs; ++j) {
                std::array<std::atomic<int>, kBands> hits{};
                pool.run(kBands, [&](int i) { hits[size_t(i)].fetch_add(1); });
                for (auto& h : hits)
                    if (h.load() != 1) wrong.fetch_add(1);
            }
        });
    for (auto& t : streams) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The workers serve the converters that live: two streams share them, and
// they are gone once the last converter is, not only at process exit. Both
// paths split a large picture into bands; a small one starts no workers.
TEST(SlicePool, WorkersEndWithTheLastConverter) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: conversions run without workers";
    const Planes big(TestPicture(1920, 1080));
    Image out(1920, 1080);
    // The race checker starts a helper thread of its own with the process's
    // first thread; one started and joined here makes it part of "before".
    std::thread([] {}).join();
    const size_t before = test_threads::RunningThreads();
    {
        const Planes small(TestPicture(640, 480));
        Image smallOut(640, 480);
        for (const auto path : {Rgb32Converter::Path::Fastest, Rgb32Converter::Path::Swscale}) {
            Rgb32Converter conv(path);
            ASSERT_TRUE(conv.convert(small.view(), smallOut.data(), smallOut.stride, 640, 480));
            EXPECT_EQ(test_threads::RunningThreads(), before) << "a picture too small for bands started workers";
        }
    }
    {
        auto first = std::make_unique<Rgb32Converter>(Rgb32Converter::Path::Swscale);
        Rgb32Converter second(Rgb32Converter::Path::Fastest);
        ASSERT_TRUE(first->convert(big.view(), out.data(), out.stride, 1920, 1080));
        const size_t withWorkers = test_threads::RunningThreads();
        EXPECT_GT(withWorkers, before);
        ASSERT_TRUE(second.convert(big.view(), out.data(), out.stride, 1920, 1080));
        EXPECT_EQ(test_threads::RunningThreads(), withWorkers) << "the second stream starts no pool of its own";
        first.reset();
        ASSERT_TRUE(second.convert(big.view(), out.data(), out.stride, 1920, 1080));
        EXPECT_EQ(test_threads::RunningThreads(), withWorkers) << "the pool stays while a converter holds it";
    }
    EXPECT_EQ(test_threads::RunningThreads(), before);
    EXPECT_LE(MaxDifference(out, testmedia::toRgb24(TestPicture(1920, 1080), false)), 8);
}
