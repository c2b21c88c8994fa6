// IMA ADPCM with the IMA/DVI step and index tables. The code and the
// reconstruction use integer division (code = 4 * diff / step, vpdiff =
// step * code / 4 + step / 8) rather than the usual bit-serial form, so the
// streams are those the cameras send and expect, not the textbook ones.
#include "halbrisk/audio_codecs.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct AdpcmState {
    int predicted = 0;
    int index = 0;
};

// The interface has no handle: one encoder and one decoder state serve the
// whole process. The locks keep concurrent calls from racing on them.
AdpcmState g_encoder;
AdpcmState g_decoder;
std::mutex g_encoderLock;
std::mutex g_decoderLock;

}  // namespace

extern "C" HALBRISK_API void adpcmResetEncode(void)
{
    std::lock_guard lock(g_encoderLock);
    g_encoder = {};
}

extern "C" HALBRISK_API void adpcmResetDecode(void)
{
    std::lock_guard lock(g_decoderLock);
    g_decoder = {};
}

// Clamps of the prediction and the step index almost never act. Written as
// conditional moves they would lie on the chain that carries one sample's
// prediction into the next sample's difference, which sets the encoder's
// speed; as branches they are predicted and leave the chain. The empty asm
// statement keeps the compiler from turning the branch back into a
// conditional move.
#if defined(__GNUC__)
#define ADPCM_RARELY(condition, action)           \
    do {                                          \
        if (__builtin_expect(!!(condition), 0)) { \
            action;                               \
            __asm__ volatile("");                 \
        }                                         \
    } while (0)
#define ADPCM_KEEP_BRANCH() __asm__ volatile("")
#else
#define ADPCM_RARELY(condition, action) \
    do {                                \
        if (condition) {                \
            action;                     \
        }                               \
    } while (0)
#define ADPCM_KEEP_BRANCH() \
    do {                    \
    } while (0)
#endif

// One sample's code (magnitude | sign), advancing the prediction and the
// step index.
static inline int encodeSample(int sample, int& predicted, int& index)
{
    const int step = kStepTable[index];
    int diff = sample - predicted;
    const bool negative = diff < 0;
    diff = negative ? -diff : diff;
    // code = min(7, 4 * diff / step), one binary digit at a time; what the
    // digits take from 4 * diff is step * code, so the reconstruction
    // step * code / 4 needs no multiplication.
    const int scaled = diff * 4;
    int rest = scaled;
    int code = 0;
    // The 4 is rare in speech (the step adapts to the signal), so it is a
    // branch and usually predicted. The 2 and the 1 come close to a coin
    // toss on audio that never repeats, where a branch would be mispredicted
    // every other sample: they are masks.
    if (rest >= 4 * step) {
        rest -= 4 * step;
        code = 4;
        ADPCM_KEEP_BRANCH();
    }
    for (int digit = 2; digit >= 1; digit >>= 1) {
        const int after = rest - digit * step;
        const int below = after >> 31;  // all ones when the digit is 0
        rest = after + (below & (digit * step));
        code |= digit & ~below;
    }
    const int vpdiff = ((scaled - rest) >> 2) + (step >> 3);
    predicted += negative ? -vpdiff : vpdiff;
    ADPCM_RARELY(predicted < -32768, predicted = -32768);
    ADPCM_RARELY(predicted > 32767, predicted = 32767);
    index += code >= 4 ? 2 * code - 6 : -1;  // the index table
    ADPCM_RARELY(index < 0, index = 0);
    ADPCM_RARELY(index > 88, index = 88);
    return code | (negative ? 8 : 0);
}

extern "C" HALBRISK_API int adpcmEncode(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    if (!pcm || !out || pcmBytes <= 0)
        return 0;
    const int samples = pcmBytes >> 1;
    std::lock_guard lock(g_encoderLock);
    // Locals: the byte stores below could alias the global.
    int predicted = g_encoder.predicted;
    int index = g_encoder.index;
    // Two samples per byte, the first in the high nibble; each byte is
    // stored once.
    int i = 0;
    for (; i + 1 < samples; i += 2) {
        const int high = encodeSample(pcm[i], predicted, index);
        const int low = encodeSample(pcm[i + 1], predicted, index);
        out[i >> 1] = static_cast<uint8_t>((high << 4) | low);
    }
    if (i < samples)
        out[i >> 1] = static_cast<uint8_t>(encodeSample(pcm[i], predicted, index) << 4);
    g_encoder.predicted = predicted;
    g_encoder.index = index;
    return samples;
}

namespace {

// The signed reconstruction step of every step index and code (magnitude |
// sign): +-(step * magnitude / 4 + step / 8), worked out once ahead, so that
// decoding a code is a look-up and an add.
struct SignedSteps {
    int value[89][16];
};

constexpr SignedSteps makeSignedSteps()
{
    SignedSteps t{};
    for (int index = 0; index < 89; ++index) {
        const int step = kStepTable[index];
        for (int code = 0; code < 16; ++code) {
            const int magnitude = code & 7;
            const int vpdiff = step * magnitude / 4 + step / 8;
            t.value[index][code] = (code & 8) ? -vpdiff : vpdiff;
        }
    }
    return t;
}

constexpr SignedSteps kSignedSteps = makeSignedSteps();

// One code: the prediction moves by its signed step and is clamped to 16
// bits, the step index moves by the index table and is clamped to 0..88;
// the clamps as predicted branches off the two chains (see ADPCM_RARELY).
inline int decodeCode(int code, int& predicted, int& index)
{
    predicted += kSignedSteps.value[index][code];
    ADPCM_RARELY(predicted < -32768, predicted = -32768);
    ADPCM_RARELY(predicted > 32767, predicted = 32767);
    index += kIndexTable[code & 7];
    ADPCM_RARELY(index < 0, index = 0);
    ADPCM_RARELY(index > 88, index = 88);
    return predicted;
}

}  // namespace

extern "C" HALBRISK_API int adpcmDecode(const uint8_t* in, int inBytes, int16_t* out)
{
    if (!in || !out || inBytes <= 0)
        return 0;
    std::lock_guard lock(g_decoderLock);
    // Locals: the sample stores below could alias the global.
    int predicted = g_decoder.predicted;
    int index = g_decoder.index;
    for (int i = 0; i < inBytes; ++i) {
        const int byte = in[i];
        out[2 * i] = static_cast<int16_t>(decodeCode(byte >> 4, predicted, index));
        out[2 * i + 1] = static_cast<int16_t>(decodeCode(byte & 15, predicted, index));
    }
    g_decoder.predicted = predicted;
    g_decoder.index = index;
    return 2 * inBytes;
}
