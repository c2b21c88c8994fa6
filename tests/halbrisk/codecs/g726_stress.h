// Inputs that drive G.726 where smooth signals never take it: long random
// code sequences, every code and a few short patterns repeated many times
// (the predictor and the step size run into their limits and the 16-bit
// registers wrap), and full-scale square waves and noise for the encoder.
// Each sequence or signal starts from a fresh coder state. Every length is a
// whole number of groups at every rate (240 samples). Shared by the codec
// tests and the reference-vector tool.
#pragma once

#include <cstdint>
#include <vector>

namespace codec_test {

namespace stress_detail {
inline uint32_t next(uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}
}  // namespace stress_detail

inline std::vector<std::vector<uint8_t>> stressCodeSequences(int bits)
{
    const int codes = 1 << bits;
    uint32_t seed = 0x6726u + static_cast<uint32_t>(bits);
    std::vector<std::vector<uint8_t>> all;
    for (int n = 0; n < 4; ++n) {
        std::vector<uint8_t> random(6000);
        for (uint8_t& c : random)
            c = static_cast<uint8_t>(stress_detail::next(seed) % codes);
        all.push_back(random);
    }
    for (int c = 0; c < codes; ++c)
        all.emplace_back(2400, static_cast<uint8_t>(c));
    for (int n = 0; n < 16; ++n) {
        std::vector<uint8_t> pattern(2 + stress_detail::next(seed) % 5);
        for (uint8_t& c : pattern)
            c = static_cast<uint8_t>(stress_detail::next(seed) % codes);
        std::vector<uint8_t> repeated(2400);
        for (size_t i = 0; i < repeated.size(); ++i)
            repeated[i] = pattern[i % pattern.size()];
        all.push_back(repeated);
    }
    return all;
}

inline std::vector<std::vector<int16_t>> overloadSignals()
{
    constexpr int kLength = 7200;
    std::vector<std::vector<int16_t>> all;
    for (int period : {2, 3, 4, 5, 6, 8, 10, 16, 20, 40, 80, 160}) {
        std::vector<int16_t> square(kLength);
        for (int i = 0; i < kLength; ++i)
            square[i] = (i % period) < period / 2 ? int16_t{32767} : int16_t{-32768};
        all.push_back(square);
    }
    uint32_t seed = 0x5157u;
    for (int n = 0; n < 2; ++n) {
        std::vector<int16_t> noise(kLength);
        for (int16_t& v : noise)
            v = static_cast<int16_t>(stress_detail::next(seed));
        all.push_back(noise);
    }
    return all;
}

}  // namespace codec_test
