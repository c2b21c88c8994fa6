// The common input of both codec benchmark programs: one second of
// speech-like audio, coded in the 160-sample buffers that talk-back and the
// stream sink hand over, so that the two programs' rates compare directly.
#pragma once

#include <cstdint>
#include <vector>

#include "speech_like.h"

namespace codec_bench {

constexpr int kSamples = 8000;
constexpr int kBuffer = 160;

inline const std::vector<int16_t>& speech()
{
    static const std::vector<int16_t> pcm = codec_test::speechLike(kSamples);
    return pcm;
}

}  // namespace codec_bench
