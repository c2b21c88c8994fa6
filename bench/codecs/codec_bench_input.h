// The common input of both codec benchmark programs: one second of
// speech-like audio, coded in the 160-sample buffers that talk-back and the
// stream sink hand over, so that the two programs' rates compare directly.
#pragma once

#include <benchmark/benchmark.h>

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

// Times code(offset) over [0, end) in steps of stride and reports the rate in
// samples of the one-second input.
template <typename Code>
void timeBuffers(benchmark::State& state, int end, int stride, Code code)
{
    for (auto _ : state) {
        for (int off = 0; off + stride <= end; off += stride)
            benchmark::DoNotOptimize(code(off));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace codec_bench

// The benchmarks both programs define, registered under the same names so
// that their rates pair up.
#define CODEC_BENCH_REGISTER_SHARED()        \
    BENCHMARK_CAPTURE(G711Encode, alaw, 0);  \
    BENCHMARK_CAPTURE(G711Encode, ulaw, 1);  \
    BENCHMARK_CAPTURE(G711Decode, alaw, 0);  \
    BENCHMARK_CAPTURE(G711Decode, ulaw, 1);  \
    BENCHMARK_CAPTURE(G726Encode, 16k, 16);  \
    BENCHMARK_CAPTURE(G726Encode, 24k, 24);  \
    BENCHMARK_CAPTURE(G726Encode, 32k, 32);  \
    BENCHMARK_CAPTURE(G726Encode, 40k, 40);  \
    BENCHMARK_CAPTURE(G726Decode, 16k, 16);  \
    BENCHMARK_CAPTURE(G726Decode, 24k, 24);  \
    BENCHMARK_CAPTURE(G726Decode, 32k, 32);  \
    BENCHMARK_CAPTURE(G726Decode, 40k, 40);  \
    BENCHMARK(ImaAdpcmEncode);               \
    BENCHMARK(ImaAdpcmDecode)
