// Encode and decode rates of libhalbrisk's audio codecs, side by side with
// libspandsp's G.711, G.726 and IMA ADPCM on the same input. spandsp runs in
// its own program (codecs_spandsp_bench; both libraries export g726_encode
// and g726_decode), which this one keeps running as a child and asks for one
// sample at a time: per codec, many short samples of ours and of spandsp's
// in turns, the ratio of each pair, and their median and range beside the
// codec's goal. --benchmark_filter picks codecs.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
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

// The spandsp program: listed once, then kept running with --serve, asked
// for one sample at a time over a pair of pipes.
class Spandsp {
public:
    // The names of the benchmarks it has.
    static std::vector<std::string> list()
    {
        std::vector<std::string> names;
        std::istringstream listed(run({"--benchmark_list_tests=true"}));
        for (std::string name; std::getline(listed, name);)
            if (!name.empty())
                names.push_back(name);
        return names;
    }

    Spandsp()
    {
#ifdef SPANDSP_BENCH
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0)
            return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
                close(fd);
            execl(SPANDSP_BENCH, SPANDSP_BENCH, "--serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        if (child_ < 0) {
            close(toChild[1]);
            close(fromChild[0]);
            return;
        }
        to_ = fdopen(toChild[1], "w");
        from_ = fdopen(fromChild[0], "r");
#endif
    }
    ~Spandsp()
    {
        if (to_)
            std::fclose(to_);  // the child ends at the end of its input
        if (from_)
            std::fclose(from_);
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
        }
    }
    Spandsp(const Spandsp&) = delete;
    Spandsp& operator=(const Spandsp&) = delete;

    // One sample of the named benchmark: samples per second, 0 without it.
    double sample(const std::string& name)
    {
        if (!to_ || !from_)
            return 0;
        std::fprintf(to_, "%s\n", name.c_str());
        std::fflush(to_);
        char line[64];
        if (!std::fgets(line, sizeof line, from_))
            return 0;
        return std::atof(line);
    }

private:
    // Runs the program once with the given options; its output.
    static std::string run(const std::vector<std::string>& options)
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

    pid_t child_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pairs of samples, ours and spandsp's taken one right after the other,
// ours first in every other pair, so that both see the same load.
constexpr int kPairs = 41;

// Both programs on one core, the first this one may use (the spandsp child
// inherits it): the two sides of a pair then share its caches and its
// neighbours' load, instead of each side landing on whichever core is free.
// The core, or -1 when the affinity could not be read or set.
int pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
    }
    return -1;
}

// Goals: our rate over spandsp's on the same input. ADPCM has its own; the
// others must at least keep up.
double goalFor(const std::string& name) { return name.rfind("ImaAdpcm", 0) == 0 ? 1.2 : 1.0; }

}  // namespace

CODEC_BENCH_REGISTER_SHARED();
BENCHMARK(SpeexEncode)->MinTime(kSampleSeconds);
BENCHMARK(SpeexDecode)->MinTime(kSampleSeconds);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // --benchmark_filter picks the codecs; the default filter is ".".
    const std::regex wanted(benchmark::GetBenchmarkFilter());

    const int core = pinToOneCore();
    const std::vector<std::string> shared = Spandsp::list();
    Spandsp spandsp;
    std::printf("%d pairs of samples per codec, ours and spandsp's in turns (each sample %.0f ms of coding over %d s\n"
                "of audio), both on core %d; ratio = our rate / spandsp's in the same pair, > 1: ours is faster.\n\n",
                kPairs, kSampleSeconds * 1000, kSamples / 8000, core);
    std::printf("%-18s %12s %12s %8s %18s %6s\n", "codec", "ours Ms/s", "spandsp", "ratio", "ratio range", "goal");
    for (const std::string& name : shared) {
        if (!std::regex_search(name, wanted))
            continue;
        std::vector<double> ours, theirs, ratios;
        // One untimed sample of each first: the input and the code come into
        // the caches, the first pair pays no more than the others.
        sampleRate(name);
        spandsp.sample(name);
        for (int pair = 0; pair < kPairs; ++pair) {
            double o = 0, t = 0;
            if (pair % 2 == 0) {
                o = sampleRate(name);
                t = spandsp.sample(name);
            } else {
                t = spandsp.sample(name);
                o = sampleRate(name);
            }
            ours.push_back(o);
            theirs.push_back(t);
            if (o > 0 && t > 0)
                ratios.push_back(o / t);
        }
        const double goal = goalFor(name);
        if (ratios.empty()) {
            std::printf("%-18s %12.2f %12s %8s %18s %6.2f  no reference\n", shortName(name).c_str(), median(ours) / 1e6, "-",
                        "-", "-", goal);
            continue;
        }
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        const double m = median(ratios);
        char range[32];
        std::snprintf(range, sizeof range, "%.2f .. %.2f", *lo, *hi);
        std::printf("%-18s %12.2f %12.2f %8.2f %18s %6.2f%s\n", shortName(name).c_str(), median(ours) / 1e6,
                    median(theirs) / 1e6, m, range, goal, m < goal ? "  below goal" : "");
    }
    // Ours alone: spandsp has no Speex.
    for (const char* name : {"SpeexEncode", "SpeexDecode"}) {
        if (!std::regex_search(std::string(name), wanted))
            continue;
        std::vector<double> rates;
        for (int i = 0; i < kPairs; ++i)
            rates.push_back(sampleRate(name));
        const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
        std::printf("%-18s %12.2f %12s %8s %18s %6s  no reference (range %.2f .. %.2f Ms/s)\n", name,
                    median(rates) / 1e6, "-", "-", "-", "-", *lo / 1e6, *hi / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
