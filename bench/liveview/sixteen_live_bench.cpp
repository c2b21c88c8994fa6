// Sixteen cameras started together into the real view: sixteen simulated
// cameras (1280 x 720 H.264, 25 fps, each a process of its own, fresh UIDs
// and passwords, so every password is stretched) registered in the sixteen
// tiles of the main view (in its 400 x 450 host frame), all connected in one
// pass as the program's connect-all-at-start does, the GUI thread running its
// event loop and painting.
//
// Per tile: the time from the first ConnectDev of the pass to the tile's
// first painted picture; then over ten seconds the pictures it painted beside
// the frames its camera's stream brought (the frames the tile's gate saw,
// let through or not), and the pictures decoded but replaced by a newer one
// before they were painted. One repetition per process (the stretched
// passwords stay cached in the process): run it several times for a range.
#include "../common/bench_support.h"
#include "../common/surface_watch.h"
#include "liveview/video.h"
#include "platform/ui/resources.h"
#include "wall_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using benchsupport::Clock;
using benchsupport::PaintCounter;
using benchsupport::RunLoop;

namespace {

constexpr int kCameras = 16;
constexpr auto kMeasure = std::chrono::seconds(10);
constexpr double kFirstPaintGoalMs = 1000;  // median and maximum
constexpr double kPaintedGoal = 0.96;       // of the frames a camera sent, every tile

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SixteenCamerasStartedTogether(benchmark::State& state) {
    for (auto _ : state) {
        quillon::test::LiveWorld world;
        if (!world.ok() || !world.startMaster()) return state.SkipWithError("no world");
        for (int i = 0; i < kCameras; ++i) {
            auto* cam =
                world.startCamera({}, {"--video", "h264", "--size", "1280x720", "--fps", "25", "--audio", "none"});
            if (!cam) return state.SkipWithError("a camera did not start");
            world.addDevice(*cam, i, QStringLiteral("Cam %1").arg(i + 1));
        }
        walltest::PanelRecorder panel;
        walltest::HostWindow host;
        host.view->SetPanelLink(&panel);
        host.show();
        CVideoWndMgr& m = host.view->GetVideoWndMgr();
        m.SetMode(16);
        RunLoop(std::chrono::milliseconds(200));
        std::vector<std::unique_ptr<PaintCounter>> counters;
        for (short i = 0; i < kCameras; ++i)
            counters.push_back(std::make_unique<PaintCounter>(m.GetVideoWndBy(i)->Surface()));

        const auto t0 = Clock::now();
        for (int i = 0; i < kCameras; ++i) m.GetDevInfoBy(i)->ConnectDev(0, true);
        benchsupport::RunLoopUntil(
            [&] {
                for (auto& c : counters)
                    if (c->painted == 0) return false;
                return true;
            },
            std::chrono::seconds(30));
        std::vector<double> firstMs;
        int neverPainted = 0;
        for (auto& c : counters) {
            if (c->painted == 0) {
                ++neverPainted;
                continue;
            }
            firstMs.push_back(std::chrono::duration<double, std::milli>(c->firstPaint - t0).count());
        }

        auto seen = [&](short i) {
            return m.GetVideoWndBy(i)->m_nFramesPassed.load() + m.GetVideoWndBy(i)->m_nFramesGated.load();
        };
        std::vector<long> painted0(kCameras), painted(kCameras);
        std::vector<uint64_t> seen0(kCameras), seenN(kCameras), passed0(kCameras), passedN(kCameras);
        for (short i = 0; i < kCameras; ++i) {
            painted0[static_cast<size_t>(i)] = counters[static_cast<size_t>(i)]->painted;
            seen0[static_cast<size_t>(i)] = seen(i);
            passed0[static_cast<size_t>(i)] = m.GetVideoWndBy(i)->m_nFramesPassed.load();
        }
        const auto w0 = Clock::now();
        RunLoop(kMeasure);
        const double wallS = std::chrono::duration<double>(Clock::now() - w0).count();
        std::vector<double> fps, share;
        long unpainted = 0;
        uint64_t seenAll = 0;
        for (short i = 0; i < kCameras; ++i) {
            const size_t n = static_cast<size_t>(i);
            painted[n] = counters[n]->painted - painted0[n];
            seenN[n] = seen(i) - seen0[n];
            passedN[n] = m.GetVideoWndBy(i)->m_nFramesPassed.load() - passed0[n];
            seenAll += seenN[n];
            fps.push_back(static_cast<double>(painted[n]) / wallS);
            share.push_back(seenN[n] > 0 ? static_cast<double>(painted[n]) / static_cast<double>(seenN[n]) : 0);
            unpainted += std::max<long>(0, static_cast<long>(passedN[n]) - painted[n]);
        }
        for (int i = 0; i < kCameras; ++i) m.GetDevInfoBy(i)->DisconnectDev(0);
        RunLoop(std::chrono::milliseconds(200));
        state.SetIterationTime(wallS);

        const double firstMedian = median(firstMs);
        const double firstMax = firstMs.empty() ? 0 : *std::max_element(firstMs.begin(), firstMs.end());
        const double shareMin = *std::min_element(share.begin(), share.end());
        state.counters["first_paint_ms_median"] = firstMedian;
        state.counters["first_paint_ms_max"] = firstMax;
        state.counters["never_painted"] = neverPainted;
        state.counters["painted_fps_per_tile"] = median(fps);
        state.counters["painted_share_min"] = shareMin;
        state.counters["decoded_unpainted"] = static_cast<double>(unpainted);

        std::printf("\nSixteen 720p cameras started together into the view (one repetition):\n");
        std::printf("  first ConnectDev to first paint: median %.0f ms, max %.0f ms%s, goal <= %.0f ms%s\n",
                    firstMedian, firstMax, neverPainted > 0 ? " (some tiles never painted)" : "", kFirstPaintGoalMs,
                    firstMedian <= kFirstPaintGoalMs && firstMax <= kFirstPaintGoalMs && neverPainted == 0
                        ? ""
                        : "  below goal");
        std::printf("  over %.1f s: painted fps per tile median %.1f (range %.1f-%.1f); frames the cameras sent %llu\n",
                    wallS, median(fps), *std::min_element(fps.begin(), fps.end()),
                    *std::max_element(fps.begin(), fps.end()), static_cast<unsigned long long>(seenAll));
        for (int i = 0; i < kCameras; ++i)
            std::printf("    tile %2d: painted %ld of %llu sent (%.1f %%), %llu decoded\n", i,
                        painted[static_cast<size_t>(i)], static_cast<unsigned long long>(seenN[static_cast<size_t>(i)]),
                        100 * share[static_cast<size_t>(i)],
                        static_cast<unsigned long long>(passedN[static_cast<size_t>(i)]));
        std::printf("  painted share, lowest tile: %.1f %%, goal >= %.0f %%%s\n", 100 * shareMin, 100 * kPaintedGoal,
                    shareMin >= kPaintedGoal ? "" : "  below goal");
        std::printf("  decoded pictures dropped unpainted: %ld, goal 0%s\n", unpainted, unpainted == 0 ? "" : "  below goal");
    }
}

}  // namespace

BENCHMARK(BM_SixteenCamerasStartedTogether)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUILLON_AUDIO_BACKEND")) qputenv("QUILLON_AUDIO_BACKEND", "null");
    QApplication app(argc, argv);
    platform::ui::SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
