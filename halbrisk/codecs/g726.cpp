// G.726 entry points: a coder per state, linear or law samples on one side,
// codes packed into 4-byte big-endian groups on the other.
#include "halbrisk/audio_codecs.h"

#include <climits>
#include <new>

#include "codecs/g711_law.h"
#include "codecs/g726_coder.h"

using namespace halbrisk::codecs;

namespace {

// The values are the coding argument of g726_state_create, which casts it straight to this type
// after checking it is at most 2.
enum Coding : uint8_t { kUlaw = 0, kAlaw = 1, kLinear = 2 };

// The object behind the opaque state pointer. Encode and decode calls on one handle advance the
// same coder history, so each handle should carry one continuous signal.
struct G726Stream {
    G726Coder coder;
    Coding coding;
    bool usable;  // false: the rate or the coding was out of range, nothing is coded
    // Codes per 4-byte group (16, 10, 8, 6): 32 bits, or 30 after two zero
    // bits at 24 and 40 kbit/s.
    int codesPerGroup() const { return 32 / coder.bitsPerCode(); }
};

// An unusable stream is treated like a null state, so every entry point returns 0 for it.
G726Stream* streamOf(void* state)
{
    auto* s = static_cast<G726Stream*>(state);
    return s && s->usable ? s : nullptr;
}

// Lengths arrive unsigned; one above INT_MAX is a negative length in disguise.
bool usableLength(unsigned bytes) { return bytes > 0 && bytes <= static_cast<unsigned>(INT_MAX); }

// Big-endian: the first code packed ends up in the high bits of byte 0.
void putGroup(uint8_t* out, uint32_t word)
{
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
}

uint32_t getGroup(const uint8_t* in)
{
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

// Decodes one code and stores the sample at index i of out.
inline void decodeInto(G726Stream& s, int code, void* out, int i)
{
    // The stream's coding decides both the sample type behind out and how the coder's output is
    // converted.
    switch (s.coding) {
    case kLinear: {
        // g726_encode feeds the coder samples shifted right by 2; multiplying by 4 restores the
        // 16-bit scale, and the clamp keeps the result in int16_t range.
        int v = s.coder.decode(code) * 4;
        if (v > 32767)
            v = 32767;
        else if (v < -32768)
            v = -32768;
        static_cast<int16_t*>(out)[i] = static_cast<int16_t>(v);
        break;
    }
    case kUlaw:
        static_cast<uint8_t*>(out)[i] = s.coder.decodeToUlaw(code);
        break;
    case kAlaw:
        static_cast<uint8_t*>(out)[i] = s.coder.decodeToAlaw(code);
        break;
    }
}

}  // namespace

extern "C" HALBRISK_API int g726_state_create(uint8_t rateIndex, uint8_t coding, void** state)
{
    if (!state)
        return 0;
    // Bad arguments still yield a stream that g726_state_destroy can free, but it is marked
    // unusable.
    const bool usable = rateIndex <= 3 && coding <= 2;
    auto* created = new (std::nothrow)
        G726Stream{G726Coder(usable ? static_cast<G726Rate>(rateIndex) : G726Rate::k16),
                   usable ? static_cast<Coding>(coding) : kLinear, usable};
    // On allocation failure *state is left as it was.
    if (!created)
        return 0;
    *state = created;
    return 1;
}

extern "C" HALBRISK_API void g726_state_destroy(void** state)
{
    if (!state || !*state)
        return;
    // The caller owns the stream; the pointer is cleared so a second destroy does nothing.
    delete static_cast<G726Stream*>(*state);
    *state = nullptr;
}

extern "C" HALBRISK_API int g726_encode(void* state, const void* in, unsigned inBytes, uint8_t* out, int* outBytes)
{
    if (outBytes)
        *outBytes = 0;
    G726Stream* s = streamOf(state);
    if (!s || !in || !out || !outBytes || !usableLength(inBytes))
        return 0;
    const int bits = s->coder.bitsPerCode();
    const int perGroup = s->codesPerGroup();
    const int bytesPerSample = s->coding == kLinear ? 2 : 1;
    // Only whole groups are coded. Example: 32 kbit/s linear gives 8 codes per group; 100 input
    // bytes are 50 samples, which make 6 groups, 48 samples and 24 output bytes.
    const int groups = static_cast<int>(inBytes / bytesPerSample) / perGroup;
    const auto* pcm = static_cast<const int16_t*>(in);
    const auto* law = static_cast<const uint8_t*>(in);
    int n = 0;
    for (int g = 0; g < groups; ++g) {
        uint32_t word = 0;
        for (int k = 0; k < perGroup; ++k, ++n) {
            int sample;
            switch (s->coding) {
            case kLinear: sample = pcm[n] >> 2; break;
            case kUlaw: sample = ulawToLinear(law[n]) >> 2; break;
            default: sample = alawToLinear(law[n]) >> 2; break;
            }
            // At 24 kbit/s, ten 3-bit codes fill 30 bits, leaving the top two bits zero.
            word = (word << bits) | static_cast<uint32_t>(s->coder.encode(sample));
        }
        putGroup(out + 4 * g, word);
    }
    *outBytes = 4 * groups;
    // The return value is the number of input bytes consumed, possibly fewer than inBytes; in the
    // example above it is 96.
    return n * bytesPerSample;
}

extern "C" HALBRISK_API int g726_decode(void* state, const uint8_t* in, unsigned inBytes, void* out, int* outBytes)
{
    if (outBytes)
        *outBytes = 0;
    G726Stream* s = streamOf(state);
    if (!s || !in || !out || !outBytes || !usableLength(inBytes))
        return 0;
    const int bits = s->coder.bitsPerCode();
    const int mask = (1 << bits) - 1;
    int samples = 0;
    int consumed = 0;
    // 2-bit and 4-bit codes divide a byte evenly; 3-bit and 5-bit codes do not.
    if (8 % bits == 0) {
        // 16 and 32 kbit/s: codes never cross a byte, every byte decodes.
        const int perByte = 8 / bits;
        for (unsigned i = 0; i < inBytes; ++i) {
            // Codes are read from the high bits first, matching the packing order of encode: with
            // 4-bit codes, byte 0x3A gives 3, then 10.
            for (int k = perByte - 1; k >= 0; --k)
                decodeInto(*s, (in[i] >> (k * bits)) & mask, out, samples++);
        }
        consumed = static_cast<int>(inBytes);
    } else {
        // 24 and 40 kbit/s: only whole groups decode.
        const int perGroup = s->codesPerGroup();
        // Trailing bytes that do not fill a group are left unconsumed.
        const int groups = static_cast<int>(inBytes / 4);
        for (int g = 0; g < groups; ++g) {
            const uint32_t word = getGroup(in + 4 * g);
            for (int k = perGroup - 1; k >= 0; --k)
                decodeInto(*s, static_cast<int>(word >> (k * bits)) & mask, out, samples++);
        }
        consumed = 4 * groups;
    }
    *outBytes = samples * (s->coding == kLinear ? 2 : 1);
    return consumed;
}
