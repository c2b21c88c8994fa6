// A deterministic speech-like test signal at 8 kHz: voiced syllables made of
// the harmonics of a wandering pitch, shaped by three formants that change
// from syllable to syllable, with syllable envelopes, pauses and soft
// fricative noise. Shared by the codec tests, the reference-vector tool and
// the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace codec_test {

inline std::vector<int16_t> speechLike(int samples, double peak = 12000.0, uint32_t seed = 1)
{
    constexpr double kRate = 8000.0;
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kSyllable = 1600;  // 200 ms
    constexpr int kHarmonics = 24;
    static const double kFormants[][3] = {
        {730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {300, 870, 2240}, {660, 1720, 2410}};

    uint32_t noise = seed * 2654435761u + 1;
    auto nextNoise = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<int32_t>(noise)) / 2147483648.0;
    };
    // Resonance of one formant at frequency f (bandwidth grows with it).
    auto formant = [](double f, double centre) {
        const double width = 60.0 + 0.1 * centre;
        const double x = (f - centre) / width;
        return 1.0 / (1.0 + x * x);
    };

    std::vector<double> raw(samples);
    double phase = 0;
    for (int n = 0; n < samples; ++n) {
        const int syllable = n / kSyllable;
        const double* f = kFormants[(syllable * 3 + seed) % 5];
        const double inSyllable = static_cast<double>(n % kSyllable) / kSyllable;
        const double pitch = 120.0 + 40.0 * std::sin(2 * kPi * n / (kRate * 1.7)) + 12.0 * (syllable % 3);
        phase += pitch / kRate;
        phase -= std::floor(phase);
        double voiced = 0;
        for (int k = 1; k <= kHarmonics && k * pitch < 3800.0; ++k) {
            const double h = k * pitch;
            const double gain = formant(h, f[0]) + 0.5 * formant(h, f[1]) + 0.25 * formant(h, f[2]);
            voiced += gain * std::sin(2 * kPi * k * phase + 0.3 * k);
        }
        const bool pause = (syllable % 4 == 3) && inSyllable > 0.5;
        const double envelope = pause ? 0.0 : std::sin(kPi * inSyllable);
        const double fricative = inSyllable > 0.85 ? 0.05 * nextNoise() : 0.0;
        raw[n] = voiced * envelope + fricative + 0.001 * nextNoise();
    }
    double maxAbs = 1e-9;
    for (double v : raw)
        maxAbs = std::fmax(maxAbs, std::fabs(v));
    std::vector<int16_t> pcm(samples);
    for (int n = 0; n < samples; ++n) {
        const double v = std::round(raw[n] / maxAbs * peak);
        pcm[n] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return pcm;
}

}  // namespace codec_test
