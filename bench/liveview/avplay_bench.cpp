// What showing live video costs: CVideo::AVPlay per H.264 frame (decode,
// convert into the pooled 32-bit image, publish to the surface) beside the
// decode alone, and sixteen sinks fed at once at 25 fps with the GUI thread
// painting them: frames per second sustained and CPU used.
#include "liveview/video.h"
#include "test_streams.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const testmedia::Stream& StreamOf(int width, int height) {
    static std::map<std::pair<int, int>, testmedia::Stream> streams;
    auto& s = streams[{width, height}];
    if (s.packets.empty()) {
        testmedia::StreamOptions o;
        o.codec = testmedia::Codec::H264;
        o.width = width;
        o.height = height;
        o.frames = 50;
        o.gop = 25;
        s = testmedia::encodeTestStream(o);
    }
    return s;
}

const std::array<uint8_t, 16> kH264Info = [] {
    std::array<uint8_t, 16> info{};
    info[0] = MEDIA_CODEC_VIDEO_H264;
    return info;
}();

void Feed(CVideo& v, const testmedia::Packet& p) {
    v.AVPlay(reinterpret_cast<const char*>(p.data.data()), static_cast<int>(p.data.size()), kH264Info.data(), 16);
}

// Nanoseconds per frame of the decode alone, by picture height, for the ratio.
std::map<int, double> g_decodeNs;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_DecodeOnly(benchmark::State& state) {
    const auto& s = StreamOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!s.ok()) return state.SkipWithError(s.error.c_str());
    PIVREL_HANDLE dec = apiH264CreateObj(1920, 1080, ROTATION_NONE);
    OUT_FRAME out{};
    size_t i = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto& p = s.packets[i++ % s.packets.size()];
        benchmark::DoNotOptimize(apiH264Decode(dec, p.data.data(), static_cast<int>(p.data.size()), &out));
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    g_decodeNs[static_cast<int>(state.range(1))] = ns / static_cast<double>(state.iterations());
    apiH264ReleaseObj(&dec);
    state.SetItemsProcessed(state.iterations());
}

void BM_AVPlay(benchmark::State& state) {
    const int h = static_cast<int>(state.range(1));
    const auto& s = StreamOf(static_cast<int>(state.range(0)), h);
    if (!s.ok()) return state.SkipWithError(s.error.c_str());
    QWidget parent;
    parent.resize(640, 360);
    CVideo v;
    v.Init(0, 0, 640, 360, &parent);
    size_t i = 0;
    const auto start = Clock::now();
    for (auto _ : state) Feed(v, s.packets[i++ % s.packets.size()]);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    if (g_decodeNs.count(h)) state.counters["x_decode_alone"] = ns / g_decodeNs[h];
    state.SetItemsProcessed(state.iterations());
}

// Sixteen sinks on one wall, each fed by its own thread at 25 fps for a few
// seconds while this thread runs the GUI and paints them.
void BM_SixteenSinks(benchmark::State& state) {
    const auto& s = StreamOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!s.ok()) return state.SkipWithError(s.error.c_str());
    constexpr int kSinks = 16;
    constexpr auto kPeriod = std::chrono::milliseconds(40);
    const auto kRun = std::chrono::seconds(4);
    for (auto _ : state) {
        QWidget wall;
        wall.resize(1280, 720);
        std::vector<std::unique_ptr<CVideo>> sinks;
        for (int n = 0; n < kSinks; ++n) {
            sinks.push_back(std::make_unique<CVideo>());
            sinks.back()->Init((n % 4) * 320, (n / 4) * 180, 320, 180, &wall);
        }
        wall.show();
        std::atomic<bool> stop{false};
        std::atomic<long> frames{0};
        std::vector<std::thread> feeders;
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        for (int n = 0; n < kSinks; ++n) {
            feeders.emplace_back([&, n] {
                auto due = Clock::now();
                for (size_t i = 0; !stop.load(); ++i) {
                    Feed(*sinks[static_cast<size_t>(n)], s.packets[i % s.packets.size()]);
                    frames.fetch_add(1);
                    due += kPeriod;
                    std::this_thread::sleep_until(due);
                }
            });
        }
        while (Clock::now() - t0 < kRun) QApplication::processEvents(QEventLoop::AllEvents, 5);
        stop = true;
        for (auto& t : feeders) t.join();
        const double wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        state.SetIterationTime(wall_s);
        state.counters["fps_per_sink"] = static_cast<double>(frames.load()) / wall_s / kSinks;
        state.counters["cpu_cores"] = cpu / wall_s;
    }
}

BENCHMARK(BM_DecodeOnly)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AVPlay)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenSinks)->Args({640, 360})->Args({1280, 720})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
