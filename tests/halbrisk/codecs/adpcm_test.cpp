#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "halbrisk/audio_codecs.h"
#include "speech_like.h"

namespace {

std::vector<int16_t> decode(const std::vector<uint8_t>& in)
{
    std::vector<int16_t> out(2 * in.size());
    EXPECT_EQ(adpcmDecode(in.data(), static_cast<int>(in.size()), out.data()), static_cast<int>(out.size()));
    return out;
}

std::vector<uint8_t> encode(const std::vector<int16_t>& pcm)
{
    std::vector<uint8_t> out((pcm.size() + 1) / 2, 0xEE);
    EXPECT_EQ(adpcmEncode(pcm.data(), static_cast<int>(2 * pcm.size()), out.data()), static_cast<int>(pcm.size()));
    return out;
}

// Long outputs compared with a count of differences and the first one,
// not thousands of failures.
template <typename T>
void expectSame(const std::vector<T>& got, const std::vector<T>& expected, const char* unit)
{
    ASSERT_EQ(got.size(), expected.size());
    size_t differences = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (got[i] != expected[i] && differences++ == 0)
            first = i;
    }
    EXPECT_EQ(differences, 0u) << "first at " << unit << " " << first;
}

}  // namespace

// Worked by hand from the integer arithmetic: code = min(7, 4*|diff|/step),
// vpdiff = step*code/4 + step/8. The bit-serial textbook coder would give a
// first prediction of 11, not 12.
TEST(Adpcm, EncodesHandComputedVectorAndCarriesStateAcrossCalls)
{
    adpcmResetEncode();
    // 100: step 7, code 7, +12 -> 12, index 8.  200: step 16, code 7, +30 -> 42,
    // index 16.  -50: step 34, code 7 with sign, -63 -> -21, index 24.
    EXPECT_EQ(encode({100, 200, -50}), (std::vector<uint8_t>{0x77, 0xF0}));
    // -21 equals the prediction: code 0, prediction -21 + 73/8 = -12.
    EXPECT_EQ(encode({-21}), (std::vector<uint8_t>{0x00}));
    adpcmResetEncode();
    // From a fresh state -21 is 3 steps of 7 away: code 7 with sign.
    EXPECT_EQ(encode({-21}), (std::vector<uint8_t>{0xF0}));
}

// The IMA step and index tables, written out here apart from the library's.
const int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kIndexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The encoder's arithmetic written out plainly: integer division, clamps.
struct PlainEncoder {
    int predicted = 0, index = 0;
    // The sample's code (magnitude | sign).
    int code(int sample)
    {
        int diff = sample - predicted;
        const int sign = diff < 0 ? 8 : 0;
        if (sign)
            diff = -diff;
        const int step = kSteps[index];
        const int magnitude = std::min(7, diff * 4 / step);
        const int vpdiff = step * magnitude / 4 + step / 8;
        predicted = std::clamp(sign ? predicted - vpdiff : predicted + vpdiff, -32768, 32767);
        index = std::clamp(index + kIndexSteps[magnitude], 0, 88);
        return magnitude | sign;
    }
};

// The library's encoding from a reset, in talk-back's 640-byte buffers, so
// the state also carries across calls (pcm is a whole number of them).
std::vector<uint8_t> encodeInTalkBackBuffers(const std::vector<int16_t>& pcm)
{
    adpcmResetEncode();
    std::vector<uint8_t> encoded;
    for (size_t off = 0; off < pcm.size(); off += 320) {
        const std::vector<int16_t> buffer(pcm.begin() + off, pcm.begin() + off + 320);
        const std::vector<uint8_t> codes = encode(buffer);
        encoded.insert(encoded.end(), codes.begin(), codes.end());
    }
    return encoded;
}

// The encoder against the arithmetic written out plainly (integer division,
// clamps) on speech, loud speech and full-scale noise and square waves, which
// drive the prediction and the step index into their clamps; in talk-back's
// 640-byte buffers, so the state also carries across calls.
TEST(Adpcm, EncoderFollowsThePlainArithmeticOnLongSignals)
{
    std::vector<int16_t> pcm = codec_test::speechLike(16000);
    const std::vector<int16_t> loud = codec_test::speechLike(16000, 45000.0, 7);
    pcm.insert(pcm.end(), loud.begin(), loud.end());
    uint32_t seed = 99;
    for (int i = 0; i < 16000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        pcm.push_back(static_cast<int16_t>(seed >> 16));
    }
    for (int i = 0; i < 16000; ++i)
        pcm.push_back((i / (1 + i / 4000)) % 2 ? int16_t{32767} : int16_t{-32768});

    PlainEncoder plain;
    std::vector<uint8_t> expected(pcm.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        expected[i / 2] |= static_cast<uint8_t>(plain.code(pcm[i]) << (i % 2 ? 0 : 4));
    expectSame(encodeInTalkBackBuffers(pcm), expected, "byte");
}

// Samples placed on the edges of every code: 4 * |diff| one below, at and
// one above each multiple of the step (where a digit is taken or not), of
// both signs, and past the ends of the 16-bit range.
TEST(Adpcm, EncoderFollowsThePlainArithmeticOnEveryCodesEdges)
{
    PlainEncoder plain;
    std::vector<int16_t> pcm;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 32000; ++i) {
        const int multiple = i % 9, edge = (i / 9) % 3 - 1, sign = (i / 27) % 2 ? -1 : 1;
        const int step = kSteps[plain.index];
        // The smallest |diff| with 4 * |diff| >= multiple * step, moved by edge.
        const int magnitude = std::max(0, (multiple * step + 3) / 4 + edge);
        const int16_t sample = static_cast<int16_t>(std::clamp(plain.predicted + sign * magnitude, -32768, 32767));
        pcm.push_back(sample);
        const int code = plain.code(sample);
        if (i % 2 == 0)
            expected.push_back(static_cast<uint8_t>(code << 4));
        else
            expected.back() |= static_cast<uint8_t>(code);
    }
    expectSame(encodeInTalkBackBuffers(pcm), expected, "byte");
}

TEST(Adpcm, DecodesHighNibbleFirst)
{
    adpcmResetDecode();
    // 0x9A: nibble 9 (sign, magnitude 1): -(7/4 + 7/8) = -1; nibble A
    // (sign, magnitude 2): -(14/4 + 7/8) = -3, so -4.
    EXPECT_EQ(decode({0x9A}), (std::vector<int16_t>{-1, -4}));
}

// Any bytes, hostile ones included (random codes, long runs of the largest
// codes of one sign, of zeros), decode as the plain arithmetic says, across
// the stream sink's buffer sizes, with the prediction and the step index in
// and out of their clamps.
TEST(Adpcm, DecoderFollowsThePlainArithmeticOnAnyBytes)
{
    std::vector<uint8_t> in;
    uint32_t seed = 7;
    for (int i = 0; i < 8000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in.push_back(static_cast<uint8_t>(seed >> 24));
    }
    in.insert(in.end(), 2000, 0x77);
    in.insert(in.end(), 3000, 0xFF);
    in.insert(in.end(), 2000, 0x00);
    in.insert(in.end(), 500, 0x88);
    for (int i = 0; i < 4000; ++i)
        in.push_back(i % 3 ? 0x70 : 0x0F);

    std::vector<int16_t> expected;
    int predicted = 0, index = 0;
    for (uint8_t byte : in) {
        for (int code : {byte >> 4, byte & 15}) {
            const int step = kSteps[index];
            const int vpdiff = step * (code & 7) / 4 + step / 8;
            predicted = std::clamp(code & 8 ? predicted - vpdiff : predicted + vpdiff, -32768, 32767);
            index = std::clamp(index + kIndexSteps[code & 7], 0, 88);
            expected.push_back(static_cast<int16_t>(predicted));
        }
    }

    adpcmResetDecode();
    std::vector<int16_t> decoded;
    for (size_t off = 0, n = 1; off < in.size(); off += n, n = n % 200 + 37) {
        const size_t len = std::min(n, in.size() - off);
        const std::vector<int16_t> part = decode(std::vector<uint8_t>(in.begin() + off, in.begin() + off + len));
        decoded.insert(decoded.end(), part.begin(), part.end());
    }
    expectSame(decoded, expected, "sample");
}

TEST(Adpcm, DecoderFollowsTheEncodersPrediction)
{
    adpcmResetDecode();
    EXPECT_EQ(decode({0x77, 0xF0}), (std::vector<int16_t>{12, 42, -21, -12}));

    const std::vector<int16_t> pcm = codec_test::speechLike(1600);
    adpcmResetEncode();
    adpcmResetDecode();
    const std::vector<int16_t> back = decode(encode(pcm));
    double error = 0, signal = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        error += double(pcm[i] - back[i]) * (pcm[i] - back[i]);
        signal += double(pcm[i]) * pcm[i];
    }
    EXPECT_LT(error, signal / 6);  // about 10 dB on this bright signal, from a cold start
}

TEST(Adpcm, OddSampleCountLeavesLastLowNibbleZero)
{
    adpcmResetEncode();
    const int16_t pcm[3] = {100, 200, -50};
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(adpcmEncode(pcm, 7, out), 3);  // the odd byte count is rounded down
    EXPECT_EQ(out[1] & 0x0F, 0);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(Adpcm, SplitDecodeEqualsWholeUnlessReset)
{
    const std::vector<uint8_t> stream = encode(codec_test::speechLike(400));
    adpcmResetDecode();
    const std::vector<int16_t> whole = decode(stream);

    const std::vector<uint8_t> first(stream.begin(), stream.begin() + 100);
    const std::vector<uint8_t> second(stream.begin() + 100, stream.end());
    adpcmResetDecode();
    std::vector<int16_t> split = decode(first);
    const std::vector<int16_t> rest = decode(second);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, whole);

    adpcmResetDecode();
    split = decode(first);
    adpcmResetDecode();
    const std::vector<int16_t> restAfterReset = decode(second);
    EXPECT_NE(restAfterReset, std::vector<int16_t>(whole.begin() + 200, whole.end()));
}

TEST(Adpcm, PredictionAndIndexSaturate)
{
    adpcmResetDecode();
    const std::vector<int16_t> up = decode(std::vector<uint8_t>(100, 0x77));
    EXPECT_EQ(up.back(), 32767);
    // At the top step (32767) one negative code swings to the bottom.
    const std::vector<int16_t> down = decode(std::vector<uint8_t>(100, 0xFF));
    EXPECT_EQ(down.back(), -32768);
}

TEST(Adpcm, NullPointersAndNonPositiveLengthsDoNothing)
{
    int16_t pcm[2] = {1000, 2000};
    uint8_t out[1] = {0xEE};
    EXPECT_EQ(adpcmEncode(nullptr, 4, out), 0);
    EXPECT_EQ(adpcmEncode(pcm, 4, nullptr), 0);
    EXPECT_EQ(adpcmEncode(pcm, 0, out), 0);
    EXPECT_EQ(adpcmEncode(pcm, -2, out), 0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(adpcmDecode(nullptr, 1, pcm), 0);
    EXPECT_EQ(adpcmDecode(out, 1, nullptr), 0);
    EXPECT_EQ(adpcmDecode(out, -1, pcm), 0);
    EXPECT_EQ(pcm[0], 1000);
}
