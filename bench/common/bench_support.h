// What the decoding benchmarks share: plain libavcodec decoding as the
// reference, opened once outside the timed loops with the threading Pivrel
// uses; paired passes that give a ratio per repetition; and the summary that
// prints each ratio's median and range beside its goal.
#pragma once

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Plain libavcodec: slice threads and low delay as Pivrel opens its decoder,
// or a single thread as the decoder pool has it.
class RawDecoder {
public:
    RawDecoder(AVCodecID id, bool sliceThreads) {
        const AVCodec* codec = avcodec_find_decoder(id);
        ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!ctx_) return;
        if (sliceThreads) {
            ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
            ctx_->thread_type = FF_THREAD_SLICE;
            ctx_->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        } else {
            ctx_->thread_count = 1;
        }
        if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~RawDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;
    bool ok() const { return ctx_ && packet_ && frame_; }

    // Pictures the packet gave.
    int decode(const std::vector<uint8_t>& data) {
        packet_->data = const_cast<uint8_t*>(data.data());
        packet_->size = static_cast<int>(data.size());
        avcodec_send_packet(ctx_, packet_);
        int pictures = 0;
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            benchmark::DoNotOptimize(frame_->data[0]);
            ++pictures;
        }
        return pictures;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// Wall and CPU seconds of one pass.
struct PassTime {
    double wall = 0, cpu = 0;
};
template <class F>
PassTime TimePass(F&& pass) {
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    pass();
    return {std::chrono::duration<double>(Clock::now() - t0).count(), CpuSeconds() - cpu0};
}

// Alternates a pass of ours and a pass of the reference in every iteration,
// so both see the same machine, and reports per repetition the time per
// frame of each and their ratios (wall and CPU).
template <class Ours, class Reference>
void PairedPasses(benchmark::State& state, int frames, Ours&& ours, Reference&& reference) {
    PassTime a, b;
    for (auto _ : state) {
        const PassTime r = TimePass(reference);
        const PassTime o = TimePass(ours);
        b.wall += r.wall, b.cpu += r.cpu;
        a.wall += o.wall, a.cpu += o.cpu;
    }
    const double n = static_cast<double>(state.iterations()) * frames;
    state.counters["ours_ms"] = a.wall / n * 1e3;
    state.counters["raw_ms"] = b.wall / n * 1e3;
    state.counters["ratio"] = b.wall > 0 ? a.wall / b.wall : 0;
    state.counters["cpu_ratio"] = b.cpu > 0 ? a.cpu / b.cpu : 0;
    state.SetItemsProcessed(static_cast<int64_t>(n));
}

// Collects every repetition's counters by benchmark name (without the
// repetition suffix) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<std::string, std::vector<double>>> values;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string name = run.benchmark_name();
            for (const char* suffix : {"/min_time:", "/repeats:", "/iterations:", "/manual_time"})
                if (auto at = name.find(suffix); at != std::string::npos) name.erase(at);
            for (const auto& [key, counter] : run.counters) values[name][key].push_back(counter.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One line of the summary: median, range and the number of repetitions of a
// counter, beside its goal (at most `goal` when lowerIsBetter, else at
// least), with "below goal" when the median misses it. A goal of 0: none.
inline void PrintFigure(const SummaryReporter& r, const std::string& name, const std::string& counter,
                        const char* what, double goal, bool lowerIsBetter = true) {
    auto run = r.values.find(name);
    if (run == r.values.end()) return;
    auto c = run->second.find(counter);
    if (c == run->second.end() || c->second.empty()) return;
    const auto& v = c->second;
    const double median = Median(v);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("%-44s %-18s median %9.3f  range %9.3f .. %9.3f  (n=%zu)", name.c_str(), what, median, *lo, *hi,
                v.size());
    if (goal > 0) {
        const bool met = lowerIsBetter ? median <= goal : median >= goal;
        std::printf("  goal %s %.3g%s", lowerIsBetter ? "<=" : ">=", goal, met ? "" : "  below goal");
    }
    std::printf("\n");
}

}  // namespace benchsupport
