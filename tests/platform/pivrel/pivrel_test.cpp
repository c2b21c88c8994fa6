// Pivrel against FFmpeg's own decoding of real H.264 streams made by libx264.
#include "pivrel.h"
#include "test_streams.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using testmedia::Matrix;

namespace {

// A gtest global environment: its SetUp runs once before the first test, so every decode in this
// file runs with FFmpeg's log silenced.
struct Quiet : ::testing::Environment {
    // Damaged input makes the decoder talk; the results are what counts.
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
// Registration runs during static initialisation, and gtest takes ownership of the environment;
// the pointer is kept only so the call has somewhere to go.
const auto* const quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

// Owns one handle for a test's lifetime. The destructor passes the handle's address, so the
// release can null it, and a handle that failed to create is released as null, which
// CreationAndArguments shows is tolerated.
struct Decoder {
    PIVREL_HANDLE obj;
    // The sizes are the largest picture the handle accepts; 1920 x 1080 by default covers every
    // stream in the parameterised cases, while PictureLargerThanTheMaximaIsRefused passes 320 x
    // 240 to provoke a refusal.
    explicit Decoder(uint32_t w = 1920, uint32_t h = 1080) : obj(apiH264CreateObj(w, h, ROTATION_NONE)) {}
    ~Decoder() { apiH264ReleaseObj(&obj); }
    // Returns the decoder's own code: 1 when a picture came out, 0 when the packet gave none yet,
    // and negative error codes such as PIVREL_ERR_ARGUMENT or PIVREL_ERR_TOO_LARGE.
    int decode(const std::vector<uint8_t>& data, OUT_FRAME& out) {
        return apiH264Decode(obj, data.data(), static_cast<int>(data.size()), &out);
    }
};

// The gop argument spaces the key frames: h264(320, 240, 12, 4) puts them at frames 0, 4 and 8,
// which PivrelDamage relies on.
testmedia::Stream h264(int w, int h, int frames, int gop = 10) {
    return testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, w, h, frames, gop));
}

// The converted image; nothing may be written past its width * height * 3
// bytes (checked on a guard area behind them).
std::vector<uint8_t> toRgb(const OUT_FRAME& out) {
    // Three bytes per pixel, so 320 x 240 gives 230400 bytes, followed by a 256-byte guard of
    // 0x5A.
    const size_t size = static_cast<size_t>(out.uWidth) * out.uHeight * 3, guard = 256;
    std::vector<uint8_t> rgb(size + guard, 0x5A);
    // An empty vector stands for a refused conversion; callers count it as such (the converter
    // thread) or reject it (the damage test).
    if (!YUV420toRGB24(out.pY, out.pU, out.pV, rgb.data(), out.uWidth, out.uHeight)) return {};
    // Any byte past the image that no longer holds 0x5A means the conversion overran its width *
    // height * 3 bytes.
    EXPECT_TRUE(std::all_of(rgb.begin() + static_cast<ptrdiff_t>(size), rgb.end(), [](uint8_t b) { return b == 0x5A; }))
        << "written past the image";
    // The guard is cut off so the result compares equal to reference images of exactly the
    // picture's size.
    rgb.resize(size);
    return rgb;
}

// Luma of the picture read through the stride the record gives.
std::vector<uint8_t> lumaOf(const OUT_FRAME& out) {
    // Row r is read at r * uYStride and written at r * uWidth, dropping the decoder's row padding
    // so the result equals the reference's packed luma byte for byte.
    std::vector<uint8_t> y(static_cast<size_t>(out.uWidth) * out.uHeight);
    for (uint32_t r = 0; r < out.uHeight; ++r)
        std::memcpy(y.data() + r * out.uWidth, out.pY + static_cast<size_t>(r) * out.uYStride, out.uWidth);
    return y;
}

// The record the API leaves when it has no picture: null planes and zero sizes and strides.
// Callers prime fields beforehand (uWidth = 7) so that this proves a failing call cleared them.
bool isZero(const OUT_FRAME& out) {
    return !out.pY && !out.pU && !out.pV && out.uWidth == 0 && out.uHeight == 0 && out.uYStride == 0 &&
           out.uUVStride == 0;
}

// Decodes every packet; each must give its own picture at once.
void expectOneInOneOut(const testmedia::Stream& stream, double minPsnr = 45.0) {
    ASSERT_TRUE(stream.ok()) << stream.error;
    std::string error;
    // FFmpeg's reference decoding must give exactly one picture per packet, the premise for
    // demanding a picture from every single decode below.
    const auto ref = testmedia::decodeReference(stream, &error);
    ASSERT_EQ(ref.size(), stream.packets.size()) << error;
    Decoder dec;
    ASSERT_NE(dec.obj, nullptr);
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        OUT_FRAME out{};
        // ASSERT rather than EXPECT: the remaining checks read the record's pointers, which are
        // only set when the result is 1.
        ASSERT_EQ(dec.decode(stream.packets[i].data, out), 1) << "frame " << i;
        ASSERT_EQ(out.uWidth, static_cast<uint32_t>(ref[i].width));
        ASSERT_EQ(out.uHeight, static_cast<uint32_t>(ref[i].height));
        // Strides may exceed the width but never fall short of it; for chroma, 322 pixels need at
        // least (322 + 1) / 2 = 161 bytes.
        EXPECT_GE(out.uYStride, out.uWidth);
        EXPECT_GE(out.uUVStride, (out.uWidth + 1) / 2);
        // Luma must match FFmpeg exactly; colour goes through two different RGB conversions, so it
        // is compared by PSNR only.
        EXPECT_EQ(lumaOf(out), ref[i].y) << "frame " << i;
        EXPECT_GT(testmedia::psnr(toRgb(out), testmedia::toRgb24(ref[i], true)), minPsnr) << "frame " << i;
    }
}

}  // namespace

// One encoded stream: its size, frame count, colour range, matrix, and the number of slices each
// picture is split into.
struct StreamCase {
    int width, height, frames;
    bool fullRange;
    Matrix matrix;
    int slices;
};

class PivrelStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PivrelStreams, EveryFrameGivesItsPictureMatchingFfmpeg) {
    const StreamCase c = GetParam();
    auto o = testmedia::streamOptions(testmedia::Codec::H264, c.width, c.height, c.frames, 3);
    o.fullRange = c.fullRange;
    o.matrix = c.matrix;
    o.slices = c.slices;
    expectOneInOneOut(testmedia::encodeTestStream(o));
}

// 322 x 242 is no multiple of 16 and has an odd chroma width of 161; the 4-slice cases test
// pictures made of several slices.
INSTANTIATE_TEST_SUITE_P(Sizes, PivrelStreams,
                         ::testing::Values(StreamCase{320, 240, 6, false, Matrix::BT601, 1},
                                           StreamCase{640, 480, 5, true, Matrix::BT709, 1},
                                           StreamCase{1280, 720, 4, false, Matrix::BT709, 4},
                                           StreamCase{1920, 1080, 3, true, Matrix::BT601, 1},
                                           StreamCase{1920, 1080, 3, false, Matrix::BT709, 4},
                                           StreamCase{322, 242, 4, false, Matrix::BT601, 1}));

TEST(Pivrel, CreationAndArguments) {
    // Zero for either maximum refuses creation with a null handle.
    EXPECT_EQ(apiH264CreateObj(0, 1080, ROTATION_NONE), nullptr);
    EXPECT_EQ(apiH264CreateObj(1920, 0, ROTATION_NONE), nullptr);
    Decoder dec;
    ASSERT_NE(dec.obj, nullptr);
    OUT_FRAME out{};
    out.uWidth = 7;
    const uint8_t byte = 0;
    // Null data, zero length, a null handle and a null output record are each refused with
    // PIVREL_ERR_ARGUMENT.
    EXPECT_EQ(apiH264Decode(dec.obj, nullptr, 10, &out), PIVREL_ERR_ARGUMENT);
    EXPECT_TRUE(isZero(out));
    EXPECT_EQ(apiH264Decode(dec.obj, &byte, 0, &out), PIVREL_ERR_ARGUMENT);
    EXPECT_EQ(apiH264Decode(nullptr, &byte, 1, &out), PIVREL_ERR_ARGUMENT);
    EXPECT_EQ(apiH264Decode(dec.obj, &byte, 1, nullptr), PIVREL_ERR_ARGUMENT);
    PIVREL_HANDLE none = nullptr;
    // Releasing a null handle, or through a null pointer, must simply return.
    apiH264ReleaseObj(&none);
    apiH264ReleaseObj(nullptr);
    PIVREL_HANDLE released = apiH264CreateObj(320, 240, ROTATION_NONE);
    apiH264ReleaseObj(&released);
    // Release nulls the caller's handle, which is what lets Decoder's destructor pass its handle's
    // address unconditionally.
    EXPECT_EQ(released, nullptr);
}

TEST(Pivrel, ParameterSetsAloneGiveNoPicture) {
    const auto stream = h264(320, 240, 2);
    ASSERT_TRUE(stream.ok()) << stream.error;
    std::vector<uint8_t> sets, rest;
    for (const auto& nal : testmedia::splitNalUnits(stream.packets[0].data)) {
        // nal[2] == 1 means the three-byte start code 00 00 01, otherwise the four-byte 00 00 00
        // 01; the header byte follows it, and its low five bits give the unit type, 7 and 8 being
        // H.264's sequence and picture parameter sets.
        const size_t header = nal[2] == 1 ? 3 : 4;
        const int type = nal[header] & 0x1F;
        auto& to = type == 7 || type == 8 ? sets : rest;
        to.insert(to.end(), nal.begin(), nal.end());
    }
    ASSERT_FALSE(sets.empty());
    Decoder dec;
    OUT_FRAME out{};
    // Parameter sets alone may return 0 or 1 but must leave the record empty; the following slices
    // then decode, proving the sets were kept.
    EXPECT_GE(dec.decode(sets, out), 0);
    EXPECT_TRUE(isZero(out));
    EXPECT_EQ(dec.decode(rest, out), 1);
    EXPECT_EQ(out.uWidth, 320u);
    EXPECT_EQ(out.uHeight, 240u);
}

TEST(Pivrel, PictureLargerThanTheMaximaIsRefused) {
    const auto large = h264(640, 480, 1), small = h264(320, 240, 1);
    ASSERT_TRUE(large.ok() && small.ok());
    Decoder dec(320, 240);
    OUT_FRAME out{};
    // A 640 x 480 picture against 320 x 240 maxima is refused, and the same decoder still decodes
    // the small stream's key frame afterwards.
    EXPECT_EQ(dec.decode(large.packets[0].data, out), PIVREL_ERR_TOO_LARGE);
    EXPECT_TRUE(isZero(out));
    EXPECT_EQ(dec.decode(small.packets[0].data, out), 1);
    EXPECT_EQ(out.uWidth, 320u);
}

TEST(Pivrel, Chroma422IsConvertedTo420) {
    auto o = testmedia::streamOptions(testmedia::Codec::H264, 320, 240, 3);
    o.chroma422 = true;
    const auto stream = testmedia::encodeTestStream(o);
    ASSERT_TRUE(stream.ok()) << stream.error;
    const auto ref = testmedia::decodeReference(stream);
    ASSERT_EQ(ref.size(), 3u);
    // A chroma height equal to the luma height confirms the reference really is 4:2:2.
    ASSERT_EQ(ref[0].chromaHeight, 240);
    Decoder dec;
    for (size_t i = 0; i < 3; ++i) {
        OUT_FRAME out{};
        ASSERT_EQ(dec.decode(stream.packets[i].data, out), 1);
        EXPECT_EQ(lumaOf(out), ref[i].y);
        // The test picture's chroma rows come in equal pairs, so 4:2:0 loses
        // next to nothing of it.
        EXPECT_GT(testmedia::psnr(toRgb(out), testmedia::toRgb24(ref[i], true)), 40.0);
    }
}

TEST(Pivrel, ConversionRefusesPlanesItDoesNotHandOut) {
    const auto stream = h264(320, 240, 2);
    ASSERT_TRUE(stream.ok());
    Decoder dec;
    OUT_FRAME first{}, second{};
    ASSERT_EQ(dec.decode(stream.packets[0].data, first), 1);
    std::vector<uint8_t> rgb(320 * 240 * 3, 0xAB);
    // 640 x 480 does not match the handed-out picture's size, so it is refused.
    EXPECT_EQ(YUV420toRGB24(first.pY, first.pU, first.pV, rgb.data(), 640, 480), 0);
    EXPECT_EQ(YUV420toRGB24(first.pY, first.pU, nullptr, rgb.data(), 320, 240), 0);
    std::vector<uint8_t> own(320 * 240 * 2);
    // 76800 is 320 * 240 and 96000 adds 160 * 120: well-formed 4:2:0 planes, but not ones the
    // decoder handed out, so they are refused too.
    EXPECT_EQ(YUV420toRGB24(own.data(), own.data() + 76800, own.data() + 96000, rgb.data(), 320, 240), 0);
    // Every refusal above left the destination untouched.
    EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](uint8_t b) { return b == 0xAB; }));
    ASSERT_EQ(dec.decode(stream.packets[1].data, second), 1);
    // A picture from the next decode converts normally.
    EXPECT_NE(YUV420toRGB24(second.pY, second.pU, second.pV, rgb.data(), 320, 240), 0);
}

// The decoded picture as the test media's pictures are, rows packed.
testmedia::Picture decodedPicture(const OUT_FRAME& out, bool fullRange, Matrix matrix) {
    testmedia::Picture p;
    p.width = static_cast<int>(out.uWidth), p.height = static_cast<int>(out.uHeight);
    // Chroma sizes round up: 322 x 241 gives 161 x 121.
    p.chromaWidth = (p.width + 1) / 2, p.chromaHeight = (p.height + 1) / 2;
    p.fullRange = fullRange, p.matrix = matrix;
    p.y = lumaOf(out);
    for (int r = 0; r < p.chromaHeight; ++r) {
        // Each chroma row starts at its uUVStride offset and only chromaWidth bytes of it are
        // kept.
        const size_t row = static_cast<size_t>(r) * out.uUVStride;
        p.u.insert(p.u.end(), out.pU + row, out.pU + row + p.chromaWidth);
        p.v.insert(p.v.end(), out.pV + row, out.pV + row + p.chromaWidth);
    }
    return p;
}

// The screen-image conversion gives the decoded picture's colours (range and
// matrix included) within one step of the exact matrix, top-down, at the
// picture's size and smaller; and the bitmap conversion's colours within the
// three steps that libswscale's fixed point strays from the exact matrix.
TEST(Pivrel, Rgb32ConversionMatchesTheBitmapConversion) {
    for (const bool full : {false, true}) {
        auto o = testmedia::streamOptions(testmedia::Codec::H264, 320, 240, 2, 2);
        o.fullRange = full;
        o.matrix = full ? Matrix::BT709 : Matrix::BT601;
        const auto stream = testmedia::encodeTestStream(o);
        ASSERT_TRUE(stream.ok()) << stream.error;
        Decoder dec;
        OUT_FRAME out{};
        ASSERT_EQ(dec.decode(stream.packets[0].data, out), 1);
        const auto bitmap = toRgb(out);
        ASSERT_FALSE(bitmap.empty());
        // The exact reference is computed from the decoded planes, not from the source, so
        // encoding loss does not count against the conversion.
        const auto exact = testmedia::toRgb24(decodedPicture(out, full, o.matrix), false);
        // Each destination row needs PIVREL_RGB32_ROW_SLACK bytes behind the pixels; one byte
        // fewer is refused in Rgb32ConversionRefusesWhatItCannotUse.
        const uint32_t stride = 320 * 4 + PIVREL_RGB32_ROW_SLACK;
        std::vector<uint8_t> image(size_t(stride) * 240, 0);
        ASSERT_NE(YUV420toRGB32(out.pY, out.pU, out.pV, 320, 240, image.data(), stride, 320, 240), 0);
        std::vector<uint8_t> alone(image.size(), 0);
        // The single-thread conversion must give exactly the same bytes as the default one.
        ASSERT_NE(YUV420toRGB32OneThread(out.pY, out.pU, out.pV, 320, 240, alone.data(), stride, 320, 240), 0);
        EXPECT_EQ(alone, image);
        int worstToBitmap = 0, worstToExact = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint8_t* p = &image[size_t(y) * stride + size_t(x) * 4];
                // Row y of the top-down image corresponds to row 239 - y of the bitmap; e.g. y = 0
                // is the bitmap's last row.
                const uint8_t* b = &bitmap[(size_t(239 - y) * 320 + x) * 3];  // bottom row first
                const uint8_t* e = &exact[(size_t(y) * 320 + x) * 3];         // red, green, blue
                for (int c = 0; c < 3; ++c) {
                    worstToBitmap = std::max(worstToBitmap, std::abs(p[c] - b[c]));
                    // The image and the bitmap both order pixels blue, green, red, so channel c is
                    // compared with the exact reference's 2 - c: blue at p[0] against e[2].
                    worstToExact = std::max(worstToExact, std::abs(p[c] - e[2 - c]));
                }
                EXPECT_EQ(p[3], 255);
            }
        EXPECT_LE(worstToExact, 1) << (full ? "full range" : "limited range");
        EXPECT_LE(worstToBitmap, 3) << (full ? "full range" : "limited range");
        std::vector<uint8_t> small(size_t(stride) * 120, 0);
        // A smaller target is accepted; only the return value is checked here.
        EXPECT_NE(YUV420toRGB32(out.pY, out.pU, out.pV, 320, 240, small.data(), stride, 160, 120), 0);
    }
}

TEST(Pivrel, Rgb32ConversionRefusesWhatItCannotUse) {
    const auto stream = h264(320, 240, 1);
    ASSERT_TRUE(stream.ok());
    Decoder dec;
    OUT_FRAME out{};
    ASSERT_EQ(dec.decode(stream.packets[0].data, out), 1);
    const uint32_t stride = 320 * 4 + PIVREL_RGB32_ROW_SLACK;
    std::vector<uint8_t> image(size_t(stride) * 240, 0xAB);
    // Each call breaks one thing: a stride one short of the slack, a zero target width, a source
    // size that is not the picture's, a null destination, and planes the decoder did not hand out.
    EXPECT_EQ(YUV420toRGB32(out.pY, out.pU, out.pV, 320, 240, image.data(), stride - 1, 320, 240), 0);
    EXPECT_EQ(YUV420toRGB32(out.pY, out.pU, out.pV, 320, 240, image.data(), stride, 0, 240), 0);
    EXPECT_EQ(YUV420toRGB32(out.pY, out.pU, out.pV, 640, 480, image.data(), stride, 320, 240), 0);
    EXPECT_EQ(YUV420toRGB32(out.pY, out.pU, out.pV, 320, 240, nullptr, stride, 320, 240), 0);
    std::vector<uint8_t> own(320 * 240 * 2);
    EXPECT_EQ(YUV420toRGB32(own.data(), own.data() + 76800, own.data() + 96000, 320, 240, image.data(), stride, 320,
                            240),
              0);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xAB; }));
    PIVREL_HANDLE released = dec.obj;
    OUT_FRAME kept = out;
    apiH264ReleaseObj(&released);
    // Cleared so the destructor does not release the handle a second time.
    dec.obj = nullptr;
    // Planes of a released decoder are refused, even though the record still points at them.
    EXPECT_EQ(YUV420toRGB32(kept.pY, kept.pU, kept.pV, 320, 240, image.data(), stride, 320, 240), 0);
}

TEST(Pivrel, BFramesComeOutWithoutDelayAndMatchFfmpegPictures) {
    auto o = testmedia::streamOptions(testmedia::Codec::H264, 320, 240, 12, 12);
    o.bFrames = true;
    const auto stream = testmedia::encodeTestStream(o);
    ASSERT_TRUE(stream.ok()) << stream.error;
    const auto ref = testmedia::decodeReference(stream);
    ASSERT_EQ(ref.size(), 12u);
    Decoder dec;
    int pictures = 0;
    for (const auto& packet : stream.packets) {
        OUT_FRAME out{};
        const int r = dec.decode(packet.data, out);
        ASSERT_GE(r, 0);
        // With B-frames a packet may give no picture yet; 0 is allowed, while errors are not.
        if (r == 0) continue;
        ++pictures;
        const auto rgb = toRgb(out);
        double best = 0;
        // Output order may differ from packet order, so each picture is scored against its
        // best-matching reference.
        for (const auto& picture : ref) best = std::max(best, testmedia::psnr(rgb, testmedia::toRgb24(picture, true)));
        EXPECT_GT(best, 45.0);
    }
    // The key frame at least comes out at once, and most others too.
    EXPECT_GE(pictures, 6);
}

struct DamageCase {
    testmedia::Damage damage;
    // Frame index of the damaged packet.
    size_t frame;  // in a 12-frame stream with key frames at 0, 4 and 8
};

class PivrelDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PivrelDamage, NeverCrashesAndResynchronisesAtTheNextKeyFrame) {
    auto stream = h264(320, 240, 12, 4);
    ASSERT_TRUE(stream.ok());
    const auto ref = testmedia::decodeReference(stream);
    ASSERT_EQ(ref.size(), 12u);
    const DamageCase d = GetParam();
    testmedia::applyDamage(stream.packets, d.frame, d.damage);
    // The first key frame after the damage: frame 1 gives 4, frames 5 and 6 give 8, and damage to
    // key frame 4 also gives 8.
    const size_t nextKey = (d.frame / 4 + 1) * 4;
    Decoder dec;
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        OUT_FRAME out{};
        const int r = dec.decode(stream.packets[i].data, out);
        // Damaged input must never give a picture that fails to convert, nor a half-filled record
        // alongside an error or no picture.
        if (r > 0) {
            EXPECT_FALSE(toRgb(out).empty());
        } else {
            EXPECT_TRUE(isZero(out));
        }
        // From the next key frame on, every packet must give its picture again, close to FFmpeg's.
        if (i >= nextKey) {
            ASSERT_EQ(r, 1) << "frame " << i;
            EXPECT_GT(testmedia::psnr(toRgb(out), testmedia::toRgb24(ref[i], true)), 45.0) << "frame " << i;
        }
    }
}

using testmedia::Damage;
INSTANTIATE_TEST_SUITE_P(Cases, PivrelDamage,
                         ::testing::Values(DamageCase{Damage::TruncatedFrame, 1}, DamageCase{Damage::FlippedBytes, 5},
                                           DamageCase{Damage::Garbage, 2}, DamageCase{Damage::OneByte, 6},
                                           DamageCase{Damage::StartInsideGroup, 1},
                                           DamageCase{Damage::DamagedKeyFrame, 4}),
                         [](const auto& info) { return std::string(testmedia::damageName(info.param.damage)); });

TEST(Pivrel, SeveralStreamsDecodeAtOnceInSeveralThreads) {
    std::vector<testmedia::Stream> streams;
    for (int k = 0; k < 4; ++k) {
        auto o = testmedia::streamOptions(testmedia::Codec::H264, 640, 480, 6, 3);
        // Streams differ in range and slice count (1 to 4), so the threads decode different kinds
        // of stream simultaneously.
        o.fullRange = k % 2 == 1;
        o.slices = 1 + k;
        streams.push_back(testmedia::encodeTestStream(o));
        ASSERT_TRUE(streams.back().ok());
    }
    std::vector<std::thread> threads;
    // Each thread writes only its own worst[k]; 200 stands for no loss, and a failed decode sets 0
    // so the final check fails.
    std::vector<double> worst(streams.size(), 200.0);
    for (size_t k = 0; k < streams.size(); ++k) {
        threads.emplace_back([&, k] {
            const auto ref = testmedia::decodeReference(streams[k]);
            Decoder dec;
            // Stops at the shorter of packets and references, so a short reference cannot index
            // past its end.
            for (size_t i = 0; i < streams[k].packets.size() && i < ref.size(); ++i) {
                OUT_FRAME out{};
                if (dec.decode(streams[k].packets[i].data, out) != 1) {
                    worst[k] = 0;
                    continue;
                }
                worst[k] = std::min(worst[k], testmedia::psnr(toRgb(out), testmedia::toRgb24(ref[i], true)));
            }
        });
    }
    for (auto& t : threads) t.join();
    for (size_t k = 0; k < streams.size(); ++k) EXPECT_GT(worst[k], 45.0) << "stream " << k;
}

// A picture stays put and convertible through the next decode, so that it
// can be converted while the next one decodes: both the decoder's own
// frames and the 4:2:0 copies of a 4:2:2 stream, which must not be
// overwritten meanwhile.
TEST(Pivrel, APictureConvertsWhileTheNextOneDecodes) {
    for (const bool chroma422 : {false, true}) {
        SCOPED_TRACE(chroma422 ? "4:2:2" : "4:2:0");
        auto o = testmedia::streamOptions(testmedia::Codec::H264, 320, 240, 12, 4);
        o.chroma422 = chroma422;
        const auto stream = testmedia::encodeTestStream(o);
        ASSERT_TRUE(stream.ok()) << stream.error;
        // Each picture converted at once, the way it always could be.
        std::vector<std::vector<uint8_t>> expected, expectedLuma;
        {
            // A separate decoder gives each picture converted right after its decode, before
            // anything else touches it.
            Decoder dec;
            for (const auto& p : stream.packets) {
                OUT_FRAME out{};
                ASSERT_EQ(dec.decode(p.data, out), 1);
                expected.push_back(toRgb(out));
                expectedLuma.push_back(lumaOf(out));
            }
        }
        Decoder dec;
        OUT_FRAME last{};
        ASSERT_EQ(dec.decode(stream.packets[0].data, last), 1);
        for (size_t i = 1; i < stream.packets.size(); ++i) {
            // A copy of the previous record, since the decode below overwrites last.
            const OUT_FRAME shown = last;
            // Converted over and over for as long as the next decode runs:
            // every one of them must find the picture.
            std::atomic<bool> decodeDone{false};
            int refused = 0, wrong = 0;
            // do-while converts at least once even if the decode finishes first; refused and wrong
            // are written only here and read after the join.
            std::thread converter([&] {
                do {
                    const auto rgb = toRgb(shown);
                    refused += rgb.empty();
                    wrong += !rgb.empty() && rgb != expected[i - 1];
                } while (!decodeDone);
            });
            const int decoded = dec.decode(stream.packets[i].data, last);
            // The flag ends the converter's loop; the join below must come before the counts are
            // read.
            decodeDone = true;
            converter.join();
            ASSERT_EQ(decoded, 1);
            EXPECT_EQ(refused, 0) << "picture " << i - 1 << " refused during the next decode";
            EXPECT_EQ(wrong, 0) << "picture " << i - 1 << " converted wrong during the next decode";
            // Once the next decode has finished, the previous picture still converts to the same
            // bytes and its luma is unchanged.
            EXPECT_EQ(toRgb(shown), expected[i - 1]) << "picture " << i - 1 << " after the next decode";
            EXPECT_EQ(lumaOf(shown), expectedLuma[i - 1]) << "picture " << i - 1 << " changed";
        }
    }
}
