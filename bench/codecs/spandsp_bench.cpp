// libspandsp's G.711, G.726 and IMA ADPCM on the input that codecs_bench
// codes with libhalbrisk. A program of its own: both libraries export
// g726_encode/g726_decode. codecs_bench runs it with --serve and asks it for
// one sample at a time (a benchmark name per line in, its rate per line
// out), in turns with its own, and prints the ratios.
#include <spandsp.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "codec_bench_input.h"

using namespace codec_bench;

namespace {

void G711Encode(benchmark::State& state, int law)
{
    g711_state_t* s = g711_init(nullptr, law ? G711_ULAW : G711_ALAW);
    std::vector<uint8_t> out(kBuffer);
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return g711_encode(s, out.data(), speech().data() + off, kBuffer); });
    g711_free(s);
}

void G711Decode(benchmark::State& state, int law)
{
    g711_state_t* s = g711_init(nullptr, law ? G711_ULAW : G711_ALAW);
    std::vector<uint8_t> codes(kSamples);
    g711_encode(s, codes.data(), speech().data(), kSamples);
    std::vector<int16_t> out(kBuffer);
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return g711_decode(s, out.data(), codes.data() + off, kBuffer); });
    g711_free(s);
}

// Codes packed into bytes, as ours are.
g726_state_t* g726State(int kbits) { return g726_init(nullptr, kbits * 1000, G726_ENCODING_LINEAR, G726_PACKING_LEFT); }

void G726Encode(benchmark::State& state, int kbits)
{
    g726_state_t* s = g726State(kbits);
    std::vector<uint8_t> out(kBuffer);
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return g726_encode(s, out.data(), speech().data() + off, kBuffer); });
    g726_free(s);
}

void G726Decode(benchmark::State& state, int kbits)
{
    g726_state_t* enc = g726State(kbits);
    std::vector<uint8_t> codes(kSamples);
    const int bytes = g726_encode(enc, codes.data(), speech().data(), kSamples);
    g726_free(enc);
    g726_state_t* s = g726State(kbits);
    std::vector<int16_t> out(kBuffer);
    const int perBuffer = bytes * kBuffer / kSamples;
    timeBuffers(state, bytes, perBuffer,
                [&](int off) { return g726_decode(s, out.data(), codes.data() + off, perBuffer); });
    g726_free(s);
}

// DVI4 adds a 4-byte block header to each call's output.
void ImaAdpcmEncode(benchmark::State& state)
{
    ima_adpcm_state_t* s = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    std::vector<uint8_t> out(kBuffer);
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return ima_adpcm_encode(s, out.data(), speech().data() + off, kBuffer); });
    ima_adpcm_free(s);
}

void ImaAdpcmDecode(benchmark::State& state)
{
    // The whole input encoded block by block (each DVI4 block restarts the
    // state from its header), decoded in turn like ours.
    ima_adpcm_state_t* enc = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    std::vector<uint8_t> codes;
    int perBuffer = 0;  // the same for every block of kBuffer samples
    for (int off = 0; off + kBuffer <= kSamples; off += kBuffer) {
        uint8_t block[2 * kBuffer];
        perBuffer = ima_adpcm_encode(enc, block, speech().data() + off, kBuffer);
        codes.insert(codes.end(), block, block + perBuffer);
    }
    ima_adpcm_free(enc);
    ima_adpcm_state_t* s = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    std::vector<int16_t> out(2 * kBuffer);
    timeBuffers(state, kSamples, kBuffer, [&](int off) {
        return ima_adpcm_decode(s, out.data(), codes.data() + off / kBuffer * perBuffer, perBuffer);
    });
    ima_adpcm_free(s);
}

}  // namespace

CODEC_BENCH_REGISTER_SHARED();

int main(int argc, char** argv)
{
    const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
    benchmark::Initialize(&argc, argv);
    if (!serve) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    for (std::string name; std::getline(std::cin, name);) {
        std::printf("%.9g\n", sampleRate(name));
        std::fflush(stdout);
    }
    benchmark::Shutdown();
    return 0;
}
