// The ITU-T G.726 ADPCM coder, one sample or one code at a time: adaptive
// quantizer, scale-factor adaptation, adaptation speed control, the two-pole
// six-zero predictor, tone and transition detection, and the synchronous
// coding adjustment for law output. Packing of codes is the caller's job.
#pragma once

#include <cstdint>

namespace halbrisk::codecs {

enum class G726Rate : uint8_t { k16 = 0, k24 = 1, k32 = 2, k40 = 3 };

class G726Coder {
public:
    explicit G726Coder(G726Rate rate);

    int bitsPerCode() const;

    // Encodes one 14-bit linear sample; returns its code.
    int encode(int sample14);

    // Decodes one code; returns the 14-bit reconstructed signal (it may lie
    // somewhat outside 14 bits on overload).
    int decode(int code);
    // Decodes one code to a mu-law or A-law byte, with the synchronous coding
    // adjustment that keeps tandem ADPCM-PCM-ADPCM codings lossless.
    uint8_t decodeToUlaw(int code);
    uint8_t decodeToAlaw(int code);

    struct Tables;  // per-rate quantizer and adaptation tables

private:
    struct Prediction {
        int se;   // signal estimate
        int sez;  // its zero-predictor part
        int y;    // quantizer scale factor
    };
    Prediction predict() const;
    int quantize(int d, int y) const;
    int reconstructAndUpdate(int code, const Prediction& p);
    void update(int y, int wi, int fi, int dq, int sr, int dqsez);
    // -1 when the law value must move one step lower, +1 higher, 0 not at all.
    int syncAdjustment(int expanded, int code, const Prediction& p) const;

    const Tables* tables_;
    // State at the recommendation's reset values.
    int32_t yl_ = 34816;  // locked scale factor
    int16_t yu_ = 544;    // unlocked scale factor
    int16_t dms_ = 0;     // short-term average of F[I]
    int16_t dml_ = 0;     // long-term average of F[I]
    int16_t ap_ = 0;      // speed control
    int16_t a_[2] = {0, 0};
    int16_t b_[6] = {0, 0, 0, 0, 0, 0};
    int16_t pk_[2] = {0, 0};
    int16_t dq_[6] = {32, 32, 32, 32, 32, 32};  // floating form: 4-bit exponent, 6-bit mantissa
    int16_t sr_[2] = {32, 32};
    bool td_ = false;  // tone detected
};

}  // namespace halbrisk::codecs
