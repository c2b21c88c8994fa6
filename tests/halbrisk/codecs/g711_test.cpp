#include <gtest/gtest.h>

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

}  // namespace

TEST(G711, EveryInputAndEveryCodeMatchTheReference)
{
    if (!referenceAvailable())
        GTEST_SKIP() << referenceProblem();
    for (const Law& law : kLaws) {
        SCOPED_TRACE(law.name);
        std::vector<int16_t> all(65536);
        for (int i = 0; i < 65536; ++i)
            all[i] = static_cast<int16_t>(static_cast<uint16_t>(i));
        std::vector<uint8_t> codes(65536);
        ASSERT_EQ(G711_EnCode(codes.data(), all.data(), 2 * 65536, law.selector), 65536);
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
    // Silence and full scale, per the recommendation's tables.
    const int16_t pcm[] = {0, -1, 32767, -32768};
    uint8_t a[4], u[4];
    ASSERT_EQ(G711_EnCode(a, pcm, sizeof pcm, 0), 4);
    ASSERT_EQ(G711_EnCode(u, pcm, sizeof pcm, 1), 4);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0xD5, 0x55, 0xAA, 0x2A}));
    EXPECT_EQ(std::vector<uint8_t>(u, u + 4), (std::vector<uint8_t>{0xFF, 0x7F, 0x80, 0x00}));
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
