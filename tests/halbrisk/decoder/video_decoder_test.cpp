// The decoder pool of libhalbrisk.so, through its exported functions, against
// FFmpeg's own decoding of real MPEG-4 and H.264 streams.
#include "halbrisk/video_decoder.h"
#include "test_streams.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

using testmedia::Codec;

namespace {

// Silences FFmpeg's logging before any test runs, so the damaged streams below do not flood the
// output; the global static registers it during static initialisation.
struct Quiet : ::testing::Environment {
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const auto* const quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

// Owns one pool handle for a scope and frees it on destruction. err starts at -7 so a call that
// never writes it stays visible.
struct Slot {
    hFFDec handle = nullptr;
    int err = -7;
    explicit Slot(int codecId = FF_CODEC_ID_MPEG4, int width = 0, int height = 0)
        : handle(ffInitDecoderMP4(codecId, 0, &err, width, height)) {}
    ~Slot() { ffUninitDecoder(&handle); }
};

// Only H.264 maps to its own id; every other Codec value maps to the MPEG-4 id.
int interfaceId(Codec codec) { return codec == Codec::H264 ? FF_CODEC_ID_H264 : FF_CODEC_ID_MPEG4; }

testmedia::Stream makeStream(Codec codec, int width, int height, int frames, int gop = 10) {
    return testmedia::encodeTestStream(testmedia::streamOptions(codec, width, height, frames, gop));
}

// The caller's side of one frame: decode, then convert at the decoded size
// (or the size asked) into buffer.
struct Frame {
    tagFrameDecodeParam p{};
    std::vector<uint8_t> buffer;
    int decoded = 0;
    int rows = 0;

    // Decodes one packet and, only if a picture came out, converts it. A zero destination size
    // means the source size.
    Frame(hFFDec h, const std::vector<uint8_t>& data, int dstWidth = 0, int dstHeight = 0) {
        decoded = ffFrameDecode(h, data.data(), static_cast<int>(data.size()), &p);
        if (decoded <= 0 || !p.gotPicture) return;
        p.dstWidth = dstWidth ? dstWidth : p.srcWidth;
        p.dstHeight = dstHeight ? dstHeight : p.srcHeight;
        // A guard area behind the image shows any write past its end.
        const size_t size = static_cast<size_t>(p.dstWidth) * p.dstHeight * 3, guard = 256;
        buffer.assign(size + guard, 0x5A);
        p.buffer = buffer.data();
        // bufferSize covers only the image, so any write into the guard is an overrun past the
        // size the call was given.
        p.bufferSize = static_cast<int32_t>(size);
        rows = ffFrameScaling(h, decoded, &p);
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(size), buffer.end(),
                                [](uint8_t b) { return b == 0x5A; }))
            << "written past the image";
        // The guard is cut off after the check so comparisons see the image alone.
        buffer.resize(size);
    }
};

}  // namespace

TEST(VideoDecoderPool, SixteenSlotsThenRefusalThenReuse) {
    std::vector<hFFDec> handles;
    std::set<hFFDec> distinct;
    // Sixteen MPEG-4 decoders at 640 x 480 fill the pool; the refused seventeenth asks for H.264
    // through the other init call.
    for (int i = 0; i < 16; ++i) {
        int err = -7;
        handles.push_back(ffInitDecoderMP4(FF_CODEC_ID_MPEG4, 0, &err, 640, 480));
        ASSERT_NE(handles.back(), nullptr) << i;
        EXPECT_EQ(err, 0);
        distinct.insert(handles.back());
    }
    EXPECT_EQ(distinct.size(), 16u);
    int err = 0;
    EXPECT_EQ(ffInitDecoder(FF_CODEC_ID_H264, 0, &err), nullptr);
    EXPECT_EQ(err, FF_ERR_NO_DECODER_SLOT);

    hFFDec released = handles[5];
    ffUninitDecoder(&handles[5]);
    EXPECT_EQ(handles[5], nullptr);
    // The freed slot is reused for a different codec and returned as the same handle value.
    handles[5] = ffInitDecoder(FF_CODEC_ID_H264, 0, &err);
    EXPECT_EQ(handles[5], released);
    EXPECT_EQ(err, 0);
    for (auto& h : handles) ffUninitDecoder(&h);
}

TEST(VideoDecoderPool, UnknownCodecAndForeignHandlesTakeNoSlot) {
    // Unknown ids get the same error code as a full pool.
    for (int id : {0, 76, 78, 9999, -1}) {
        int err = 0;
        EXPECT_EQ(ffInitDecoder(id, 0, &err), nullptr) << id;
        EXPECT_EQ(err, FF_ERR_NO_DECODER_SLOT);
    }
    int local = 0;
    // A pointer to a local int is not a pool slot. Uninit only nulls the caller's variable, and
    // decode rejects it with -1.
    hFFDec foreign = reinterpret_cast<hFFDec>(&local);
    ffUninitDecoder(&foreign);
    EXPECT_EQ(foreign, nullptr);
    ffUninitDecoder(nullptr);
    tagFrameDecodeParam p{};
    const uint8_t byte = 0;
    EXPECT_EQ(ffFrameDecode(reinterpret_cast<hFFDec>(&local), &byte, 1, &p), -1);
    EXPECT_EQ(ffFrameDecode(nullptr, &byte, 1, &p), -1);
    EXPECT_EQ(ffFrameScaling(nullptr, 1, &p), 0);

    // All sixteen slots can still be taken, so none of the refusals above used one; the Slots free
    // them at scope end.
    std::vector<Slot> all(16);
    for (const auto& s : all) EXPECT_NE(s.handle, nullptr);
}

struct SizeCase {
    Codec codec;
    int width, height, frames;
};

class VideoDecoderPictures : public ::testing::TestWithParam<SizeCase> {};

// Every frame gives its picture, converted into the bottom-up blue-green-red
// layout at every size (wider than 1920 included), equal to FFmpeg's own.
TEST_P(VideoDecoderPictures, MatchFfmpegInTheBitmapLayout) {
    const SizeCase c = GetParam();
    // A group of 2 mixes key and non-key frames in even short streams.
    const auto stream = makeStream(c.codec, c.width, c.height, c.frames, 2);
    ASSERT_TRUE(stream.ok()) << stream.error;
    const auto ref = testmedia::decodeReference(stream);
    ASSERT_EQ(ref.size(), stream.packets.size());
    Slot slot(interfaceId(c.codec), c.width, c.height);
    ASSERT_NE(slot.handle, nullptr);
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        Frame f(slot.handle, stream.packets[i].data);
        // Each packet must be consumed whole and give a picture at once, with no frame held back.
        ASSERT_EQ(f.decoded, static_cast<int>(stream.packets[i].data.size())) << i;
        ASSERT_EQ(f.p.gotPicture, 1) << i;
        EXPECT_EQ(f.p.srcWidth, c.width);
        EXPECT_EQ(f.p.srcHeight, c.height);
        ASSERT_EQ(f.rows, c.height);
        // No row padding: 322 x 242 needs 233772 bytes with a 966-byte line.
        EXPECT_EQ(f.p.requiredSize, c.width * c.height * 3);
        EXPECT_EQ(f.p.lineSize, c.width * 3);
        EXPECT_EQ(f.p.bytesPerPixel, 3);
        EXPECT_GT(testmedia::psnr(f.buffer, testmedia::toRgb24(ref[i], true)), 45.0) << i;
    }
}

// The sizes include 322 x 242, which is not a multiple of 16, and 2560 x 1440, which is wider than
// 1920.
INSTANTIATE_TEST_SUITE_P(Sizes, VideoDecoderPictures,
                         ::testing::Values(SizeCase{Codec::MPEG4, 320, 240, 4}, SizeCase{Codec::MPEG4, 640, 480, 3},
                                           SizeCase{Codec::MPEG4, 1280, 720, 3}, SizeCase{Codec::MPEG4, 1920, 1080, 2},
                                           SizeCase{Codec::MPEG4, 2560, 1440, 2}, SizeCase{Codec::MPEG4, 322, 242, 3},
                                           SizeCase{Codec::H264, 320, 240, 4}, SizeCase{Codec::H264, 1920, 1080, 2}));

class VideoDecoder640 : public ::testing::Test {
protected:
    // Decodes only the first packet into p; each test then picks its target and calls the
    // conversion itself.
    void SetUp() override {
        stream = makeStream(Codec::MPEG4, 640, 480, 2);
        ASSERT_TRUE(stream.ok()) << stream.error;
        ref = testmedia::decodeReference(stream);
        ASSERT_EQ(ref.size(), 2u);
        ASSERT_NE(slot.handle, nullptr);
        decoded = ffFrameDecode(slot.handle, stream.packets[0].data.data(),
                                static_cast<int>(stream.packets[0].data.size()), &p);
        ASSERT_GT(decoded, 0);
        ASSERT_EQ(p.gotPicture, 1);
    }
    void target(int w, int h, size_t size) {
        p.dstWidth = w;
        p.dstHeight = h;
        // The 0xAB fill lets untouched() prove that a refused call wrote nothing.
        buffer.assign(size, 0xAB);
        p.buffer = buffer.data();
        p.bufferSize = static_cast<int32_t>(size);
    }
    bool untouched() const {
        return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAB; });
    }
    testmedia::Stream stream;
    std::vector<testmedia::Picture> ref;
    // Initialised as a member so the slot exists before SetUp decodes into it.
    Slot slot{FF_CODEC_ID_MPEG4, 640, 480};
    tagFrameDecodeParam p{};
    int decoded = 0;
    std::vector<uint8_t> buffer;
};

TEST_F(VideoDecoder640, ExactBufferGivesBottomUpBlueFirst) {
    // 640 x 480 x 3 = 921600 bytes, 1920 per line.
    target(640, 480, 921600);
    EXPECT_EQ(ffFrameScaling(slot.handle, decoded, &p), 480);
    EXPECT_EQ(p.requiredSize, 921600);
    EXPECT_EQ(p.lineSize, 1920);
    EXPECT_EQ(p.srcPixFmt, 0);  // planar 4:2:0 in FFmpeg's numbering
    const auto expected = testmedia::toRgb24(ref[0], true);
    // The first three bytes: blue, green, red of the bottom-left pixel.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(buffer[k], expected[k], 3) << k;
}

TEST_F(VideoDecoder640, RefusalsLeaveTheBufferUntouched) {
    // One byte short is refused with 0 rows, but requiredSize is still reported so the caller can
    // grow its buffer.
    target(640, 480, 921599);
    EXPECT_EQ(ffFrameScaling(slot.handle, decoded, &p), 0);
    EXPECT_EQ(p.requiredSize, 921600);
    EXPECT_TRUE(untouched());

    p.buffer = nullptr;
    p.bufferSize = 1 << 30;
    EXPECT_EQ(ffFrameScaling(slot.handle, decoded, &p), 0);

    target(640, 480, 921600);
    EXPECT_EQ(ffFrameScaling(slot.handle, 0, &p), 0);
    EXPECT_TRUE(untouched());

    // 1281 is one more than twice the 640 source width. The call returns -1 and clears gotPicture,
    // so even a valid repeat with this record returns 0.
    target(1281, 480, 1281 * 480 * 3);
    EXPECT_EQ(ffFrameScaling(slot.handle, decoded, &p), -1);
    EXPECT_EQ(p.gotPicture, 0);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(ffFrameScaling(slot.handle, decoded, &p), 0);  // gotPicture is now 0
}

TEST_F(VideoDecoder640, BufferShrunkBetweenFramesOfTheSameSizeIsChecked) {
    target(640, 480, 921600);
    ASSERT_EQ(ffFrameScaling(slot.handle, decoded, &p), 480);
    // requiredSize is checked again on every call, not trusted from the earlier success.
    p.bufferSize = 1000;
    EXPECT_EQ(ffFrameScaling(slot.handle, decoded, &p), 0);
    EXPECT_EQ(p.requiredSize, 921600);
}

TEST_F(VideoDecoder640, EmptyInputLeavesTheRecordAlone) {
    // Zero length or null data returns 0 without touching a single byte of the record.
    tagFrameDecodeParam before = p;
    EXPECT_EQ(ffFrameDecode(slot.handle, stream.packets[1].data.data(), 0, &p), 0);
    EXPECT_EQ(ffFrameDecode(slot.handle, nullptr, 10, &p), 0);
    EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

TEST_F(VideoDecoder640, ScalesDownAndUpToTwiceTheSize) {
    // Each output byte c of row r averages four source bytes: x is the same channel of source
    // pixel 2 * (c / 3). For example, c = 4 (green of pixel 1) gives x = 7, the green of pixel 2.
    // Rows 2r and 2r + 1 sit 1920 bytes apart, the +2 rounds, and the half image has 960 bytes per
    // row. The 28 dB bar is lower because the scaler's filter is not a plain box average.
    target(320, 240, 320 * 240 * 3);
    ASSERT_EQ(ffFrameScaling(slot.handle, decoded, &p), 240);
    // Against a 2 x 2 average of the full-size reference.
    const auto full = testmedia::toRgb24(ref[0], true);
    std::vector<uint8_t> half(buffer.size());
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 320 * 3; ++c) {
            const int x = (c / 3) * 2 * 3 + c % 3;
            const size_t a = static_cast<size_t>(2 * r) * 1920 + x, b = a + 1920;
            half[static_cast<size_t>(r) * 960 + c] =
                static_cast<uint8_t>((full[a] + full[a + 3] + full[b] + full[b + 3] + 2) / 4);
        }
    EXPECT_GT(testmedia::psnr(buffer, half), 28.0);

    target(1280, 960, 1280 * 960 * 3);
    // Exactly twice the source size is accepted, with 3840-byte lines.
    EXPECT_EQ(ffFrameScaling(slot.handle, decoded, &p), 960);
    EXPECT_EQ(p.lineSize, 3840);
}

TEST_F(VideoDecoder640, CaptureGivesTopDownRgbAndLeavesTheSlotAlone) {
    target(640, 480, 921600);
    ASSERT_EQ(ffFrameScaling(slot.handle, decoded, &p), 480);
    const std::vector<uint8_t> converted = buffer;

    CaptureFrameParam c{};
    std::vector<uint8_t> image(921600);
    c.buffer = image.data();
    // A 100-byte buffer is refused with the needed size reported. Width and height are then zeroed
    // so the successful call must fill them in.
    c.bufferSize = 100;
    EXPECT_EQ(ffCaptureOrgVideoFrame(slot.handle, &c), FF_CAPTURE_BUFFER_TOO_SMALL);
    EXPECT_EQ(c.requiredSize, 921600);
    c.width = c.height = 0;
    c.bufferSize = static_cast<int32_t>(image.size());
    ASSERT_EQ(ffCaptureOrgVideoFrame(slot.handle, &c), FF_CAPTURE_OK);
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.height, 480);
    EXPECT_GT(testmedia::psnr(image, testmedia::toRgb24(ref[0], false)), 45.0);

    target(640, 480, 921600);
    ASSERT_EQ(ffFrameScaling(slot.handle, decoded, &p), 480);
    // The repeated conversion matches the first byte for byte, so the capture left the decoder
    // state unchanged.
    EXPECT_EQ(buffer, converted);
    EXPECT_EQ(ffCaptureOrgVideoFrame(nullptr, &c), FF_CAPTURE_NO_DECODER);
}

TEST(VideoDecoderCapture, BeforeTheFirstPictureFails) {
    Slot slot;
    std::vector<uint8_t> image(320 * 240 * 3);
    CaptureFrameParam c{};
    c.buffer = image.data();
    c.bufferSize = static_cast<int32_t>(image.size());
    // With no picture decoded, zero width and height are reported first; once a size is given, the
    // missing picture is reported.
    EXPECT_EQ(ffCaptureOrgVideoFrame(slot.handle, &c), FF_CAPTURE_ZERO_SIZE);
    c.width = 320;
    c.height = 240;
    EXPECT_EQ(ffCaptureOrgVideoFrame(slot.handle, &c), FF_CAPTURE_NO_PICTURE);
}

struct DamageCase {
    Codec codec;
    testmedia::Damage damage;
    size_t frame;  // in a 12-frame stream with key frames at 0, 4 and 8
};

class VideoDecoderDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VideoDecoderDamage, NeverCrashesAndResynchronisesAtTheNextKeyFrame) {
    const DamageCase d = GetParam();
    auto stream = makeStream(d.codec, 320, 240, 12, 4);
    ASSERT_TRUE(stream.ok());
    const auto ref = testmedia::decodeReference(stream);
    ASSERT_EQ(ref.size(), 12u);
    testmedia::applyDamage(stream.packets, d.frame, d.damage);
    // The next key frame after the damage: frame 5 gives (5 / 4 + 1) * 4 = 8, and a damaged key
    // frame at 4 also gives 8.
    const size_t nextKey = (d.frame / 4 + 1) * 4;
    Slot slot(interfaceId(d.codec), 320, 240);
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        Frame f(slot.handle, stream.packets[i].data);
        // Before the next key frame, output is optional, but any picture that appears must keep
        // the stream's width.
        if (f.rows > 0) {
            EXPECT_EQ(f.p.srcWidth, 320);
        }
        if (i >= nextKey) {
            ASSERT_EQ(f.rows, 240) << "frame " << i;
            EXPECT_GT(testmedia::psnr(f.buffer, testmedia::toRgb24(ref[i], true)), 45.0) << "frame " << i;
        }
    }
}

using testmedia::Damage;
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoDecoderDamage,
    ::testing::Values(DamageCase{Codec::MPEG4, Damage::TruncatedFrame, 1}, DamageCase{Codec::MPEG4, Damage::FlippedBytes, 5},
                      DamageCase{Codec::MPEG4, Damage::Garbage, 2}, DamageCase{Codec::MPEG4, Damage::OneByte, 6},
                      DamageCase{Codec::MPEG4, Damage::StartInsideGroup, 1},
                      DamageCase{Codec::MPEG4, Damage::DamagedKeyFrame, 4},
                      DamageCase{Codec::H264, Damage::TruncatedFrame, 1}, DamageCase{Codec::H264, Damage::Garbage, 2},
                      DamageCase{Codec::H264, Damage::DamagedKeyFrame, 4}),
    [](const auto& info) {
        // Gives each case a readable name such as MPEG4_ followed by the damage name.
        return std::string(info.param.codec == Codec::H264 ? "H264_" : "MPEG4_") +
               testmedia::damageName(info.param.damage);
    });

TEST(VideoDecoderThreads, H264AndMpeg4AtOnce) {
    std::vector<testmedia::Stream> streams;
    for (Codec codec : {Codec::H264, Codec::MPEG4, Codec::H264, Codec::MPEG4}) {
        streams.push_back(makeStream(codec, 640, 480, 6, 3));
        ASSERT_TRUE(streams.back().ok());
    }
    std::vector<double> worst(streams.size(), 200.0);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < streams.size(); ++k) {
        // Each thread writes only its own worst[k], so no lock is needed. A missing slot, a
        // reference of the wrong length or any frame without 480 rows sets it to 0 and fails the
        // check after join.
        threads.emplace_back([&, k] {
            const auto ref = testmedia::decodeReference(streams[k]);
            for (int round = 0; round < 2; ++round) {
                // A fresh slot in each of two rounds exercises taking and freeing a slot while
                // other threads decode.
                Slot slot(interfaceId(streams[k].options.codec), 640, 480);
                if (!slot.handle || ref.size() != streams[k].packets.size()) {
                    worst[k] = 0;
                    return;
                }
                for (size_t i = 0; i < ref.size(); ++i) {
                    Frame f(slot.handle, streams[k].packets[i].data);
                    worst[k] = f.rows == 480 ? std::min(worst[k], testmedia::psnr(f.buffer, testmedia::toRgb24(ref[i], true)))
                                             : 0.0;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (size_t k = 0; k < streams.size(); ++k) EXPECT_GT(worst[k], 45.0) << "stream " << k;
}

// The screen image: the bitmap conversion's colours, top-down, in 32-bit
// words; smaller targets show the whole picture.
TEST_F(VideoDecoder640, ScreenImageMatchesTheBitmapTopDownAndRefusesWhatItCannotUse) {
    // Each row is 640 four-byte pixels plus the slack the call requires.
    const int stride = 640 * 4 + FF_RGB32_ROW_SLACK;
    std::vector<uint8_t> image(static_cast<size_t>(stride) * 480, 0);
    ASSERT_EQ(ffFrameScalingRGB32(slot.handle, decoded, image.data(), stride, 640, 480), 480);
    target(640, 480, 921600);
    ASSERT_EQ(ffFrameScaling(slot.handle, decoded, &p), 480);
    int worst = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* px = &image[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4];
            // Row y of the top-down image matches row 479 - y of the bottom-up bitmap, with
            // channels in the same order.
            const uint8_t* bmp = &buffer[(static_cast<size_t>(479 - y) * 640 + x) * 3];
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(px[c] - bmp[c]));
            // The fourth byte of every pixel must be fully opaque.
            ASSERT_EQ(px[3], 255);
        }
    EXPECT_LE(worst, 3);
    EXPECT_EQ(ffFrameScalingRGB32(slot.handle, decoded, image.data(), stride, 100, 75), 75);

    std::vector<uint8_t> untouched(image.size(), 0xAB);
    // Each call here is refused and must leave the buffer untouched: a stride one byte short, zero
    // decoded bytes, zero width, a null handle, and a width above twice the source, which alone
    // returns -1.
    EXPECT_EQ(ffFrameScalingRGB32(slot.handle, decoded, untouched.data(), stride - 1, 640, 480), 0);
    EXPECT_EQ(ffFrameScalingRGB32(slot.handle, 0, untouched.data(), stride, 640, 480), 0);
    EXPECT_EQ(ffFrameScalingRGB32(slot.handle, decoded, untouched.data(), stride, 0, 480), 0);
    EXPECT_EQ(ffFrameScalingRGB32(slot.handle, decoded, untouched.data(), stride, 1281, 480), -1);
    EXPECT_EQ(ffFrameScalingRGB32(nullptr, decoded, untouched.data(), stride, 640, 480), 0);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0xAB; }));
}
