// G.726 coder. The arithmetic follows the recommendation's fixed-point
// description block by block (names in the comments are its blocks); the
// 16-bit state words wrap as the recommendation's registers do.
#include "codecs/g726_coder.h"

#include <cstdlib>

#include "codecs/g711_law.h"

namespace halbrisk::codecs {

struct G726Coder::Tables {
    int bits;
    int quantizerStates;  // 2^bits, less one where the zero code is unused
    const int* decisionLevels;
    const int* dqln;  // log reconstruction level per code
    const int* wi;    // scale factor multiplier per code
    const int* fi;    // transition weight per code
};

namespace {

constexpr int kQ16[] = {261};
constexpr int kDqln16[] = {116, 365, 365, 116};
constexpr int kWi16[] = {-704, 14048, 14048, -704};
constexpr int kFi16[] = {0, 0xE00, 0xE00, 0};

constexpr int kQ24[] = {8, 218, 331};
constexpr int kDqln24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int kWi24[] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr int kFi24[] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

constexpr int kQ32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int kDqln32[] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
constexpr int kWi32[] = {-384, 576,   1312,  2048,  3584,  6336, 11360, 35904,
                         35904, 11360, 6336, 3584, 2048, 1312, 576,   -384};
constexpr int kFi32[] = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                         0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};

constexpr int kQ40[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
constexpr int kDqln40[] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429,
                           459,   488, 514, 539, 566, 566, 539, 514, 488, 459, 429,
                           395,   358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int kWi40[] = {448,   448,   768,   1248,  1280,  1312,  1856,  3200,  4512,  5728, 7008,
                         8960,  11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
                         5728,  4512,  3200,  1856,  1312,  1280,  1248,  768,   448,   448};
constexpr int kFi40[] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                         0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400,
                         0x200, 0x200, 0x200, 0x200, 0x200, 0,     0,     0,     0,     0};

// Number of significant bits of a non-negative value (0 for 0).
inline int bitLength(int v) { return v == 0 ? 0 : topBit(static_cast<unsigned>(v)) + 1; }

// FMULT: multiplies a predictor coefficient by a signal in floating form.
inline int fmult(int an, int srn)
{
    const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const int anexp = bitLength(anmag) - 6;
    const int anmant = anmag == 0 ? 32 : (anexp >= 0 ? anmag >> anexp : anmag << -anexp);
    const int wanexp = anexp + ((srn >> 6) & 0x0F) - 13;
    const int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
    const int product = wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
    return ((an ^ srn) < 0) ? -product : product;
}

// FLOATA / FLOATB: a signed value as sign, 4-bit exponent and 6-bit mantissa.
inline int16_t toFloatForm(int magnitude, bool negative)
{
    if (magnitude == 0)
        return static_cast<int16_t>(negative ? 0xFC20 : 0x20);
    const int exponent = bitLength(magnitude);
    const int value = (exponent << 6) + ((magnitude << 6) >> exponent);
    return static_cast<int16_t>(negative ? value - 0x400 : value);
}

const G726Coder::Tables kTables[4] = {
    {2, 4, kQ16, kDqln16, kWi16, kFi16},
    {3, 7, kQ24, kDqln24, kWi24, kFi24},
    {4, 15, kQ32, kDqln32, kWi32, kFi32},
    {5, 31, kQ40, kDqln40, kWi40, kFi40},
};

}  // namespace

G726Coder::G726Coder(G726Rate rate) : tables_(&kTables[static_cast<int>(rate) & 3]) {}

int G726Coder::bitsPerCode() const { return tables_->bits; }

G726Coder::Prediction G726Coder::predict() const
{
    // FMULT and ACCUM: zero predictor over the six differences, pole
    // predictor over the two reconstructed signals.
    int sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi += fmult(b_[i] >> 2, dq_[i]);
    sezi = static_cast<int16_t>(sezi);
    const int sei = static_cast<int16_t>(sezi + fmult(a_[1] >> 2, sr_[1]) + fmult(a_[0] >> 2, sr_[0]));

    // MIX: the scale factor, between the unlocked and the locked one.
    int y;
    if (ap_ >= 256) {
        y = yu_;
    } else {
        y = yl_ >> 6;
        const int dif = yu_ - y;
        const int al = ap_ >> 2;
        if (dif > 0)
            y += (dif * al) >> 6;
        else if (dif < 0)
            y += (dif * al + 0x3F) >> 6;
    }
    return {sei >> 1, sezi >> 1, y};
}

int G726Coder::quantize(int d, int y) const
{
    // LOG and SUBTB: log2 of |d| in 4.7 fixed point, less the scale factor.
    const int dqm = std::abs(d);
    const int exponent = bitLength(dqm >> 1);
    const int mant = ((dqm << 7) >> exponent) & 0x7F;
    const int dl = (exponent << 7) + mant;
    const int dln = static_cast<int16_t>(dl - (y >> 2));
    // QUAN
    const int size = (tables_->quantizerStates - 1) >> 1;
    int i = 0;
    while (i < size && dln >= tables_->decisionLevels[i])
        ++i;
    if (d < 0)
        return (size << 1) + 1 - i;
    if (i == 0 && (tables_->quantizerStates & 1))
        return tables_->quantizerStates;  // the all-ones code stands for the unused zero
    return i;
}

int G726Coder::reconstructAndUpdate(int code, const Prediction& p)
{
    const int signBit = 1 << (tables_->bits - 1);
    // ADDA and ANTILOG: the quantized difference in sign-magnitude form.
    const int dql = tables_->dqln[code] + (p.y >> 2);
    int dq;
    if (dql < 0) {
        dq = (code & signBit) ? -0x8000 : 0;
    } else {
        const int dex = (dql >> 7) & 15;
        const int dqt = 128 + (dql & 127);
        const int mag = (dqt << 7) >> (14 - dex);
        dq = (code & signBit) ? mag - 0x8000 : mag;
    }
    // ADDB: the reconstructed signal; ADDC: its pole-predictor part.
    const int sr = static_cast<int16_t>(dq < 0 ? p.se - (dq & 0x7FFF) : p.se + dq);
    const int dqsez = static_cast<int16_t>(sr + p.sez - p.se);
    update(p.y, tables_->wi[code], tables_->fi[code], dq, sr, dqsez);
    return sr;
}

void G726Coder::update(int y, int wi, int fi, int dq, int sr, int dqsez)
{
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // TRANS: a large difference while a tone was seen means a transition.
    const int ylint = yl_ >> 15;
    const int ylfrac = (yl_ >> 10) & 0x1F;
    const int thr = ylint > 9 ? (31 << 10) : ((32 + ylfrac) << ylint);
    const int dqthr = (thr + (thr >> 1)) >> 1;
    const bool tr = td_ && mag > dqthr;

    // FUNCTW, FILTD, LIMB: unlocked scale factor; FILTE: locked one.
    int yu = y + ((wi - y) >> 5);
    if (yu < 544)
        yu = 544;
    else if (yu > 5120)
        yu = 5120;
    yu_ = static_cast<int16_t>(yu);
    yl_ += yu + ((-yl_) >> 6);

    int a2p = 0;
    if (tr) {
        // TRIGB: a transition resets the predictor.
        a_[0] = a_[1] = 0;
        for (auto& b : b_)
            b = 0;
    } else {
        // UPA2 and LIMC: second pole coefficient.
        const int pks1 = pk0 ^ pk_[0];
        a2p = a_[1] - (a_[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? a_[0] : -a_[0];
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ pk_[1]) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 0x80;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        a_[1] = static_cast<int16_t>(a2p);

        // UPA1 and LIMD: first pole coefficient.
        int a1 = a_[0] - (a_[0] >> 8);
        if (dqsez != 0)
            a1 += pks1 == 0 ? 192 : -192;
        const int a1ul = 15360 - a2p;
        if (a1 < -a1ul)
            a1 = -a1ul;
        else if (a1 > a1ul)
            a1 = a1ul;
        a_[0] = static_cast<int16_t>(a1);

        // UPB and XOR: zero coefficients (leakier at 40 kbit/s).
        const int leak = tables_->bits == 5 ? 9 : 8;
        for (int i = 0; i < 6; ++i) {
            int bi = b_[i] - (b_[i] >> leak);
            if (mag != 0)
                bi += (dq ^ dq_[i]) >= 0 ? 128 : -128;
            b_[i] = static_cast<int16_t>(bi);
        }
    }

    // DELAY and FLOATA, FLOATB: history in floating form.
    for (int i = 5; i > 0; --i)
        dq_[i] = dq_[i - 1];
    dq_[0] = toFloatForm(mag, dq < 0);
    sr_[1] = sr_[0];
    if (sr > -32768)
        sr_[0] = toFloatForm(std::abs(sr), sr < 0);
    else
        sr_[0] = static_cast<int16_t>(0xFC20);
    pk_[1] = pk_[0];
    pk_[0] = static_cast<int16_t>(pk0);

    // TONE: a strongly negative second pole means a tone (a modem).
    td_ = !tr && a2p < -11776;

    // FILTA, FILTB, SUBTC, TRIGA: adaptation speed control.
    dms_ = static_cast<int16_t>(dms_ + ((fi - dms_) >> 5));
    dml_ = static_cast<int16_t>(dml_ + (((fi << 2) - dml_) >> 7));
    if (tr)
        ap_ = 256;
    else if (y < 1536 || td_ || std::abs((dms_ << 2) - dml_) >= (dml_ >> 3))
        ap_ = static_cast<int16_t>(ap_ + ((0x200 - ap_) >> 4));
    else
        ap_ = static_cast<int16_t>(ap_ + ((-ap_) >> 4));
}

int G726Coder::encode(int sample14)
{
    const Prediction p = predict();
    const int code = quantize(sample14 - p.se, p.y);
    reconstructAndUpdate(code, p);
    return code;
}

int G726Coder::decode(int code)
{
    const Prediction p = predict();
    return reconstructAndUpdate(code & ((1 << tables_->bits) - 1), p);
}

// SYNC: re-quantizes the law value that the reconstructed signal compresses
// to; when that would not give back the received code, the law value moves
// one step toward it.
int G726Coder::syncAdjustment(int expanded, int code, const Prediction& p) const
{
    const int id = quantize((expanded >> 2) - p.se, p.y);
    if (id == code)
        return 0;
    // Codes in order of value: flip the sign bit to compare.
    const int signBit = 1 << (tables_->bits - 1);
    return (id ^ signBit) > (code ^ signBit) ? -1 : 1;
}

uint8_t G726Coder::decodeToUlaw(int code)
{
    code &= (1 << tables_->bits) - 1;
    const Prediction p = predict();
    int sr = reconstructAndUpdate(code, p);
    if (sr <= -32768)
        sr = 0;
    const uint8_t sp = ulawOfMagnitude(sr < 0 ? -sr : sr, sr < 0);
    // Mu-law magnitudes fall as the code rises within each sign; +0 and -0
    // are the same value, so the step below +0 is the smallest negative one.
    switch (syncAdjustment(ulawToLinear(sp), code, p)) {
    case -1:
        if (sp & 0x80)
            return sp == 0xFF ? 0x7E : sp + 1;
        return sp == 0x00 ? 0x00 : sp - 1;
    case 1:
        if (sp & 0x80)
            return sp == 0x80 ? 0x80 : sp - 1;
        return sp == 0x7F ? 0xFE : sp + 1;
    default:
        return sp;
    }
}

uint8_t G726Coder::decodeToAlaw(int code)
{
    code &= (1 << tables_->bits) - 1;
    const Prediction p = predict();
    int sr = reconstructAndUpdate(code, p);
    if (sr <= -32768)
        sr = -1;
    const uint8_t sp = linearToAlaw((sr >> 1) << 3);  // A-law works on 13 bits
    // A-law magnitudes rise with the code once the even bits are restored.
    const auto step = [](uint8_t v, int by) { return static_cast<uint8_t>(((v ^ 0x55) + by) ^ 0x55); };
    switch (syncAdjustment(alawToLinear(sp), code, p)) {
    case -1:
        if (sp & 0x80)
            return sp == 0xD5 ? 0x55 : step(sp, -1);
        return sp == 0x2A ? 0x2A : step(sp, 1);
    case 1:
        if (sp & 0x80)
            return sp == 0xAA ? 0xAA : step(sp, 1);
        return sp == 0x55 ? 0xD5 : step(sp, -1);
    default:
        return sp;
    }
}

}  // namespace halbrisk::codecs
