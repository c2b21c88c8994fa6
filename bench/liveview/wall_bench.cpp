// The wall live: sixteen simulated cameras streaming 1280 x 720 H.264 at
// 25 fps into the sixteen-tile wall of the main view (in its 400 x 450 host
// frame), the GUI thread running its event loop and painting. Over a window
// of seconds it reports the pictures shown (painted on the surfaces) and the
// pictures decoded but replaced by a newer one before they were painted, per
// second, and this process's CPU time per shown picture; in the same run,
// plain libavcodec decoding of a stream of the same kind (the same test
// picture, size and encoder) gives the CPU time per decoded picture, and the
// ratio of the two. The cameras are processes of their own: their CPU time is
// reported apart and is not in this process's.
#include "../common/bench_support.h"
#include "../common/surface_watch.h"
#include "liveview/video.h"
#include "test_streams.h"
#include "wall_fixture.h"
#include "platform/ui/resources.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

using benchsupport::Clock;
using benchsupport::PaintCounter;
using benchsupport::RunLoop;

namespace {

constexpr int kCameras = 16;
constexpr auto kMeasure = std::chrono::seconds(5);

double OtherProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const auto paren = line.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(line.substr(paren + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_WallSixteenLive(benchmark::State& state) {
    quillon::test::LiveWorld world;
    if (!world.ok() || !world.startMaster()) return state.SkipWithError("no world");
    std::vector<quillon::test::WorldCamera*> cams;
    for (int i = 0; i < kCameras; ++i) {
        auto* cam = world.startCamera({}, {"--video", "h264", "--size", "1280x720", "--fps", "25", "--audio", "none"});
        if (!cam) return state.SkipWithError("a camera did not start");
        world.addDevice(*cam, i, QStringLiteral("Cam %1").arg(i + 1));
        cams.push_back(cam);
    }
    walltest::PanelRecorder panel;
    walltest::HostWindow host;
    host.view->SetPanelLink(&panel);
    host.show();
    CVideoWndMgr& m = host.view->GetVideoWndMgr();
    RunLoop(std::chrono::milliseconds(200));
    m.SetMode(16);
    for (int i = 0; i < kCameras; ++i) m.GetDevInfoBy(i)->ConnectDev(0, true);
    const auto connectBy = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < connectBy) {
        int live = 0;
        for (short i = 0; i < kCameras; ++i) live += m.GetVideoWndBy(i)->m_nFramesPassed.load() > 25;
        if (live == kCameras) break;
        RunLoop(std::chrono::milliseconds(100));
    }
    std::vector<std::unique_ptr<PaintCounter>> counters;
    for (short i = 0; i < kCameras; ++i) counters.push_back(std::make_unique<PaintCounter>(m.GetVideoWndBy(i)->Surface()));

    auto cameraCpu = [&] {
        double s = 0;
        for (auto* c : cams) s += OtherProcessCpuSeconds(c->process.process().pid());
        return s;
    };

    for (auto _ : state) {
        long painted0 = 0;
        uint64_t passed0 = 0;
        for (short i = 0; i < kCameras; ++i) {
            painted0 += counters[static_cast<size_t>(i)]->painted;
            passed0 += m.GetVideoWndBy(i)->m_nFramesPassed.load();
        }
        const double cpu0 = benchsupport::CpuSeconds(), cam0 = cameraCpu();
        const auto t0 = Clock::now();
        RunLoop(kMeasure);
        const double wallS = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpuS = benchsupport::CpuSeconds() - cpu0, camS = cameraCpu() - cam0;
        long painted = -painted0;
        uint64_t passed = 0;
        for (short i = 0; i < kCameras; ++i) {
            painted += counters[static_cast<size_t>(i)]->painted;
            passed += m.GetVideoWndBy(i)->m_nFramesPassed.load();
        }
        passed -= passed0;
        state.SetIterationTime(wallS);

        // The reference: plain libavcodec over as many pictures of a stream
        // of the same kind, on this thread.
        static const testmedia::Stream stream =
            testmedia::encodeTestStream(testmedia::streamOptions(testmedia::Codec::H264, 1280, 720, 50, 25));
        double refCpuPerPicture = 0;
        if (stream.ok()) {
            benchsupport::RawDecoder raw(AV_CODEC_ID_H264, true);
            long pictures = 0;
            const auto pass = benchsupport::TimePass([&] {
                for (int round = 0; round < 4; ++round)
                    for (const auto& p : stream.packets) pictures += raw.decode(p.data);
            });
            if (pictures > 0) refCpuPerPicture = pass.cpu / static_cast<double>(pictures);
        }
        const double cpuPerShown = painted > 0 ? cpuS / static_cast<double>(painted) : 0;
        state.counters["shown_fps"] = static_cast<double>(painted) / wallS;
        state.counters["replaced_unpainted_fps"] =
            static_cast<double>(std::max<int64_t>(0, static_cast<int64_t>(passed) - painted)) / wallS;
        state.counters["cpu_us_per_shown"] = cpuPerShown * 1e6;
        state.counters["raw_decode_cpu_us"] = refCpuPerPicture * 1e6;
        state.counters["ratio_to_raw"] = refCpuPerPicture > 0 ? cpuPerShown / refCpuPerPicture : 0;
        state.counters["cameras_cores"] = camS / wallS;
    }
    for (int i = 0; i < kCameras; ++i) m.GetDevInfoBy(i)->DisconnectDev(0);
}

}  // namespace

BENCHMARK(BM_WallSixteenLive)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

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
