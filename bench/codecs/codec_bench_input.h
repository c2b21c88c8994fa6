// The common input of both codec benchmark programs: thirty seconds of
// speech-like audio, coded in the 160-sample buffers that talk-back and the
// stream sink hand over, so that the two programs' rates compare directly;
// and the one-sample runs that codecs_bench alternates between them.
//
// Thirty seconds, because a sample replays its input: one second replayed a
// few hundred times in 20 ms is learnt by the processor's branch predictor,
// and coders that branch on the signal (ADPCM's digits, spandsp's and ours)
// then ran at two to three times the speed they have on audio that does not
// repeat, as talk-back's never does.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "speech_like.h"

namespace codec_bench {

constexpr int kSamples = 8000 * 30;
constexpr int kBuffer = 160;

inline const std::vector<int16_t>& speech()
{
    static const std::vector<int16_t> pcm = codec_test::speechLike(kSamples);
    return pcm;
}

// Times code(offset) over [0, end) in steps of stride and reports the rate in
// samples of the input.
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

// How long one sample of a rate runs: short, so that many samples of ours
// and of spandsp's can take turns.
constexpr double kSampleSeconds = 0.02;

// A benchmark's name without the run options the library appends.
inline std::string shortName(const std::string& name)
{
    const auto at = name.find("/min_time:");
    return at == std::string::npos ? name : name.substr(0, at);
}

// Keeps the rate of the runs it is given and prints nothing.
class RateOnly : public benchmark::BenchmarkReporter {
public:
    double rate = 0;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && it != run.counters.end())
                rate = it->second;
        }
    }
};

// One sample of the benchmark named `name` (with or without its run
// options, such as "/min_time:0.020"): samples per second, 0 when there is
// no such benchmark.
inline double sampleRate(const std::string& name)
{
    RateOnly reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter, "^" + shortName(name) + "(/min_time:[^/]*)?$");
    return reporter.rate;
}

}  // namespace codec_bench

// The benchmarks both programs define, registered under the same names so
// that their rates pair up.
#define CODEC_BENCH_REGISTER_SHARED()                                              \
    BENCHMARK_CAPTURE(G711Encode, alaw, 0)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G711Encode, ulaw, 1)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G711Decode, alaw, 0)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G711Decode, ulaw, 1)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Encode, 16k, 16)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Encode, 24k, 24)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Encode, 32k, 32)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Encode, 40k, 40)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Decode, 16k, 16)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Decode, 24k, 24)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Decode, 32k, 32)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK_CAPTURE(G726Decode, 40k, 40)->MinTime(codec_bench::kSampleSeconds);  \
    BENCHMARK(ImaAdpcmEncode)->MinTime(codec_bench::kSampleSeconds);               \
    BENCHMARK(ImaAdpcmDecode)->MinTime(codec_bench::kSampleSeconds)
