/*
 * Checks Resampler. create accepts formats that differ only in rate and refuses a change of
 * channels or sample width, or a zero rate. convert and flush then take 8 kHz to 48 kHz without
 * losing length or pitch.
 */
#include "platform/media/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace platform::media;

namespace {
std::vector<uint8_t> Tone16(uint32_t rate, double hz, int frames) {
    std::vector<uint8_t> out(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * hz * i / rate)));
        std::memcpy(&out[static_cast<size_t>(i) * 2], &s, 2);
    }
    return out;
}
int SignChanges16(const std::vector<uint8_t>& pcm, size_t skipFrames) {
    int changes = 0;
    int16_t prev = 0;
    for (size_t i = skipFrames; i < pcm.size() / 2; ++i) {
        int16_t s;
        std::memcpy(&s, &pcm[i * 2], 2);
        // The first sample in range only seeds prev, so no change is counted against the 0 it
        // starts from.
        if (i > skipFrames && ((prev < 0) != (s < 0))) ++changes;
        prev = s;
    }
    return changes;
}
}  // namespace

TEST(ResamplerTest, RefusesFormatsThatDifferBeyondTheRate) {
    EXPECT_FALSE(Resampler::create({8000, 16, 1}, {48000, 16, 2}));
    EXPECT_FALSE(Resampler::create({8000, 16, 1}, {48000, 8, 1}));
    EXPECT_FALSE(Resampler::create({0, 16, 1}, {48000, 16, 1}));
    EXPECT_TRUE(Resampler::create({8000, 8, 2}, {44100, 8, 2}));
}

TEST(ResamplerTest, KeepsLengthAndPitchAcrossOddSizedPieces) {
    auto r = Resampler::create({8000, 16, 1}, {48000, 16, 1});
    ASSERT_TRUE(r);
    const auto tone = Tone16(8000, 500.0, 8000);  // one second of 500 Hz
    std::vector<uint8_t> out;
    // Pieces of odd byte counts: a sample split across two calls must survive.
    for (size_t at = 0; at < tone.size();) {
        const size_t n = std::min<size_t>(333, tone.size() - at);
        ASSERT_TRUE(r->convert(tone.data() + at, n, out));
        at += n;
    }
    ASSERT_TRUE(r->flush(out));
    // 8000 input frames × 6 = 48000 output frames, within 48 (1 ms). For the sign changes,
    // skipping 480 frames drops the first 10 ms, and 500 Hz gives 1000 changes a second, so about
    // 990 are left in 0.99 s.
    EXPECT_NEAR(static_cast<double>(out.size()) / 2, 48000.0, 48.0);
    // 500 Hz over about a second: close to 1,000 sign changes.
    EXPECT_NEAR(SignChanges16(out, 480), 990, 15);
}
