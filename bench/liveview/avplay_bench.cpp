// What showing live video costs.
//
// AVPlay: CVideo::AVPlay per H.264 picture (decode, convert into the pooled
// 32-bit image, publish to the surface) beside raw libavcodec decoding of the
// same stream with the same threading, both opened once and warmed up by an
// untimed pass outside the timed loop; a pass of each in every iteration,
// the ratio per repetition. The
// sink's surface either shows the whole picture or is a tile of the 16-tile
// wall of a 400 x 450 view (96 x 54).
//
// SixteenTiles: sixteen live 720p cameras on that wall, started together,
// each fed by its own thread at 25 fps while this thread runs the GUI event
// loop (no polling) and paints them. It counts pictures painted on the
// surfaces, the GUI thread's own CPU time, the process's resident memory, and
// for every tile the time from feeding its first key frame to painting its
// first picture.
#include "../common/bench_support.h"
#include "widgets/StaticEx.h"
#include "liveview/video.h"
#include "test_streams.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <thread>
#include <time.h>

using benchsupport::Clock;
using benchsupport::PairedPasses;
using benchsupport::RawDecoder;

namespace {

constexpr int kFrames = 50;
constexpr int kGop = 25;

const testmedia::Stream& StreamOf(int width, int height) {
    static std::map<std::pair<int, int>, testmedia::Stream> streams;
    auto& s = streams[{width, height}];
    if (s.packets.empty()) s = testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, width, height, kFrames, kGop));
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

// A tile of the 16-tile wall of a 400 x 450 view: 100 x 112 px, less the
// 22 px title and 18 px status bands and 2 px at each side, at 16:9.
constexpr int kTileW = 96, kTileH = 54;

void BM_AVPlay(benchmark::State& state, int w, int h, bool tile) {
    const auto& s = StreamOf(w, h);
    if (!s.ok()) return state.SkipWithError(s.error.c_str());
    QWidget parent;
    const int sw = tile ? kTileW : w, sh = tile ? kTileH : h;
    parent.resize(sw, sh);
    CVideo v;
    v.Init(0, 0, sw, sh, &parent);
    parent.show();
    QApplication::processEvents();
    RawDecoder raw(AV_CODEC_ID_H264, true);
    if (!raw.ok()) return state.SkipWithError("no decoder");
    auto ours = [&] {
        for (const auto& p : s.packets) Feed(v, p);
    };
    auto reference = [&] {
        for (const auto& p : s.packets) raw.decode(p.data);
    };
    // One untimed pass of each first: what a fresh decoder and converter
    // set up once is the first picture's cost, not every picture's.
    ours();
    reference();
    PairedPasses(state, static_cast<int>(s.packets.size()), ours, reference);
    QApplication::processEvents();
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counts the pictures a surface paints: a paint that shows a picture other
// than the one painted before.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(CStaticEx* surface) : surface_(surface) { surface->installEventFilter(this); }
    std::atomic<long> painted{0};
    Clock::time_point firstPaint{};

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            auto pic = surface_->picture();
            if (pic && pic.get() != last_) {
                last_ = pic.get();
                if (painted.fetch_add(1) == 0) firstPaint = Clock::now();
            }
        }
        return false;
    }

private:
    CStaticEx* surface_;
    const QImage* last_ = nullptr;
};

void BM_SixteenTiles(benchmark::State& state, int w, int h) {
    const auto& s = StreamOf(w, h);
    if (!s.ok()) return state.SkipWithError(s.error.c_str());
    constexpr int kSinks = 16;
    constexpr auto kPeriod = std::chrono::milliseconds(40);
    constexpr int kRunMs = 5000;
    for (auto _ : state) {
        // What an earlier repetition freed goes back to the system, so that
        // each one starts from what a fresh process holds.
        malloc_trim(0);
        const long rss0 = ResidentKiB();
        QWidget wall;
        wall.resize(400, 450);
        std::vector<std::unique_ptr<CVideo>> sinks;
        std::vector<std::unique_ptr<PaintCounter>> counters;
        for (int n = 0; n < kSinks; ++n) {
            sinks.push_back(std::make_unique<CVideo>());
            // The video area of tile n, centred in its middle band.
            const int x = (n % 4) * 100 + 2, y = (n / 4) * 112 + 22 + (72 - kTileH) / 2;
            sinks.back()->Init(x, y, kTileW, kTileH, &wall);
            counters.push_back(std::make_unique<PaintCounter>(sinks.back()->Surface()));
        }
        wall.show();
        QApplication::processEvents();

        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        std::atomic<long> fed{0};
        std::vector<Clock::time_point> firstKey(kSinks), firstShown(kSinks);
        std::vector<std::thread> feeders;
        const double gui0 = ThreadCpuSeconds();
        const double cpu0 = benchsupport::CpuSeconds();
        const auto t0 = Clock::now();
        for (int n = 0; n < kSinks; ++n) {
            feeders.emplace_back([&, n] {
                ready.fetch_add(1);
                while (ready.load() < kSinks) std::this_thread::yield();  // all start together
                auto due = Clock::now();
                for (size_t i = 0; !stop.load(); ++i) {
                    if (i == 0) firstKey[static_cast<size_t>(n)] = Clock::now();
                    Feed(*sinks[static_cast<size_t>(n)], s.packets[i % s.packets.size()]);
                    if (i == 0) firstShown[static_cast<size_t>(n)] = Clock::now();
                    fed.fetch_add(1);
                    due += kPeriod;
                    std::this_thread::sleep_until(due);
                }
            });
        }
        QEventLoop loop;
        QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
        loop.exec();
        const double guiCpu = ThreadCpuSeconds() - gui0;
        const long rss = ResidentKiB();
        stop = true;
        for (auto& t : feeders) t.join();
        const double wallS = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = benchsupport::CpuSeconds() - cpu0;
        QApplication::processEvents();

        long painted = 0;
        std::vector<double> firstMs, firstPlayMs;
        for (int n = 0; n < kSinks; ++n)
            firstPlayMs.push_back(std::chrono::duration<double, std::milli>(firstShown[static_cast<size_t>(n)] -
                                                                            firstKey[static_cast<size_t>(n)])
                                      .count());
        for (int n = 0; n < kSinks; ++n) {
            painted += counters[static_cast<size_t>(n)]->painted.load();
            if (counters[static_cast<size_t>(n)]->painted.load() > 0)
                firstMs.push_back(std::chrono::duration<double, std::milli>(
                                      counters[static_cast<size_t>(n)]->firstPaint - firstKey[static_cast<size_t>(n)])
                                      .count());
            else
                firstMs.push_back(1e9);  // never painted
        }
        state.SetIterationTime(wallS);
        state.counters["painted_fps_per_tile"] = static_cast<double>(painted) / wallS / kSinks;
        state.counters["fed_fps_per_tile"] = static_cast<double>(fed.load()) / wallS / kSinks;
        state.counters["gui_cpu_cores"] = guiCpu / (kRunMs / 1000.0);
        state.counters["cpu_cores"] = cpu / wallS;
        state.counters["rss_MB"] = static_cast<double>(rss) / 1024.0;
        state.counters["rss_growth_MB"] = static_cast<double>(rss - rss0) / 1024.0;
        state.counters["first_paint_ms_max"] = *std::max_element(firstMs.begin(), firstMs.end());
        state.counters["first_paint_ms_median"] = benchsupport::Median(firstMs);
        // Of that, the first AVPlay call itself (decoding the key frame with
        // a fresh decoder, converting, publishing).
        state.counters["first_avplay_ms_max"] = *std::max_element(firstPlayMs.begin(), firstPlayMs.end());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::array<std::array<int, 2>, 3> sizes{{{640, 480}, {1280, 720}, {1920, 1080}}};
    for (const auto& sz : sizes)
        for (int tile : {0, 1})
            benchmark::RegisterBenchmark((std::string("AVPlay/") + std::to_string(sz[0]) + "x" + std::to_string(sz[1]) +
                                          (tile ? "/tile96x54" : "/full"))
                                             .c_str(),
                                         BM_AVPlay, sz[0], sz[1], tile != 0)
                ->Repetitions(5)
                ->Iterations(6)  // pairs of passes per repetition, whatever the picture size
                ->Unit(benchmark::kMillisecond);
    // Sixteen-tile runs start with a fresh process's memory when run alone
    // (--benchmark_filter=SixteenTiles), which the resident figure assumes.
    benchmark::RegisterBenchmark("SixteenTiles/720p", BM_SixteenTiles, 1280, 720)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nAVPlay per picture / raw libavcodec decode (same threading), per repetition:\n");
    for (const auto& sz : sizes)
        for (const char* view : {"/full", "/tile96x54"}) {
            const std::string name = "AVPlay/" + std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + view;
            benchsupport::PrintFigure(reporter, name, "ratio", "wall ratio", sz[1] >= 720 ? 1.3 : 0);
            benchsupport::PrintFigure(reporter, name, "cpu_ratio", "cpu ratio", 0);
        }
    std::printf("\nSixteen live 720p cameras on the 16-tile wall of a 400 x 450 view:\n");
    const std::string wall = "SixteenTiles/720p";
    benchsupport::PrintFigure(reporter, wall, "rss_MB", "resident MB", 160);
    benchsupport::PrintFigure(reporter, wall, "rss_growth_MB", "resident growth MB", 0);
    benchsupport::PrintFigure(reporter, wall, "first_paint_ms_max", "first paint ms max", 300);
    benchsupport::PrintFigure(reporter, wall, "first_paint_ms_median", "first paint ms med", 300);
    benchsupport::PrintFigure(reporter, wall, "first_avplay_ms_max", "first AVPlay ms max", 0);
    benchsupport::PrintFigure(reporter, wall, "painted_fps_per_tile", "painted fps/tile", 0);
    benchsupport::PrintFigure(reporter, wall, "fed_fps_per_tile", "fed fps/tile", 0);
    benchsupport::PrintFigure(reporter, wall, "gui_cpu_cores", "GUI thread cores", 0);
    benchsupport::PrintFigure(reporter, wall, "cpu_cores", "process cores", 0);
    benchmark::Shutdown();
    return 0;
}
