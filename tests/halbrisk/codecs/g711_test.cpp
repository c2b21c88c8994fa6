#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "halbrisk/audio_codecs.h"
#include "reference_vectors.h"

using namespace codec_test;

namespace {

struct Law {
    const char* name;
    int selector;
};
const Law kLaws[] = {{"alaw", 0}, {"ulaw", 1}};

// The mu-law code of every 16-bit input (index = the input's bit pattern) by
// the recommendation's rules: the 14-bit magnitude (of a negative sample its
// one's complement, as the ITU-T reference coder takes it) falls into one of
// 16 intervals of one of eight segments; segment s begins at 2^(s+5) - 33 with
// intervals 2^(s+1) wide, and magnitudes past the last decision level stay in
// the last interval. The code is the interval's number inverted, with the
// sign bit set for samples >= 0.
std::vector<uint8_t> ulawCodesByTheRules()
{
    std::vector<int> intervalOf(8192, 127);
    for (int segment = 0; segment < 8; ++segment) {
        const int width = 2 << segment;
        for (int q = 0; q < 16; ++q) {
            const int low = (32 << segment) - 33 + q * width;
            for (int m = std::max(low, 0); m < low + width; ++m)
                intervalOf[m] = 16 * segment + q;
        }
    }
    std::vector<uint8_t> codes(65536);
    for (int i = 0; i < 65536; ++i) {
        const int x = static_cast<int16_t>(static_cast<uint16_t>(i));
        const int magnitude = (x < 0 ? ~x : x) >> 2;
        codes[i] = static_cast<uint8_t>((~intervalOf[magnitude] & 0x7F) | (x >= 0 ? 0x80 : 0));
    }
    return codes;
}

}  // namespace

// A-law against the reference library for every input and code; mu-law
// encoding against the recommendation's rules (the library takes a negative
// sample's magnitude as its negation and so differs on some negative
// inputs), mu-law decoding against the library.
TEST(G711, EveryInputAndEveryCodeMatchTheRecommendation)
{
    REQUIRE_CODEC_REFERENCE();
    for (const Law& law : kLaws) {
        SCOPED_TRACE(law.name);
        std::vector<int16_t> all(65536);
        for (int i = 0; i < 65536; ++i)
            all[i] = static_cast<int16_t>(static_cast<uint16_t>(i));
        std::vector<uint8_t> codes(65536);
        ASSERT_EQ(G711_EnCode(codes.data(), all.data(), 2 * 65536, law.selector), 65536);
        if (law.selector)
            EXPECT_EQ(codes, ulawCodesByTheRules());
        else
            EXPECT_EQ(codes, referenceBytes(std::string("g711_") + law.name + "_enc.bin"));

        std::vector<uint8_t> every(256);
        for (int c = 0; c < 256; ++c)
            every[c] = static_cast<uint8_t>(c);
        std::vector<int16_t> decoded(256);
        ASSERT_EQ(G711_Decode(decoded.data(), every.data(), 256, law.selector), 512);
        EXPECT_EQ(decoded, referenceSamples(std::string("g711_") + law.name + "_dec.bin"));
    }
}

TEST(G711, KnownCodesOfBothLaws)
{
    // Silence and full scale, per the recommendation's tables; -4 and -124
    // are where the one's complement of a negative mu-law input matters.
    const int16_t pcm[] = {0, -1, 32767, -32768, -4, -124};
    uint8_t a[6], u[6];
    ASSERT_EQ(G711_EnCode(a, pcm, sizeof pcm, 0), 6);
    ASSERT_EQ(G711_EnCode(u, pcm, sizeof pcm, 1), 6);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0xD5, 0x55, 0xAA, 0x2A}));
    EXPECT_EQ(std::vector<uint8_t>(u, u + 6), (std::vector<uint8_t>{0xFF, 0x7F, 0x80, 0x00, 0x7F, 0x70}));
}

TEST(G711, NullBuffersLengthsAndOddByteCounts)
{
    int16_t pcm[3] = {1000, -1000, 5};
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    int16_t back[3] = {};
    EXPECT_EQ(G711_EnCode(nullptr, pcm, 6, 1), -1);
    EXPECT_EQ(G711_EnCode(out, nullptr, 6, 1), -1);
    EXPECT_EQ(G711_Decode(nullptr, out, 3, 0), -1);
    EXPECT_EQ(G711_Decode(back, nullptr, 3, 0), -1);

    EXPECT_EQ(G711_EnCode(out, pcm, 0, 1), 0);
    EXPECT_EQ(G711_EnCode(out, pcm, -4, 1), 0);
    EXPECT_EQ(G711_Decode(back, out, -1, 1), 0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(back[0], 0);

    // 5 bytes are two whole samples; the odd byte is not read.
    EXPECT_EQ(G711_EnCode(out, pcm, 5, 1), 2);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_EQ(G711_Decode(back, out, 2, 1), 4);
    EXPECT_NEAR(back[0], 1000, 40);
    EXPECT_NEAR(back[1], -1000, 40);
}
