// The encoding of one talk-back run: block size and what is sent per codec.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "halbrisk/audio_codecs.h"
#include "halbrisk/frame_info.h"
#include "talk/talk_encoder.h"

using namespace halbrisk;

namespace {

// Builds bytes/2 little-endian 16-bit samples of a 1 kHz sine at amplitude 10000 sampled at 8 kHz,
// so a cycle spans 8 samples and sample 2 is 10000. firstSample shifts the phase, and an odd last
// byte stays zero.
std::vector<uint8_t> toneBlock(size_t bytes, size_t firstSample = 0) {
    std::vector<uint8_t> b(bytes);
    for (size_t i = 0; i < bytes / 2; ++i) {
        auto s = static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * 1000 * (firstSample + i) / 8000.0));
        b[2 * i] = static_cast<uint8_t>(s & 0xFF);
        b[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    return b;
}

}  // namespace

TEST(TalkEncoder, BlockSizeAndSentBytesPerCodec) {
    // The sizes follow the codec. G711U turns 320 bytes (160 samples) into 160 bytes, one per
    // sample. ADPCM turns 640 bytes (320 samples) into 160, half a byte each. G726 turns 320 bytes
    // into 40, two bits per sample. MP3 and the unknown codecs 200 and 0 send nothing.
    struct Case {
        int32_t codec;
        size_t block;
        long sent;  // -1: whatever Speex makes of a frame (more than nothing)
    } cases[] = {
        {MEDIA_CODEC_AUDIO_G711U, 320, 160}, {MEDIA_CODEC_AUDIO_G711A, 160, 80},
        {MEDIA_CODEC_AUDIO_ADPCM, 640, 160}, {MEDIA_CODEC_AUDIO_PCM, 640, 640},
        {MEDIA_CODEC_AUDIO_SPEEX, 320, -1},  {MEDIA_CODEC_AUDIO_MP3, 640, 0},
        {MEDIA_CODEC_AUDIO_G726, 320, 40},   {200, 640, 0},
        {0, 640, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        TalkEncoder enc(c.codec);
        // The block size is checked before prepare() is called.
        EXPECT_EQ(enc.blockBytes(), c.block);
        enc.prepare();
        auto block = toneBlock(enc.blockBytes());
        auto out = enc.encode(block);
        // A Speex frame's size is whatever the encoder makes, so only a range is checked.
        if (c.sent < 0) {
            EXPECT_GT(out.size(), 0u);
            EXPECT_LE(out.size(), 200u);
        } else {
            EXPECT_EQ(out.size(), static_cast<size_t>(c.sent));
        }
    }
}

TEST(TalkEncoder, EncodesWhatTheCodecsDecodeBack) {
    auto block = toneBlock(320);
    TalkEncoder mu(MEDIA_CODEC_AUDIO_G711U);
    auto out = mu.encode(block);
    std::vector<int16_t> back(out.size());
    // The 160 encoded bytes are decoded, and the call's result is compared with the 320 bytes of
    // the input block.
    ASSERT_EQ(G711_Decode(back.data(), out.data(), static_cast<int>(out.size()), 1), 320);
    const auto* in = reinterpret_cast<const int16_t*>(block.data());
    // μ-law is lossy, so each decoded sample only has to lie within 400 of its input.
    for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], in[i], 400);

    TalkEncoder pcm(MEDIA_CODEC_AUDIO_PCM);
    auto raw = pcm.encode(block);
    EXPECT_EQ(raw.data(), block.data());  // sent as captured, no copy
}

TEST(TalkEncoder, EveryRunStartsAFreshG726StreamAndOwnsItsSpeexEncoder) {
    auto block = toneBlock(320);
    TalkEncoder first(MEDIA_CODEC_AUDIO_G726);
    auto a = first.encode(block);
    std::vector<uint8_t> firstOut(a.begin(), a.end());
    auto b = first.encode(block);
    EXPECT_NE(std::vector<uint8_t>(b.begin(), b.end()), firstOut);  // the state carried on
    TalkEncoder second(MEDIA_CODEC_AUDIO_G726);                      // a new start
    auto c = second.encode(block);
    // A new encoder reproduces the first encoder's first output, so the G726 state belongs to each
    // encoder and starts fresh.
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.end()), firstOut);

    TalkEncoder speex(MEDIA_CODEC_AUDIO_SPEEX);
    EXPECT_TRUE(speex.encode(block).empty());  // no encoder before the microphone opens
    speex.prepare();
    EXPECT_TRUE(speex.hasSpeexEncoder());
    EXPECT_FALSE(speex.encode(block).empty());
    speex.releaseSpeex();
    EXPECT_FALSE(speex.hasSpeexEncoder());
    EXPECT_TRUE(speex.encode(block).empty());
    // A released slot is free again: all 16 can be taken once more.
    std::vector<hSpeexEnc> taken;
    int err = 0;
    // All 16 direct initializations must return a handle. Each is then passed by address to
    // speexEncDeinit, which returns the slots for later tests.
    for (int i = 0; i < 16; ++i) taken.push_back(speexEncInit(0, 8, &err));
    for (auto h : taken) EXPECT_NE(h, nullptr);
    for (auto& h : taken) speexEncDeinit(&h);
}

TEST(TalkEncoder, AShortSpeexBlockIsPaddedNotOverread) {
    TalkEncoder speex(MEDIA_CODEC_AUDIO_SPEEX);
    speex.prepare();
    // 100 bytes is less than the 320-byte Speex block, yet a frame still comes out, while an empty
    // span produces nothing.
    auto block = toneBlock(100);
    EXPECT_FALSE(speex.encode(block).empty());
    EXPECT_TRUE(speex.encode(std::span<const uint8_t>()).empty());
}
