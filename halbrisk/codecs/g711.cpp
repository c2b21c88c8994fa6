// G.711 entry points: one law byte per 16-bit sample and back.
#include "halbrisk/audio_codecs.h"

#include "codecs/g711_law.h"

using namespace halbrisk::codecs;

namespace {

// Codes by magnitude for positive samples; a negative sample's code is the
// one of its one's complement without the sign bit. Encoding runs on every
// captured buffer.
struct EncodeTables {
    uint8_t ulaw[8192];  // by sample >> 2
    uint8_t alaw[2048];  // by sample >> 4
};

const EncodeTables& encodeTables()
{
    static const EncodeTables tables = [] {
        EncodeTables t{};
        for (int m = 0; m < 8192; ++m)
            t.ulaw[m] = linearToUlaw(m * 4);
        for (int m = 0; m < 2048; ++m)
            t.alaw[m] = linearToAlaw(m * 16);
        return t;
    }();
    return tables;
}

}  // namespace

extern "C" HALBRISK_API int G711_EnCode(uint8_t* out, const int16_t* pcm, int pcmBytes, int law)
{
    if (!out || !pcm)
        return -1;
    if (pcmBytes <= 0)
        return 0;
    const int samples = pcmBytes / 2;
    const EncodeTables& t = encodeTables();
    if (law) {
        for (int i = 0; i < samples; ++i) {
            const int v = pcm[i];
            const int negative = v < 0;
            out[i] = static_cast<uint8_t>(t.ulaw[(negative ? ~v : v) >> 2] ^ (negative << 7));
        }
    } else {
        for (int i = 0; i < samples; ++i) {
            const int v = pcm[i];
            const int negative = v < 0;
            out[i] = static_cast<uint8_t>(t.alaw[(negative ? ~v : v) >> 4] ^ (negative << 7));
        }
    }
    return samples;
}

extern "C" HALBRISK_API int G711_Decode(int16_t* out, const uint8_t* in, int inBytes, int law)
{
    if (!out || !in)
        return -1;
    if (inBytes <= 0)
        return 0;
    // Table look-up: decoding runs on every received audio frame.
    static const auto tables = [] {
        struct { int16_t ulaw[256]; int16_t alaw[256]; } t{};
        for (int c = 0; c < 256; ++c) {
            t.ulaw[c] = ulawToLinear(static_cast<uint8_t>(c));
            t.alaw[c] = alawToLinear(static_cast<uint8_t>(c));
        }
        return t;
    }();
    const int16_t* table = law ? tables.ulaw : tables.alaw;
    for (int i = 0; i < inBytes; ++i)
        out[i] = table[in[i]];
    return 2 * inBytes;
}
