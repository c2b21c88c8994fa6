// libspandsp's G.711, G.726 and IMA ADPCM on the input that codecs_bench
// codes with libhalbrisk. A program of its own: both libraries export
// g726_encode/g726_decode. codecs_bench runs it and prints the ratios; the
// benchmark names match those of codecs_bench.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include "codec_bench_input.h"

using namespace codec_bench;

namespace {

void setRate(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kSamples); }

void G711Encode(benchmark::State& state, int law)
{
    g711_state_t* s = g711_init(nullptr, law ? G711_ULAW : G711_ALAW);
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(g711_encode(s, out.data(), speech().data() + off, kBuffer));
        benchmark::ClobberMemory();
    }
    g711_free(s);
    setRate(state);
}

void G711Decode(benchmark::State& state, int law)
{
    g711_state_t* s = g711_init(nullptr, law ? G711_ULAW : G711_ALAW);
    std::vector<uint8_t> codes(kSamples);
    g711_encode(s, codes.data(), speech().data(), kSamples);
    std::vector<int16_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(g711_decode(s, out.data(), codes.data() + off, kBuffer));
        benchmark::ClobberMemory();
    }
    g711_free(s);
    setRate(state);
}

void G726Encode(benchmark::State& state, int kbits)
{
    g726_state_t* s = g726_init(nullptr, kbits * 1000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(g726_encode(s, out.data(), speech().data() + off, kBuffer));
        benchmark::ClobberMemory();
    }
    g726_free(s);
    setRate(state);
}

void G726Decode(benchmark::State& state, int kbits)
{
    g726_state_t* enc = g726_init(nullptr, kbits * 1000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<uint8_t> codes(kSamples);
    const int bytes = g726_encode(enc, codes.data(), speech().data(), kSamples);
    g726_free(enc);
    const int perBuffer = bytes * kBuffer / kSamples;
    g726_state_t* s = g726_init(nullptr, kbits * 1000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<int16_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off + perBuffer <= bytes; off += perBuffer)
            benchmark::DoNotOptimize(g726_decode(s, out.data(), codes.data() + off, perBuffer));
        benchmark::ClobberMemory();
    }
    g726_free(s);
    setRate(state);
}

void ImaAdpcmEncode(benchmark::State& state)
{
    ima_adpcm_state_t* s = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(ima_adpcm_encode(s, out.data(), speech().data() + off, kBuffer));
        benchmark::ClobberMemory();
    }
    ima_adpcm_free(s);
    setRate(state);
}

void ImaAdpcmDecode(benchmark::State& state)
{
    ima_adpcm_state_t* enc = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    std::vector<uint8_t> codes(kSamples);
    ima_adpcm_encode(enc, codes.data(), speech().data(), kSamples);
    ima_adpcm_free(enc);
    ima_adpcm_state_t* s = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    std::vector<int16_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples / 2; off += kBuffer / 2)
            benchmark::DoNotOptimize(ima_adpcm_decode(s, out.data(), codes.data() + off, kBuffer / 2));
        benchmark::ClobberMemory();
    }
    ima_adpcm_free(s);
    setRate(state);
}

}  // namespace

BENCHMARK_CAPTURE(G711Encode, alaw, 0);
BENCHMARK_CAPTURE(G711Encode, ulaw, 1);
BENCHMARK_CAPTURE(G711Decode, alaw, 0);
BENCHMARK_CAPTURE(G711Decode, ulaw, 1);
BENCHMARK_CAPTURE(G726Encode, 16k, 16);
BENCHMARK_CAPTURE(G726Encode, 24k, 24);
BENCHMARK_CAPTURE(G726Encode, 32k, 32);
BENCHMARK_CAPTURE(G726Encode, 40k, 40);
BENCHMARK_CAPTURE(G726Decode, 16k, 16);
BENCHMARK_CAPTURE(G726Decode, 24k, 24);
BENCHMARK_CAPTURE(G726Decode, 32k, 32);
BENCHMARK_CAPTURE(G726Decode, 40k, 40);
BENCHMARK(ImaAdpcmEncode);
BENCHMARK(ImaAdpcmDecode);

BENCHMARK_MAIN();
