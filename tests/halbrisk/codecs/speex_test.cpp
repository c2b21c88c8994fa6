/*
 * Tests the Speex encoder and decoder pools exported by audio_codecs. Each pool hands out at most
 * kPoolSize distinct handles and refuses the next request with error 60001. A freed slot comes
 * back as the same handle value. Round trips of the synthetic speech signal check the narrowband
 * path by signal-to-noise ratio and the wider modes by frame size. Other tests feed null, negative
 * and random input, and sixteen threads take and free slots of both pools at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "halbrisk/audio_codecs.h"
#include "speech_like.h"

namespace {

// Slot count of each pool; every pool test below fills exactly this many handles before expecting
// a refusal.
constexpr int kPoolSize = 16;

// Signal-to-noise ratio in dB of decoded against original, at the codec delay
// (searched over lags) that fits best.
double bestSnr(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded)
{
    // Each lag's ratio is computed over the overlap only. Noise is floored at 1 so an exact match
    // stays finite; for example, signal 1e10 and noise 1e9 give 10 dB.
    double best = -100;
    // Lags up to 400 samples (50 ms at 8 kHz) cover the codec's delay.
    for (int lag = 0; lag <= 400; ++lag) {
        double signal = 0, noise = 0;
        // The first 800 samples (100 ms) are skipped so the decoder's start-up transient does not
        // count against it.
        for (size_t i = 800; i + lag < decoded.size() && i < original.size(); ++i) {
            const double e = decoded[i + lag] - original[i];
            signal += double(original[i]) * original[i];
            noise += e * e;
        }
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    return best;
}

}  // namespace

TEST(Speex, DecoderPoolRunsOutAtSixteenAndReusesAFreedSlot)
{
    int rate = 44100;
    std::vector<hSpeexDec> held;
    for (int i = 0; i < kPoolSize; ++i) {
        int err = -1;
        held.push_back(speexDecInit(0, &rate, &err));
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(err, 0);
    }
    // The set removes duplicates, so a size of sixteen proves every handle is a different slot.
    EXPECT_EQ(std::set<hSpeexDec>(held.begin(), held.end()).size(), size_t{kPoolSize});
    int err = 0;
    // The seventeenth request must fail while all sixteen are held.
    EXPECT_EQ(speexDecInit(0, &rate, &err), nullptr);
    EXPECT_EQ(err, 60001);

    hSpeexDec freed = held[5];
    // Deinit takes the handle's address and nulls the caller's variable.
    speexDecDeinit(&held[5]);
    EXPECT_EQ(held[5], nullptr);
    held[5] = speexDecInit(0, &rate, &err);
    // The freed slot is the one handed out next, as the same pointer value.
    EXPECT_EQ(held[5], freed);
    EXPECT_EQ(err, 0);

    // A handle that is no busy slot changes nothing but itself.
    hSpeexDec stale = freed;
    speexDecDeinit(&held[5]);
    // stale still holds the value of the slot just freed through held[5]; freeing it again only
    // nulls stale, and the pool stays with exactly one free slot, which the next two calls
    // confirm.
    speexDecDeinit(&stale);
    EXPECT_EQ(stale, nullptr);
    held[5] = speexDecInit(0, &rate, &err);
    EXPECT_EQ(held[5], freed);
    EXPECT_EQ(speexDecInit(0, &rate, &err), nullptr);

    for (auto& h : held)
        speexDecDeinit(&h);
    // A null pointer to a handle is accepted without effect.
    speexDecDeinit(nullptr);
}

TEST(Speex, EncoderPoolRunsOutAtSixteenAndRefusesUnknownModes)
{
    int err = 0;
    // Modes 3, 4 and -1 are refused by both init calls; err is reset between the two so each call
    // must set it itself.
    for (int mode : {3, 4, -1}) {
        EXPECT_EQ(speexEncInit(mode, 8, &err), nullptr);
        EXPECT_EQ(err, 60001);
        int rate = 8000;
        err = 0;
        EXPECT_EQ(speexDecInit(mode, &rate, &err), nullptr);
        EXPECT_EQ(err, 60001);
    }
    // The refusals took no slot.
    std::vector<hSpeexEnc> held;
    for (int i = 0; i < kPoolSize; ++i) {
        held.push_back(speexEncInit(0, 8, &err));
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(err, 0);
    }
    EXPECT_EQ(speexEncInit(0, 8, &err), nullptr);
    EXPECT_EQ(err, 60001);
    hSpeexEnc freed = held[0];
    speexEncDeinit(&held[0]);
    EXPECT_EQ(held[0], nullptr);
    // The reused slot is given back even for a different mode (1) and with no error pointer.
    held[0] = speexEncInit(1, 8, nullptr);
    EXPECT_EQ(held[0], freed);
    for (auto& h : held)
        speexEncDeinit(&h);
}

TEST(Speex, NarrowbandRoundTripOfSpeech)
{
    int err = -1;
    int rate = 44100;  // what the stream sink asks for; it changes no decoding
    hSpeexEnc enc = speexEncInit(0, 8, &err);
    ASSERT_NE(enc, nullptr);
    hSpeexDec dec = speexDecInit(0, &rate, &err);
    ASSERT_NE(dec, nullptr);

    // Two seconds at 8 kHz: 16000 samples, or 100 frames of 160.
    const std::vector<int16_t> pcm = codec_test::speechLike(8000 * 2);
    std::vector<int16_t> decoded;
    for (size_t off = 0; off + 160 <= pcm.size(); off += 160) {
        uint8_t packet[200];
        int len = -1;
        // The length argument is in bytes, so 160 samples are passed as 320; the return value and
        // len must agree.
        const int bytes = speexEncode(enc, pcm.data() + off, 320, packet, &len);
        ASSERT_GT(bytes, 10);
        ASSERT_EQ(len, bytes);
        int16_t frame[160];
        // Decode also reports its output in bytes: 160 samples give 320.
        ASSERT_EQ(speexDecode(dec, packet, bytes, frame), 320);
        decoded.insert(decoded.end(), frame, frame + 160);
    }
    // A perceptual coder does not keep the waveform closely; about 7 dB here,
    // while a broken path (byte order, scaling, wrapping) falls below 0 dB.
    EXPECT_GT(bestSnr(pcm, decoded), 5.0);

    speexEncDeinit(&enc);
    speexDecDeinit(&dec);
}

TEST(Speex, EncodeWritesAtMostTheGivenLength)
{
    hSpeexEnc enc = speexEncInit(0, 10, nullptr);
    ASSERT_NE(enc, nullptr);
    const std::vector<int16_t> pcm = codec_test::speechLike(160);
    uint8_t out[64];
    std::fill(std::begin(out), std::end(out), 0xEE);
    int len = -1;
    // With an 8-byte limit exactly 8 bytes are written, and out[8] keeping the 0xEE fill shows
    // nothing ran past the limit.
    EXPECT_EQ(speexEncode(enc, pcm.data(), 8, out, &len), 8);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(out[8], 0xEE);
    // Zero or negative lengths and any null pointer, handle included, give 0.
    EXPECT_EQ(speexEncode(enc, pcm.data(), 0, out, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(speexEncode(enc, pcm.data(), -320, out, &len), 0);
    EXPECT_EQ(speexEncode(enc, nullptr, 320, out, &len), 0);
    EXPECT_EQ(speexEncode(enc, pcm.data(), 320, nullptr, &len), 0);
    EXPECT_EQ(speexEncode(enc, pcm.data(), 320, out, nullptr), 0);
    EXPECT_EQ(speexEncode(nullptr, pcm.data(), 320, out, &len), 0);
    speexEncDeinit(&enc);
    // A freed handle is no longer served.
    EXPECT_EQ(speexEncode(enc, pcm.data(), 320, out, &len), 0);
}

TEST(Speex, WidebandAndUltraWidebandFramesFitTheirBuffers)
{
    // rate is 8000 shifted by mode: mode 1 gives 16000 with 320-sample frames, and mode 2 gives
    // 32000 with 640-sample frames.
    for (auto [mode, samples] : {std::pair{1, 320}, std::pair{2, 640}}) {
        SCOPED_TRACE(mode);
        int err = -1;
        int rate = 8000 * (1 << mode);
        hSpeexEnc enc = speexEncInit(mode, 8, &err);
        hSpeexDec dec = speexDecInit(mode, &rate, &err);
        ASSERT_NE(enc, nullptr);
        ASSERT_NE(dec, nullptr);
        const std::vector<int16_t> pcm = codec_test::speechLike(samples * 10);
        std::vector<int16_t> frame(samples);
        for (int f = 0; f < 10; ++f) {
            uint8_t packet[200];
            int len = 0;
            // Length is again in bytes, twice the sample count, and decode must return the same
            // byte count.
            const int bytes = speexEncode(enc, pcm.data() + f * samples, 2 * samples, packet, &len);
            ASSERT_GT(bytes, 0);
            EXPECT_EQ(speexDecode(dec, packet, bytes, frame.data()), 2 * samples);
        }
        speexEncDeinit(&enc);
        speexDecDeinit(&dec);
    }
}

TEST(Speex, GarbageAndRejectedPacketsStillGiveOneFrame)
{
    int rate = 8000;
    hSpeexDec dec = speexDecInit(0, &rate, nullptr);
    hSpeexEnc enc = speexEncInit(0, 8, nullptr);
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(enc, nullptr);

    uint32_t seed = 12345;
    int16_t frame[160];
    for (int i = 0; i < 100; ++i) {
        // Packet lengths run from 1 to 90 bytes (1 + i % 90). Each byte is the top 8 bits of a
        // linear congruential generator, and every packet must still yield one full 320-byte
        // frame.
        std::vector<uint8_t> packet(1 + i % 90);
        for (auto& b : packet) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        ASSERT_EQ(speexDecode(dec, packet.data(), static_cast<int>(packet.size()), frame), 320);
    }

    // After a real frame, a packet naming an invalid narrowband mode (10) is
    // rejected by the codec and gives silence.
    const std::vector<int16_t> pcm = codec_test::speechLike(1600);
    uint8_t packet[200];
    int len = 0;
    // Ten real frames leave the decoder's last output non-zero, so the all-zero frame after the
    // invalid packet shows silence rather than leftover state.
    for (int f = 0; f < 10; ++f) {
        speexEncode(enc, pcm.data() + 160 * f, 320, packet, &len);
        speexDecode(dec, packet, len, frame);
    }
    EXPECT_TRUE(std::any_of(std::begin(frame), std::end(frame), [](int16_t s) { return s != 0; }));
    const uint8_t invalid[8] = {0x50, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(speexDecode(dec, invalid, sizeof invalid, frame), 320);
    EXPECT_TRUE(std::all_of(std::begin(frame), std::end(frame), [](int16_t s) { return s == 0; }));

    // An empty packet or bad arguments decode nothing.
    std::fill(std::begin(frame), std::end(frame), int16_t{7});
    EXPECT_EQ(speexDecode(dec, packet, 0, frame), 0);
    EXPECT_EQ(speexDecode(dec, packet, -5, frame), 0);
    EXPECT_EQ(speexDecode(dec, nullptr, 10, frame), 0);
    EXPECT_EQ(speexDecode(nullptr, packet, 10, frame), 0);
    EXPECT_EQ(frame[0], 7);
    EXPECT_EQ(speexDecode(dec, packet, 10, nullptr), 0);

    speexDecDeinit(&dec);
    speexEncDeinit(&enc);
}

// Sixteen threads take and free slots of both pools at once: since no
// thread holds more than one of each, every take must succeed, and no slot
// may be held by two threads at the same time.
TEST(Speex, SlotsFromSixteenThreadsAreNeverHandedOutTwice)
{
    std::mutex heldLock;
    std::set<void*> held;
    std::atomic<int> failures{0};
    // hold counts a failure for a null handle or for one another thread already holds; the one set
    // is shared by both pools' handles.
    auto hold = [&](void* h) {
        std::lock_guard lock(heldLock);
        if (!h || !held.insert(h).second)
            failures.fetch_add(1);
    };
    auto letGo = [&](void* h) {
        std::lock_guard lock(heldLock);
        held.erase(h);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kPoolSize; ++t) {
        threads.emplace_back([&] {
            int rate = 8000;
            for (int i = 0; i < 100; ++i) {
                hSpeexDec dec = speexDecInit(0, &rate, nullptr);
                hold(dec);
                hSpeexEnc enc = speexEncInit(0, 8, nullptr);
                hold(enc);
                std::this_thread::yield();
                // The handle is removed from the set before it is freed; in the other order
                // another thread could receive the slot and insert it before this erase, counting
                // a false failure.
                letGo(dec);
                speexDecDeinit(&dec);
                letGo(enc);
                speexEncDeinit(&enc);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}
