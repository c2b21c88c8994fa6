/*
 * Checks libhalbrisk's G.726 interface (g726_state_create, g726_encode, g726_decode) against
 * spandsp vectors that codec_ref writes, then checks framing, partial groups, bad rates and
 * codings, and null arguments. Reference codes are stored one per byte, so pack turns them into
 * the interface's 4-byte groups. encodeAll and decodeAll each run one whole buffer through a fresh
 * State. sameAs compares the results, reading linear output as little-endian 16-bit samples
 * through asSamples. The only difference it accepts is the saturated-against-wrapped case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halbrisk/audio_codecs.h"
#include "g726_stress.h"
#include "reference_vectors.h"
#include "speech_like.h"

using namespace codec_test;

namespace {

// These values are the coding numbers the interface takes; 3 is out of range and is used as such
// in RateOrCodingOutOfRangeCodesNothing.
enum Coding : uint8_t { kUlaw = 0, kAlaw = 1, kLinear = 2 };

// index is the rate argument of g726_state_create; bits is the code width, kbits / 8.
struct Rate {
    uint8_t index;
    int kbits;
    int bits;
};
const Rate kRates[] = {{0, 16, 2}, {1, 24, 3}, {2, 32, 4}, {3, 40, 5}};

struct CodingCase {
    Coding coding;
    const char* name;
};
const CodingCase kCodings[] = {{kLinear, "linear"}, {kUlaw, "ulaw"}, {kAlaw, "alaw"}};

// Packs one code per byte as the interface sends them: groups of 4 bytes read
// as a big-endian word, code k of a group at bits (W - b(k+1)) .. (W - bk - 1)
// where W is 32, or 30 at 24 and 40 kbit/s (the top two bits stay 0).
std::vector<uint8_t> pack(const std::vector<uint8_t>& codes, int bits)
{
    // Codes per group and used bits: 16 kbit/s gives 16 codes in 32 bits, 24 gives 10 in 30, 32
    // gives 8 in 32, 40 gives 6 in 30. At 24 kbit/s code 0 shifts by 30 - 3 = 27, filling bits
    // 27..29.
    const int perGroup = 32 / bits;
    const int width = perGroup * bits;
    std::vector<uint8_t> out;
    // Trailing codes that fill no whole group are dropped. The reference lengths (24000, 7200,
    // 6000, 2400) are multiples of 240 and so of every perGroup, so nothing is lost there.
    for (size_t g = 0; g + perGroup <= codes.size(); g += perGroup) {
        uint32_t word = 0;
        for (int k = 0; k < perGroup; ++k)
            word |= uint32_t{codes[g + k]} << (width - bits * (k + 1));
        // Most significant byte first, so the word is sent big-endian.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(word >> shift));
    }
    return out;
}

// Every encodeAll or decodeAll call gets its own State, so coder history never leaks between
// cases. The constructor expects create to report 1, and the destructor hands over the pointer's
// address.
struct State {
    void* s = nullptr;
    State(uint8_t rate, uint8_t coding) { EXPECT_EQ(g726_state_create(rate, coding, &s), 1); }
    ~State() { g726_state_destroy(&s); }
};

std::vector<uint8_t> encodeAll(uint8_t rate, Coding coding, const std::vector<uint8_t>& input)
{
    State st(rate, coding);
    // The call must consume the whole input, so inputs have to be whole groups; out is then
    // trimmed to the bytes written, and the 0xEE fill only shows if written overruns.
    std::vector<uint8_t> out(input.size() + 8, 0xEE);  // at most 4 bytes per 6 law samples
    int written = -1;
    EXPECT_EQ(g726_encode(st.s, input.data(), static_cast<unsigned>(input.size()), out.data(), &written),
              static_cast<int>(input.size()));
    out.resize(written);
    return out;
}

std::vector<uint8_t> decodeAll(uint8_t rate, Coding coding, const std::vector<uint8_t>& input)
{
    State st(rate, coding);
    // At most 16 codes per 4-byte group, and 2 bytes per linear sample, give 8 output bytes per
    // input byte; the buffer allows twice that.
    std::vector<uint8_t> out(input.size() * 16 + 16, 0xEE);
    int written = -1;
    EXPECT_EQ(g726_decode(st.s, input.data(), static_cast<unsigned>(input.size()), out.data(), &written),
              static_cast<int>(input.size()));
    out.resize(written);
    return out;
}

std::vector<int16_t> asSamples(const std::vector<uint8_t>& b)
{
    // Little-endian pairs; a trailing odd byte is ignored.
    std::vector<int16_t> v(b.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return v;
}

// Compares element by element and reports the first difference; where
// allowed(ours, theirs) holds a difference is accepted.
template <typename T, typename Allowed>
::testing::AssertionResult sameAs(const std::vector<T>& ours, const std::vector<T>& theirs, Allowed allowed)
{
    // A size mismatch is reported at once, without comparing elements.
    if (ours.size() != theirs.size())
        return ::testing::AssertionFailure() << "sizes " << ours.size() << " and " << theirs.size();
    size_t differences = 0, first = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Accepted differences are neither counted nor reported; the post-increment records first
        // only for the first counted difference.
        if (ours[i] != theirs[i] && !allowed(ours[i], theirs[i]) && differences++ == 0)
            first = i;
    }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences << " differences, the first at " << first << ": "
                                         << int(ours[first]) << " against " << int(theirs[first]);
}

template <typename T>
::testing::AssertionResult sameAs(const std::vector<T>& ours, const std::vector<T>& theirs)
{
    // With no predicate, every difference counts.
    return sameAs(ours, theirs, [](T, T) { return false; });
}

// The reference wraps a linear output beyond 16 bits where ours saturates:
// the output is the reconstructed signal times 4, up to twice full scale, so
// a full-scale sample of ours may face any multiple of 4 (the law outputs,
// which never overflow, check the coder's state exactly).
bool saturatedAgainstWrapped(int16_t ours, int16_t theirs)
{
    // Example: a reconstructed 9000 times 4 is 36000, which the reference wraps to 36000 - 65536 =
    // -29536, a multiple of 4; ours gives 32767 and the pair passes. A reference 5 against our
    // 32767 would fail.
    return (ours == 32767 || ours == -32768) && theirs % 4 == 0;
}

// Picks the file of the signal already converted to the input coding.
const char* inputSuffix(Coding coding) { return coding == kLinear ? ".pcm" : coding == kUlaw ? ".ulaw" : ".alaw"; }

// Little-endian, the inverse of asSamples.
std::vector<uint8_t> asBytes(const std::vector<int16_t>& v)
{
    std::vector<uint8_t> b;
    for (int16_t s : v) {
        b.push_back(static_cast<uint8_t>(s));
        b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return b;
}

}  // namespace

// Every rate, from and to linear, mu-law and A-law, on speech and on speech
// loud enough to overload the coder. Only a saturated sample of ours may
// differ from the reference's wrapped one.
TEST(G726, EncodeAndDecodeMatchTheReferenceAtEveryRateAndCoding)
{
    REQUIRE_CODEC_REFERENCE();
    for (const std::string signal : {"speech", "loud"}) {
        for (const Rate& rate : kRates) {
            const std::string prefix = "g726_" + signal + "_" + std::to_string(rate.kbits) + "_";
            for (const CodingCase& c : kCodings) {
                SCOPED_TRACE(prefix + c.name);
                const std::string inputName = signal + inputSuffix(c.coding);
                const std::vector<uint8_t> input = referenceBytes(inputName);
                // 24000 samples: 2 bytes each as linear, 1 as a law byte.
                ASSERT_EQ(input.size(), c.coding == kLinear ? 48000u : 24000u);
                const std::vector<uint8_t> codes = referenceBytes(prefix + "enc_" + c.name + ".codes");
                ASSERT_EQ(codes.size(), 24000u);
                EXPECT_TRUE(sameAs(encodeAll(rate.index, c.coding, input), pack(codes, rate.bits)));

                // Every output coding decodes the codes of the linear input, as codec_ref does.
                const std::vector<uint8_t> packed = pack(referenceBytes(prefix + "enc_linear.codes"), rate.bits);
                const std::vector<uint8_t> expected = referenceBytes(prefix + "dec_" + c.name + ".out");
                ASSERT_EQ(expected.size(), c.coding == kLinear ? 48000u : 24000u);
                const std::vector<uint8_t> decoded = decodeAll(rate.index, c.coding, packed);
                // Law outputs cannot wrap, so they must match byte for byte.
                if (c.coding != kLinear) {
                    EXPECT_TRUE(sameAs(decoded, expected));
                    continue;
                }
                // The count shows where the tolerance applies: never on plain speech, and at least
                // once on the loud signal at each rate.
                int saturated = 0;
                EXPECT_TRUE(sameAs(asSamples(decoded), asSamples(expected), [&](int16_t ours, int16_t theirs) {
                    const bool wrapped = saturatedAgainstWrapped(ours, theirs);
                    saturated += wrapped;
                    return wrapped;
                }));
                if (signal == "speech")
                    EXPECT_EQ(saturated, 0);
                else
                    EXPECT_GT(saturated, 0) << "the loud signal should overload every rate";
            }
        }
    }
}

// Codes no encoder of a smooth signal produces: the predictor and the step
// size reach their limits and the 16-bit registers wrap. Each sequence is
// decoded from a fresh state, at every rate, to every coding.
TEST(G726, StressCodeSequencesDecodeAsTheReference)
{
    REQUIRE_CODEC_REFERENCE();
    for (const Rate& rate : kRates) {
        // The same generator and seeds as codec_ref, so sequence n lines up with the n-th stretch
        // of the reference file.
        const std::vector<std::vector<uint8_t>> sequences = stressCodeSequences(rate.bits);
        for (const CodingCase& c : kCodings) {
            const std::vector<uint8_t> expected =
                referenceBytes("g726_stress_" + std::to_string(rate.kbits) + "_dec_" + c.name + ".out");
            // Output bytes per decoded code.
            const size_t width = c.coding == kLinear ? 2 : 1;
            size_t at = 0;
            for (size_t n = 0; n < sequences.size(); ++n) {
                SCOPED_TRACE(std::to_string(rate.kbits) + " kbit/s to " + c.name + ", sequence " + std::to_string(n));
                const std::vector<uint8_t> decoded = decodeAll(rate.index, c.coding, pack(sequences[n], rate.bits));
                ASSERT_EQ(decoded.size(), sequences[n].size() * width);
                // at walks through the concatenated reference; the final check that at reaches its
                // end catches reference data left unmatched.
                ASSERT_LE(at + decoded.size(), expected.size());
                const std::vector<uint8_t> theirs(expected.begin() + at, expected.begin() + at + decoded.size());
                at += decoded.size();
                if (c.coding == kLinear)
                    EXPECT_TRUE(sameAs(asSamples(decoded), asSamples(theirs), saturatedAgainstWrapped));
                else
                    EXPECT_TRUE(sameAs(decoded, theirs));
            }
            EXPECT_EQ(at, expected.size());
        }
    }
}

// Full-scale square waves and noise overload the encoder at every rate and
// from every input coding; each signal starts from a fresh state.
TEST(G726, OverloadSignalsEncodeAsTheReference)
{
    REQUIRE_CODEC_REFERENCE();
    // Every overload signal has this length (7200), which is a multiple of 240.
    const size_t length = overloadSignals().front().size();
    for (const Rate& rate : kRates) {
        for (const CodingCase& c : kCodings) {
            const std::vector<uint8_t> input = referenceBytes(std::string("overload") + inputSuffix(c.coding));
            const std::vector<uint8_t> codes =
                referenceBytes("g726_overload_" + std::to_string(rate.kbits) + "_enc_" + c.name + ".codes");
            const size_t width = c.coding == kLinear ? 2 : 1;
            ASSERT_EQ(input.size(), overloadSignals().size() * length * width);
            ASSERT_EQ(codes.size(), input.size() / width);
            // One pass per overload signal, each encoded from a fresh State as the reference was.
            for (size_t n = 0; n * length < codes.size(); ++n) {
                SCOPED_TRACE(std::to_string(rate.kbits) + " kbit/s from " + c.name + ", signal " + std::to_string(n));
                const std::vector<uint8_t> signal(input.begin() + n * length * width,
                                                  input.begin() + (n + 1) * length * width);
                const std::vector<uint8_t> theirs(codes.begin() + n * length, codes.begin() + (n + 1) * length);
                EXPECT_TRUE(sameAs(encodeAll(rate.index, c.coding, signal), pack(theirs, rate.bits)));
            }
        }
    }
}

// At 16 kbit/s, 160 samples (320 bytes) become 160 2-bit codes, that is 10 groups of 4 bytes, 40
// bytes; 1600 samples make 10 such frames.
TEST(G726, SixteenKbitLinearFramesOfTalkBack)
{
    const std::vector<int16_t> pcm = speechLike(1600);
    const std::vector<uint8_t> bytes = asBytes(pcm);

    // Frame by frame (320 bytes in, 40 out) equals the whole buffer at once.
    State enc(0, kLinear);
    std::vector<uint8_t> framed;
    for (size_t off = 0; off < bytes.size(); off += 320) {
        uint8_t out[40];
        int written = 0;
        ASSERT_EQ(g726_encode(enc.s, bytes.data() + off, 320, out, &written), 320);
        ASSERT_EQ(written, 40);
        framed.insert(framed.end(), out, out + 40);
    }
    EXPECT_EQ(framed, encodeAll(0, kLinear, bytes));

    State dec(0, kLinear);
    int16_t back[160];
    int written = 0;
    // 40 bytes hold 160 codes, so 320 linear output bytes come back.
    ASSERT_EQ(g726_decode(dec.s, framed.data(), 40, back, &written), 40);
    EXPECT_EQ(written, 320);
}

TEST(G726, WholeGroupsOnlyAtTwentyFourAndFortyKbit)
{
    // At 24 and 40 kbit/s a group is 4 bytes holding 10 or 6 codes; 4 or 6 input bytes both hold
    // just one whole group.
    const std::vector<uint8_t> codes(8, 0x5A);
    for (uint8_t rate : {uint8_t{1}, uint8_t{3}}) {
        SCOPED_TRACE(int(rate));
        const int samplesPerGroup = rate == 1 ? 10 : 6;
        State four(rate, kLinear), six(rate, kLinear);
        std::vector<int16_t> a(32, 0x7777), b(32, 0x7777);
        int wa = 0, wb = 0;
        EXPECT_EQ(g726_decode(four.s, codes.data(), 4, a.data(), &wa), 4);
        // The return is the bytes consumed, 4, and written counts output bytes, 2 per linear
        // sample.
        EXPECT_EQ(g726_decode(six.s, codes.data(), 6, b.data(), &wb), 4);
        EXPECT_EQ(wa, 2 * samplesPerGroup);
        EXPECT_EQ(wb, 2 * samplesPerGroup);
        EXPECT_EQ(a, b);
        // The first sample past the group keeps its fill, so only one group was decoded.
        EXPECT_EQ(a[samplesPerGroup], 0x7777);
    }
}

TEST(G726, TrailingPartialGroupIsNeitherEncodedNorConsumed)
{
    // 165 samples are 330 bytes. At 16 samples (32 bytes) per group that makes 10 groups, 320
    // bytes consumed and 40 written, and out[40] keeps its fill.
    const std::vector<uint8_t> bytes = asBytes(speechLike(165));
    State st(0, kLinear);
    std::vector<uint8_t> out(48, 0xEE);
    int written = 0;
    EXPECT_EQ(g726_encode(st.s, bytes.data(), 330, out.data(), &written), 320);
    EXPECT_EQ(written, 40);
    EXPECT_EQ(out[40], 0xEE);

    // A law coding counts one byte per sample; 5 mu-law bytes make no group.
    State law(2, kUlaw);
    // Rate index 2 is 32 kbit/s, 8 codes per group: 5 bytes make no group, and 13 make one,
    // consuming 8 bytes and writing 4.
    EXPECT_EQ(g726_encode(law.s, bytes.data(), 5, out.data(), &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(g726_encode(law.s, bytes.data(), 13, out.data(), &written), 8);
    EXPECT_EQ(written, 4);
}

TEST(G726, RateOrCodingOutOfRangeCodesNothing)
{
    const std::vector<uint8_t> bytes = asBytes(speechLike(160));
    // Rate indexes 4 and 255 lie past 0..3, and coding 3 is none of the three. State still expects
    // create to succeed, and then both calls must code nothing.
    for (auto [rate, coding] : {std::pair<uint8_t, uint8_t>{4, kLinear}, {255, kUlaw}, {0, 3}}) {
        State st(rate, coding);
        ASSERT_NE(st.s, nullptr);
        std::vector<uint8_t> out(640, 0xEE);
        int written = -1;
        EXPECT_EQ(g726_encode(st.s, bytes.data(), 320, out.data(), &written), 0);
        EXPECT_EQ(written, 0);
        written = -1;
        EXPECT_EQ(g726_decode(st.s, bytes.data(), 40, out.data(), &written), 0);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(out[0], 0xEE);
    }
}

TEST(G726, NullAndEmptyArgumentsAreSafe)
{
    // Creating without a place for the state reports 0, and destroying a null or already null
    // state is accepted.
    EXPECT_EQ(g726_state_create(0, kLinear, nullptr), 0);
    g726_state_destroy(nullptr);
    void* none = nullptr;
    g726_state_destroy(&none);

    State st(2, kLinear);
    uint8_t buf[64] = {};
    int written = -1;
    // Even with a null state the output count is set to 0.
    EXPECT_EQ(g726_encode(nullptr, buf, 32, buf, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(g726_encode(st.s, nullptr, 32, buf, &written), 0);
    EXPECT_EQ(g726_encode(st.s, buf, 32, nullptr, &written), 0);
    EXPECT_EQ(g726_encode(st.s, buf, 32, buf, nullptr), 0);
    EXPECT_EQ(g726_encode(st.s, buf, 0, buf, &written), 0);
    // A negative length passed through the unsigned parameter.
    EXPECT_EQ(g726_encode(st.s, buf, static_cast<unsigned>(-32), buf, &written), 0);
    EXPECT_EQ(g726_decode(st.s, buf, static_cast<unsigned>(-4), buf, &written), 0);
    EXPECT_EQ(g726_decode(nullptr, buf, 4, buf, &written), 0);
    EXPECT_EQ(g726_decode(st.s, buf, 4, nullptr, &written), 0);
    EXPECT_EQ(written, 0);
}
