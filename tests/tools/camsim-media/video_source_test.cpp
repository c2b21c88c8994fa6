// The simulator's video decoded with plain libavcodec: right size, key
// frames where a receiver needs them (with their parameter sets), the frame
// information as the receivers read it, and a picture that moves and shows
// its frame counter.
#include "camsim_media/test_picture.h"
#include "camsim_media/video_source.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace camsim_media;

namespace {

// A decoded picture reduced to its luma plane, with rows packed without padding.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;  // stride = width
};

// One libavcodec decoder, fed one frame at a time as a receiver would.
class Decoder {
public:
    // Any codec other than H264 and MPEG4 is decoded as MJPEG.
    explicit Decoder(VideoCodec codec) {
        const AVCodecID id = codec == VideoCodec::H264    ? AV_CODEC_ID_H264
                             : codec == VideoCodec::MPEG4 ? AV_CODEC_ID_MPEG4
                                                          : AV_CODEC_ID_MJPEG;
        const AVCodec* c = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(c);
        // A single thread keeps frame threading from delaying output, so each packet's picture can
        // be received right after it is sent.
        ctx_->thread_count = 1;
        ok_ = avcodec_open2(ctx_, c, nullptr) == 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    bool ok() const { return ok_; }

    // The picture of this frame; false when it gave none.
    bool decode(const MediaFrame& f, Decoded& out) {
        // libavcodec reads input with zeroed padding past its end; the copy adds that padding
        // while the packet size stays the frame's own size.
        std::vector<uint8_t> padded(f.data, f.data + f.size);
        padded.resize(f.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded.data();
        packet_->size = static_cast<int>(f.size);
        if (avcodec_send_packet(ctx_, packet_) < 0) return false;
        // Either call failing, including the decoder asking for more input, counts as no picture
        // for this frame.
        if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
        out.width = frame_->width;
        out.height = frame_->height;
        out.luma.resize(static_cast<size_t>(out.width) * out.height);
        // Copied a row at a time because linesize may be wider than the picture.
        for (int r = 0; r < out.height; ++r)
            std::copy_n(frame_->data[0] + static_cast<ptrdiff_t>(r) * frame_->linesize[0], out.width,
                        out.luma.data() + static_cast<size_t>(r) * out.width);
        // Releases the frame's buffers before the next receive reuses it.
        av_frame_unref(frame_);
        return true;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool ok_ = false;
};

// Reads the frame counter back from the decoded picture: the centre of every
// font pixel of every digit cell, matched against the font.
long readCounter(const Decoded& d) {
    const TextLayout t = textLayout(d.width, d.height);
    long value = 0;
    for (int i = 0; i < kCounterDigits; ++i) {
        // bestMiss starts above any possible count, so the first digit always becomes the
        // candidate.
        int best = -1, bestMiss = 1000;
        for (int digit = 0; digit <= 9; ++digit) {
            const uint8_t* rows = glyphRows(static_cast<char>('0' + digit));
            int miss = 0;
            for (int gr = 0; gr < kGlyphRows; ++gr)
                for (int gc = 0; gc < kGlyphColumns; ++gc) {
                    // Samples the centre of each scaled font pixel: cell i starts i advances right
                    // of the text origin, and each font pixel covers scale×scale picture pixels.
                    const int x = t.x + i * t.advance() + gc * t.scale + t.scale / 2;
                    const int y = t.y + gr * t.scale + t.scale / 2;
                    // Lit means brighter than halfway between the text and box luma, which leaves
                    // room for compression noise on both sides.
                    const bool lit = d.luma[static_cast<size_t>(y) * d.width + x] > (kTextLuma + kBoxLuma) / 2;
                    // Bit 0x10 is the leftmost glyph column, and the mask shifts right by one for
                    // each column after it.
                    miss += lit != ((rows[gr] & (0x10 >> gc)) != 0);
                }
            if (miss < bestMiss) bestMiss = miss, best = digit;
        }
        // More than two mismatched pixels for the best digit makes the cell unreadable, and -1
        // never equals a frame index.
        if (bestMiss > 2) return -1;
        // Digits are read most significant first, so a 1 followed by a 2 builds 12.
        value = value * 10 + best;
    }
    return value;
}

// NAL unit types of an Annex-B access unit in order.
std::vector<int> nalTypes(const MediaFrame& f) {
    std::vector<int> types;
    // Finds each 00 00 01 start code; a four-byte 00 00 00 01 is found one byte later. The type is
    // the low five bits of the next byte, so 0x67 gives 7 (SPS), and i += 2 plus the loop's ++
    // resumes after the start code.
    for (size_t i = 0; i + 3 < f.size; ++i)
        if (f.data[i] == 0 && f.data[i + 1] == 0 && f.data[i + 2] == 1) {
            types.push_back(f.data[i + 3] & 0x1F);
            i += 2;
        }
    return types;
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// What a receiver needs to decode a key frame on its own.
void expectSelfContainedKeyFrame(VideoCodec codec, const MediaFrame& f, int width, int height) {
    // An ASSERT here returns only from this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(f.key);
    EXPECT_EQ(f.fields.flags, kVideoKeyFrame);
    switch (codec) {
    case VideoCodec::H264: {
        const auto types = nalTypes(f);
        ASSERT_GE(types.size(), 3u);
        EXPECT_TRUE(contains(types, 7)) << "SPS";
        EXPECT_TRUE(contains(types, 8)) << "PPS";
        EXPECT_TRUE(contains(types, 5)) << "IDR slice";
        // A non-IDR slice, type 1, would make the key frame depend on earlier frames.
        EXPECT_FALSE(contains(types, 1)) << "no dependent slice in a key frame";
        // Two leading zero bytes mean the frame begins directly with a start code.
        EXPECT_EQ(f.data[0], 0);
        EXPECT_EQ(f.data[1], 0);
        break;
    }
    case VideoCodec::MPEG4: {
        ASSERT_GT(f.size, 30u);
        const uint8_t vos[] = {0, 0, 1, 0xB0};
        // The visual object sequence start code must come first, and the video object layer start
        // code must sit at byte 14.
        EXPECT_TRUE(std::equal(vos, vos + 4, f.data));
        const uint8_t vol[] = {0, 0, 1, 0x20};
        EXPECT_TRUE(std::equal(vol, vol + 4, f.data + 14));
        // Where receivers read the size before they open a decoder.
        const uint8_t* b = f.data;
        // Width is 13 bits: the low nibble of byte 23, all of byte 24 and the top bit of byte 25,
        // so 640 is nibble 1, byte 24 = 64 and top bit 0. Height is the 13 bits after one skipped
        // bit.
        EXPECT_EQ(((b[23] & 0x0F) << 9) | (b[24] << 1) | (b[25] >> 7), width);
        EXPECT_EQ(((b[25] & 0x3F) << 7) | (b[26] >> 1), height);
        break;
    }
    case VideoCodec::MJPEG:
        ASSERT_GT(f.size, 4u);
        // A complete JPEG starts with the SOI marker FF D8 and ends with the EOI marker FF D9.
        EXPECT_EQ(f.data[0], 0xFF);
        EXPECT_EQ(f.data[1], 0xD8);
        EXPECT_EQ(f.data[f.size - 2], 0xFF);
        EXPECT_EQ(f.data[f.size - 1], 0xD9);
        break;
    }
    // A decoder that has seen nothing before decodes it.
    Decoder fresh(codec);
    ASSERT_TRUE(fresh.ok());
    Decoded d;
    ASSERT_TRUE(fresh.decode(f, d));
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
}

uint16_t expectedId(VideoCodec c) {
    // The codec id each codec must carry; anything other than H264 or MPEG4 expects 79.
    return c == VideoCodec::H264 ? 78 : c == VideoCodec::MPEG4 ? 76 : 79;
}

class VideoSourceTest : public ::testing::TestWithParam<VideoCodec> {};

}  // namespace

TEST_P(VideoSourceTest, DecodesAsACameraStreamWithCounterAndInfo) {
    const VideoCodec codec = GetParam();
    MediaOptions o;
    o.video = codec;
    // A gop of 5 puts key frames at 0, 5 and 10 among the 11 frames, while MJPEG frames are all
    // key frames.
    o.gop = 5;
    o.online = 3;
    std::string error;
    auto source = VideoSource::create(o, &error);
    ASSERT_TRUE(source) << error;

    Decoder decoder(codec);
    ASSERT_TRUE(decoder.ok());
    std::vector<uint8_t> previous;
    uint32_t lastStamp = 0;
    for (int n = 0; n < 11; ++n) {
        const MediaFrame* f = source->produce();
        ASSERT_TRUE(f) << source->error();
        SCOPED_TRACE(n);
        const bool key = codec == VideoCodec::MJPEG || n % 5 == 0;
        EXPECT_EQ(f->key, key);
        EXPECT_EQ(f->index, static_cast<uint64_t>(n));
        // The record as the receiver reads it.
        const FrameInfo info = FrameInfo::parse(f->info.data());
        EXPECT_EQ(info.codecId, expectedId(codec));
        EXPECT_EQ(info.flags, key ? 1 : 0);
        // Byte 3 and bytes 5 to 11 must be zero, around the fields that parse reads.
        EXPECT_EQ(f->info[3], 0);
        EXPECT_EQ(info.onlineCount, 3);
        for (int b = 5; b < 12; ++b) EXPECT_EQ(f->info[b], 0);
        if (n > 0) {
            // The subtraction is unsigned, so a stamp that went backwards wraps to a huge
            // difference and fails the bound.
            EXPECT_LT(info.timestampMs - lastStamp, 60000u) << "time stamps do not go back";
        }
        lastStamp = info.timestampMs;
        // Every frame must stay under 307200 bytes, one byte per pixel at 640×480.
        EXPECT_LT(f->size, 307200u);
        if (key) {
            expectSelfContainedKeyFrame(codec, *f, 640, 480);
        } else if (codec == VideoCodec::H264) {
            EXPECT_FALSE(contains(nalTypes(*f), 7));
        }

        Decoded d;
        // The shared decoder sees the frames in order, so inter frames decode against the
        // preceding key frame.
        ASSERT_TRUE(decoder.decode(*f, d));
        ASSERT_EQ(d.width, 640);
        ASSERT_EQ(d.height, 480);
        // The counter drawn into the picture must equal the frame index.
        EXPECT_EQ(readCounter(d), n);
        if (!previous.empty()) {
            EXPECT_NE(d.luma, previous) << "the picture moves";
        }
        previous = d.luma;
    }
    // The new online count must already show in the very next frame.
    source->setOnline(9);
    EXPECT_EQ(source->produce()->fields.onlineCount, 9);
}

TEST_P(VideoSourceTest, EveryRunStartsWithAKeyFrame) {
    const VideoCodec codec = GetParam();
    MediaOptions o;
    o.video = codec;
    o.width = 1280;
    o.height = 720;
    // A gop of 100 keeps frames 1 to 3 from being key frames, unless every frame is one, as with
    // MJPEG.
    o.gop = 100;
    std::string error;
    auto source = VideoSource::create(o, &error);
    ASSERT_TRUE(source) << error;
    const MediaFrame* f = source->produce();
    ASSERT_TRUE(f);
    expectSelfContainedKeyFrame(codec, *f, 1280, 720);
    for (int n = 1; n < 4; ++n) {
        f = source->produce();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->key, codec == VideoCodec::MJPEG);
    }
    // Stop and start again: the new run's first frame decodes on its own.
    source->restart();
    f = source->produce();
    ASSERT_TRUE(f);
    expectSelfContainedKeyFrame(codec, *f, 1280, 720);
    EXPECT_LT(f->size, 307200u);
    Decoder fresh(codec);
    Decoded d;
    ASSERT_TRUE(fresh.decode(*f, d));
    EXPECT_EQ(readCounter(d), 4);
    // After the restart's key frame the regular gop resumes.
    f = source->produce();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->key, codec == VideoCodec::MJPEG);
}

TEST(VideoSource, PacesByTheFrameRateAndARunIsDueAtOnce) {
    MediaOptions o;
    o.width = 160;
    o.height = 120;
    // At 1 fps the second frame is due a full period after the first, checked with 100 ms of
    // slack.
    o.fps = 1;
    std::string error;
    auto source = VideoSource::create(o, &error);
    ASSERT_TRUE(source) << error;
    std::atomic<bool> running{true};
    auto t0 = Pacer::Clock::now();
    ASSERT_TRUE(source->next(&running));
    ASSERT_TRUE(source->next(&running));
    EXPECT_GE(Pacer::Clock::now() - t0, std::chrono::milliseconds(900));
    // After restart the first frame is due at once, not a period later.
    source->restart();
    t0 = Pacer::Clock::now();
    const MediaFrame* f = source->next(&running);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->key);
    EXPECT_LT(Pacer::Clock::now() - t0, std::chrono::milliseconds(900));
    // With running cleared, next returns null instead of waiting.
    running = false;
    EXPECT_EQ(source->next(&running), nullptr);
}

TEST(VideoSource, RefusesSizesReceiversCannotTake) {
    // Each of these sizes must be refused with a message; 641×480 and 16×16 are also in the option
    // parser's refusal list in options_test.
    for (auto [w, h] : {std::pair{641, 480}, {1922, 1080}, {640, 1090}, {16, 16}}) {
        MediaOptions o;
        o.width = w;
        o.height = h;
        std::string error;
        EXPECT_FALSE(VideoSource::create(o, &error)) << w << "x" << h;
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoSourceTest,
                         ::testing::Values(VideoCodec::H264, VideoCodec::MPEG4, VideoCodec::MJPEG),
                         [](const auto& info) { return std::string(videoCodecName(info.param)); });
