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
// let through or not), and the decoded pictures given up before their paint
// (replaced while waiting, or never converted for want of an image). One repetition per process (the stretched
// passwords stay cached in the process): run it several times for a range.
//
// Where the first second goes: a watcher thread notes per tile when each step
// of its start was first seen (the slot connected, the video start sent, the
// first frame at the tile's gate, the first picture handed to the surface, the
// first paint), and the summary prints each step's median and range over the
// tiles, counted from the first ConnectDev.
#include "../common/bench_support.h"
#include "../common/connect_timings.h"
#include "../common/gui_bench_app.h"
#include "../common/surface_watch.h"
#include "liveview/video.h"
#include "wall_fixture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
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

// The steps of a tile's start, in the order they happen.
enum Step { kConnected, kVideoStarted, kFirstFrame, kHanded, kPainted, kSteps };
constexpr std::array<const char*, kSteps> kStepNames = {"connected", "video start sent", "first frame at tile",
                                                        "picture handed over", "first paint"};

// Notes, every millisecond, which steps of each tile's start have happened
// since t0 (the first paint comes from the paint counters).
class StartWatch {
public:
    StartWatch(CVideoWndMgr& m, Clock::time_point t0) : m_(m), t0_(t0) {
        for (auto& tile : at_) tile.fill(-1);
        thread_ = std::thread([this] { run(); });
    }
    ~StartWatch() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Milliseconds from t0 to step s of tile i, -1 when not seen.
    double at(int i, int s) const { return at_[static_cast<size_t>(i)][static_cast<size_t>(s)]; }
    void setPainted(int i, double ms) { at_[static_cast<size_t>(i)][kPainted] = ms; }
    // Frames the tile's gate had seen when its first picture was handed over.
    uint64_t framesBeforePicture(int i) const { return framesAtPicture_[static_cast<size_t>(i)]; }

private:
    void run() {
        while (!done_) {
            const double now = std::chrono::duration<double, std::milli>(Clock::now() - t0_).count();
            for (short i = 0; i < kCameras; ++i) {
                auto& tile = at_[static_cast<size_t>(i)];
                CDevInfo* slot = m_.GetDevInfoBy(i);
                CVideoWnd* wnd = m_.GetVideoWndBy(i);
                const uint64_t frames = wnd->m_nFramesPassed.load() + wnd->m_nFramesGated.load();
                auto note = [&](Step s, bool seen) {
                    if (seen && tile[s] < 0) tile[s] = now;
                };
                note(kConnected, slot->IsConnected());
                note(kVideoStarted, slot->IsStartVideo());
                note(kFirstFrame, frames > 0);
                if (tile[kHanded] < 0 && wnd->Surface()->picture()) {
                    tile[kHanded] = now;
                    framesAtPicture_[static_cast<size_t>(i)] = frames;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    CVideoWndMgr& m_;
    const Clock::time_point t0_;
    std::array<std::array<double, kSteps>, kCameras> at_{};
    std::array<uint64_t, kCameras> framesAtPicture_{};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void BM_SixteenCamerasStartedTogether(benchmark::State& state) {
    for (auto _ : state) {
        quillon::test::LiveWorld world;
        if (!world.ok() || !world.startMaster()) return state.SkipWithError("no world");
        // Before the view's manager opens the library.
        benchsupport::UseShippedLanTimings();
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
        StartWatch watch(m, t0);
        for (int i = 0; i < kCameras; ++i) m.GetDevInfoBy(i)->ConnectDev(0, true);
        benchsupport::RunLoopUntil(
            [&] {
                for (auto& c : counters)
                    if (c->painted == 0) return false;
                return true;
            },
            std::chrono::seconds(30));
        watch.stop();
        std::vector<double> firstMs;
        int neverPainted = 0;
        for (auto& c : counters) {
            if (c->painted == 0) {
                ++neverPainted;
                continue;
            }
            firstMs.push_back(std::chrono::duration<double, std::milli>(c->firstPaint - t0).count());
            watch.setPainted(static_cast<int>(&c - &counters[0]), firstMs.back());
        }
        std::vector<std::vector<double>> stepMs(kSteps);
        std::vector<double> framesBefore;
        for (int i = 0; i < kCameras; ++i) {
            for (int s = 0; s < kSteps; ++s)
                if (watch.at(i, s) >= 0) stepMs[static_cast<size_t>(s)].push_back(watch.at(i, s));
            framesBefore.push_back(static_cast<double>(watch.framesBeforePicture(i)));
        }

        auto seen = [&](short i) {
            return m.GetVideoWndBy(i)->m_nFramesPassed.load() + m.GetVideoWndBy(i)->m_nFramesGated.load();
        };
        std::vector<long> painted0(kCameras), painted(kCameras);
        std::vector<uint64_t> seen0(kCameras), seenN(kCameras), passed0(kCameras), passedN(kCameras);
        uint64_t dropped0 = 0;
        for (short i = 0; i < kCameras; ++i) {
            painted0[static_cast<size_t>(i)] = counters[static_cast<size_t>(i)]->painted;
            seen0[static_cast<size_t>(i)] = seen(i);
            passed0[static_cast<size_t>(i)] = m.GetVideoWndBy(i)->m_nFramesPassed.load();
            dropped0 += m.GetVideoWndBy(i)->PicturesDropped();
        }
        const auto w0 = Clock::now();
        RunLoop(kMeasure);
        const double wallS = std::chrono::duration<double>(Clock::now() - w0).count();
        std::vector<double> fps, share;
        // Counted where a picture is given up, so that pictures still on
        // their way to a paint when the window closes are not taken for lost.
        uint64_t unpainted = 0;
        uint64_t seenAll = 0;
        for (short i = 0; i < kCameras; ++i) {
            const size_t n = static_cast<size_t>(i);
            painted[n] = counters[n]->painted - painted0[n];
            seenN[n] = seen(i) - seen0[n];
            passedN[n] = m.GetVideoWndBy(i)->m_nFramesPassed.load() - passed0[n];
            seenAll += seenN[n];
            fps.push_back(static_cast<double>(painted[n]) / wallS);
            share.push_back(seenN[n] > 0 ? static_cast<double>(painted[n]) / static_cast<double>(seenN[n]) : 0);
            unpainted += m.GetVideoWndBy(i)->PicturesDropped();
        }
        unpainted -= dropped0;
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
        std::printf("  per step, from the first ConnectDev (median, range over the tiles, ms):\n");
        for (int s = 0; s < kSteps; ++s) {
            auto& v = stepMs[static_cast<size_t>(s)];
            if (v.empty()) continue;
            const std::string key = std::string("step_") + std::to_string(s) + "_ms_median";
            state.counters[key] = median(v);
            std::printf("    %-22s %6.0f  (%.0f-%.0f)\n", kStepNames[static_cast<size_t>(s)], median(v),
                        *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        }
        std::printf("    frames at the tile before its first picture: median %.0f, max %.0f\n", median(framesBefore),
                    *std::max_element(framesBefore.begin(), framesBefore.end()));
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
        std::printf("  decoded pictures dropped unpainted: %llu, goal 0%s\n", static_cast<unsigned long long>(unpainted),
                    unpainted == 0 ? "" : "  below goal");
    }
}

}  // namespace

BENCHMARK(BM_SixteenCamerasStartedTogether)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchsupport::GuiBenchApp app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
