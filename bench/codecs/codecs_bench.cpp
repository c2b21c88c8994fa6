// Encode and decode rates of libhalbrisk's audio codecs, side by side with
// libspandsp's G.711, G.726 and IMA ADPCM on the same input. spandsp runs in
// its own program (codecs_spandsp_bench; both libraries export g726_encode
// and g726_decode); this one runs it as a child after its own benchmarks and
// prints, per benchmark, samples per second of both and their ratio.
// Benchmark options (--benchmark_filter, --benchmark_min_time, ...) are
// passed on to the child.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec_bench_input.h"
#include "halbrisk/audio_codecs.h"

using namespace codec_bench;

namespace {

void setRate(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kSamples); }

const int16_t* speechAt(int sample) { return speech().data() + sample; }

void G711Encode(benchmark::State& state, int law)
{
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(G711_EnCode(out.data(), speechAt(off), 2 * kBuffer, law));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void G711Decode(benchmark::State& state, int law)
{
    std::vector<uint8_t> codes(kSamples);
    G711_EnCode(codes.data(), speechAt(0), 2 * kSamples, law);
    std::vector<int16_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(G711_Decode(out.data(), codes.data() + off, kBuffer, law));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

uint8_t rateIndex(int kbits) { return static_cast<uint8_t>((kbits - 16) / 8); }

void G726Encode(benchmark::State& state, int kbits)
{
    void* s = nullptr;
    g726_state_create(rateIndex(kbits), 2, &s);
    std::vector<uint8_t> out(kBuffer);
    int written = 0;
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(g726_encode(s, speechAt(off), 2 * kBuffer, out.data(), &written));
        benchmark::ClobberMemory();
    }
    g726_state_destroy(&s);
    setRate(state);
}

void G726Decode(benchmark::State& state, int kbits)
{
    void* s = nullptr;
    g726_state_create(rateIndex(kbits), 2, &s);
    std::vector<uint8_t> codes(kSamples);
    int bytes = 0;
    g726_encode(s, speechAt(0), 2 * kSamples, codes.data(), &bytes);
    g726_state_destroy(&s);
    const int perBuffer = bytes * kBuffer / kSamples;
    g726_state_create(rateIndex(kbits), 2, &s);
    std::vector<int16_t> out(kBuffer);
    int written = 0;
    for (auto _ : state) {
        for (int off = 0; off + perBuffer <= bytes; off += perBuffer)
            benchmark::DoNotOptimize(g726_decode(s, codes.data() + off, perBuffer, out.data(), &written));
        benchmark::ClobberMemory();
    }
    g726_state_destroy(&s);
    setRate(state);
}

void ImaAdpcmEncode(benchmark::State& state)
{
    adpcmResetEncode();
    std::vector<uint8_t> out(kBuffer / 2);
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(adpcmEncode(speechAt(off), 2 * kBuffer, out.data()));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void ImaAdpcmDecode(benchmark::State& state)
{
    adpcmResetEncode();
    std::vector<uint8_t> codes(kSamples / 2);
    adpcmEncode(speechAt(0), 2 * kSamples, codes.data());
    adpcmResetDecode();
    std::vector<int16_t> out(kBuffer);
    for (auto _ : state) {
        for (int off = 0; off < kSamples / 2; off += kBuffer / 2)
            benchmark::DoNotOptimize(adpcmDecode(codes.data() + off, kBuffer / 2, out.data()));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void SpeexEncode(benchmark::State& state)
{
    hSpeexEnc enc = speexEncInit(0, 8, nullptr);
    uint8_t packet[200];
    int len = 0;
    for (auto _ : state) {
        for (int off = 0; off < kSamples; off += kBuffer)
            benchmark::DoNotOptimize(speexEncode(enc, speechAt(off), 2 * kBuffer, packet, &len));
        benchmark::ClobberMemory();
    }
    speexEncDeinit(&enc);
    setRate(state);
}

void SpeexDecode(benchmark::State& state)
{
    hSpeexEnc enc = speexEncInit(0, 8, nullptr);
    std::vector<std::vector<uint8_t>> packets;
    for (int off = 0; off < kSamples; off += kBuffer) {
        uint8_t packet[200];
        int len = 0;
        speexEncode(enc, speechAt(off), 2 * kBuffer, packet, &len);
        packets.emplace_back(packet, packet + len);
    }
    speexEncDeinit(&enc);
    int rate = 8000;
    hSpeexDec dec = speexDecInit(0, &rate, nullptr);
    std::vector<int16_t> out(kBuffer);
    for (auto _ : state) {
        for (const auto& p : packets)
            benchmark::DoNotOptimize(speexDecode(dec, p.data(), static_cast<int>(p.size()), out.data()));
        benchmark::ClobberMemory();
    }
    speexDecDeinit(&dec);
    setRate(state);
}

// Passes the console output through and keeps each run's rate.
class RateCollector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (run.run_type == Run::RT_Iteration && it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
        }
    }
};

// Runs the spandsp program with the given options and reads the rates from
// its CSV output (name,iterations,real_time,cpu_time,time_unit,
// bytes_per_second,items_per_second,...).
std::map<std::string, double> spandspRates(const std::vector<std::string>& options)
{
    std::map<std::string, double> rates;
#ifdef SPANDSP_BENCH
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return rates;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<std::string> args{SPANDSP_BENCH, "--benchmark_format=csv"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        if (fields.size() < 7 || fields[0] == "name" || fields[6].empty())
            continue;
        std::string name = fields[0];
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        rates[name] = std::atof(fields[6].c_str());
    }
#else
    (void)options;
#endif
    return rates;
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
BENCHMARK(SpeexEncode);
BENCHMARK(SpeexDecode);

int main(int argc, char** argv)
{
    std::vector<std::string> options(argv + 1, argv + argc);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::map<std::string, double> theirs = spandspRates(options);
    std::printf("\n%-22s %14s %14s %8s\n", "codec", "ours Msamp/s", "spandsp", "ratio");
    for (const auto& [name, ours] : reporter.rates) {
        const auto it = theirs.find(name);
        if (it == theirs.end() || it->second <= 0) {
            std::printf("%-22s %14.2f %14s %8s\n", name.c_str(), ours / 1e6, "-", "-");
            continue;
        }
        std::printf("%-22s %14.2f %14.2f %8.2f\n", name.c_str(), ours / 1e6, it->second / 1e6, ours / it->second);
    }
    std::printf("(ratio > 1: ours is faster)\n");
    return 0;
}
