// Encode and decode rates of libhalbrisk's audio codecs, side by side with
// libspandsp's G.711, G.726 and IMA ADPCM on the same input. spandsp runs in
// its own program (codecs_spandsp_bench; both libraries export g726_encode
// and g726_decode); this one runs it as a child after its own benchmarks and
// prints, per benchmark, samples per second of both and their ratio.
// Benchmark options (--benchmark_filter, --benchmark_min_time, ...) are
// passed on to the child.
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

const int16_t* speechAt(int sample) { return speech().data() + sample; }

void G711Encode(benchmark::State& state, int law)
{
    std::vector<uint8_t> out(kBuffer);
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return G711_EnCode(out.data(), speechAt(off), 2 * kBuffer, law); });
}

void G711Decode(benchmark::State& state, int law)
{
    std::vector<uint8_t> codes(kSamples);
    G711_EnCode(codes.data(), speechAt(0), 2 * kSamples, law);
    std::vector<int16_t> out(kBuffer);
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return G711_Decode(out.data(), codes.data() + off, kBuffer, law); });
}

void* g726State(int kbits)
{
    void* s = nullptr;
    g726_state_create(static_cast<uint8_t>((kbits - 16) / 8), 2, &s);
    return s;
}

void G726Encode(benchmark::State& state, int kbits)
{
    void* s = g726State(kbits);
    std::vector<uint8_t> out(kBuffer);
    int written = 0;
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return g726_encode(s, speechAt(off), 2 * kBuffer, out.data(), &written); });
    g726_state_destroy(&s);
}

void G726Decode(benchmark::State& state, int kbits)
{
    void* s = g726State(kbits);
    std::vector<uint8_t> codes(kSamples);
    int bytes = 0;
    g726_encode(s, speechAt(0), 2 * kSamples, codes.data(), &bytes);
    g726_state_destroy(&s);
    s = g726State(kbits);
    std::vector<int16_t> out(kBuffer);
    int written = 0;
    const int perBuffer = bytes * kBuffer / kSamples;
    timeBuffers(state, bytes, perBuffer,
                [&](int off) { return g726_decode(s, codes.data() + off, perBuffer, out.data(), &written); });
    g726_state_destroy(&s);
}

void ImaAdpcmEncode(benchmark::State& state)
{
    adpcmResetEncode();
    std::vector<uint8_t> out(kBuffer / 2);
    timeBuffers(state, kSamples, kBuffer, [&](int off) { return adpcmEncode(speechAt(off), 2 * kBuffer, out.data()); });
}

void ImaAdpcmDecode(benchmark::State& state)
{
    adpcmResetEncode();
    std::vector<uint8_t> codes(kSamples / 2);
    adpcmEncode(speechAt(0), 2 * kSamples, codes.data());
    adpcmResetDecode();
    std::vector<int16_t> out(kBuffer);
    timeBuffers(state, kSamples / 2, kBuffer / 2,
                [&](int off) { return adpcmDecode(codes.data() + off, kBuffer / 2, out.data()); });
}

void SpeexEncode(benchmark::State& state)
{
    hSpeexEnc enc = speexEncInit(0, 8, nullptr);
    uint8_t packet[200];
    int len = 0;
    timeBuffers(state, kSamples, kBuffer,
                [&](int off) { return speexEncode(enc, speechAt(off), 2 * kBuffer, packet, &len); });
    speexEncDeinit(&enc);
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
    timeBuffers(state, kSamples, kBuffer, [&](int off) {
        const auto& p = packets[off / kBuffer];
        return speexDecode(dec, p.data(), static_cast<int>(p.size()), out.data());
    });
    speexDecDeinit(&dec);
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

// Runs the spandsp program with the given options and returns its output.
std::string runSpandsp(const std::vector<std::string>& options)
{
    std::string output;
#ifdef SPANDSP_BENCH
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return output;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<std::string> args{SPANDSP_BENCH};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
#else
    (void)options;
#endif
    return output;
}

// The rate of the one benchmark in spandsp's CSV output (name,iterations,
// real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...).
double spandspRate(const std::string& csv)
{
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        if (fields.size() >= 7 && fields[0] != "name" && !fields[6].empty())
            return std::atof(fields[6].c_str());
    }
    return 0;
}

std::string exactly(const std::string& name)
{
    std::string pattern("^");
    pattern.append(name).append("$");
    return pattern;
}

}  // namespace

CODEC_BENCH_REGISTER_SHARED();
BENCHMARK(SpeexEncode);
BENCHMARK(SpeexDecode);

// Runs each benchmark that both programs have first here, then in the
// spandsp program, one after the other, so that the two rates of a pair are
// taken under the same load; then the benchmarks that only we have.
int main(int argc, char** argv)
{
    std::vector<std::string> options(argv + 1, argv + argc);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::vector<std::string> listOptions = options;
    listOptions.push_back("--benchmark_list_tests=true");
    std::vector<std::string> shared;
    std::istringstream listed(runSpandsp(listOptions));
    for (std::string name; std::getline(listed, name);) {
        if (!name.empty())
            shared.push_back(name);
    }

    RateCollector reporter;
    std::map<std::string, double> theirs;
    std::string sharedPattern;
    for (const std::string& name : shared) {
        if (benchmark::RunSpecifiedBenchmarks(&reporter, exactly(name)) == 0)
            continue;
        std::vector<std::string> one = options;
        one.push_back("--benchmark_format=csv");
        one.push_back("--benchmark_filter=" + exactly(name));
        theirs[name] = spandspRate(runSpandsp(one));
        if (!sharedPattern.empty())
            sharedPattern.append("|");
        sharedPattern.append(exactly(name));
    }
    // Ours alone (Speex); without spandsp, all of ours within the caller's filter.
    RateCollector alone;
    if (sharedPattern.empty())
        benchmark::RunSpecifiedBenchmarks(&alone);
    else
        benchmark::RunSpecifiedBenchmarks(&alone, "-" + sharedPattern);
    for (const auto& [name, rate] : alone.rates)
        reporter.rates.emplace(name, rate);
    benchmark::Shutdown();

    // Goals: our rate over spandsp's on the same input.
    const std::map<std::string, double> goals{{"ImaAdpcmEncode", 1.2}};
    std::printf("\n%-22s %14s %14s %8s %8s\n", "codec", "ours Msamp/s", "spandsp", "ratio", "goal");
    for (const auto& [name, ours] : reporter.rates) {
        const auto it = theirs.find(name);
        const auto goal = goals.find(name);
        if (it == theirs.end() || it->second <= 0) {
            std::printf("%-22s %14.2f %14s %8s %8s\n", name.c_str(), ours / 1e6, "-", "-",
                        goal == goals.end() ? "" : "no ref");
            continue;
        }
        const double ratio = ours / it->second;
        if (goal == goals.end()) {
            std::printf("%-22s %14.2f %14.2f %8.2f\n", name.c_str(), ours / 1e6, it->second / 1e6, ratio);
            continue;
        }
        std::printf("%-22s %14.2f %14.2f %8.2f %8.2f%s\n", name.c_str(), ours / 1e6, it->second / 1e6, ratio,
                    goal->second, ratio < goal->second ? " below goal" : "");
    }
    std::printf("(ratio > 1: ours is faster)\n");
    return 0;
}
