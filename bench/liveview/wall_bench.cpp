// The wall live: sixteen simulated cameras streaming 1280 x 720 H.264 at
// 25 fps into the sixteen-tile wall of the main view (in its 400 x 450 host
// frame), the GUI thread running its event loop and painting. Over a window
// of seconds it reports the pictures shown (painted on the surfaces) and the
// pictures decoded but replaced by a newer one before they were painted, per
// second, and this process's CPU time per shown picture; in every
// repetition, plain libavcodec decoding (Pivrel's threading) of the very
// stream the cameras send (their encoder with their options and the first
// camera's label, encoded here once) gives the CPU time per decoded picture,
// and the ratio of the two. The cameras are processes of their own: their CPU
// time is reported apart and is not in this process's. Each figure is
// printed as the median and range of the repetitions.
#include "../common/bench_support.h"
#include "../common/gui_bench_app.h"
#include "../common/surface_watch.h"
#include "camsim_media/media_options.h"
#include "camsim_media/video_source.h"
#include "liveview/video.h"
#include "wall_fixture.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

using benchsupport::Clock;
using benchsupport::PaintCounter;
using benchsupport::RunLoop;

namespace {

constexpr int kCameras = 16;
constexpr auto kMeasure = std::chrono::seconds(5);
// What every camera streams.
const std::vector<std::string> kCameraMedia = {"--video", "h264", "--size", "1280x720", "--fps", "25", "--audio", "none"};
constexpr int kReferenceFrames = 100;  // two key-frame intervals at 25 fps
constexpr double kRatioGoal = 1.3;     // CPU per shown picture / raw decode CPU per picture

// The frames a camera started with kCameraMedia and this label sends, from
// its first key frame; empty when the encoder does not open.
std::vector<std::vector<uint8_t>> CameraStream(const std::string& label) {
    std::vector<const char*> argv{"camsim"};
    for (const auto& a : kCameraMedia) argv.push_back(a.c_str());
    camsim_media::MediaOptions options;
    if (!camsim_media::parseMediaOptions(static_cast<int>(argv.size()), argv.data(), options, nullptr)) return {};
    options.label = label;
    auto source = camsim_media::VideoSource::create(options);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; source && i < kReferenceFrames; ++i) {
        const camsim_media::MediaFrame* f = source->produce();
        if (!f) return {};
        frames.emplace_back(f->data, f->data + f->size);
    }
    return frames;
}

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
        auto* cam = world.startCamera({}, kCameraMedia);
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

        // The reference: plain libavcodec over the cameras' own stream, on
        // this thread, in this repetition.
        static const std::vector<std::vector<uint8_t>> stream = CameraStream(cams.front()->uid);
        double refCpuPerPicture = 0;
        if (!stream.empty()) {
            benchsupport::RawDecoder raw(AV_CODEC_ID_H264, true);
            long pictures = 0;
            const auto pass = benchsupport::TimePass([&] {
                for (int round = 0; round < 2; ++round)
                    for (const auto& p : stream) pictures += raw.decode(p);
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
    benchsupport::GuiBenchApp app(argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSixteen live 1280 x 720 cameras on the wall, per repetition (reference: raw decoding of the\n"
                "cameras' own stream in the same repetition):\n");
    const std::string wall = "BM_WallSixteenLive";
    using benchsupport::PrintFigure;
    PrintFigure(reporter, wall, "ratio_to_raw", "CPU/shown / raw", kRatioGoal);
    PrintFigure(reporter, wall, "cpu_us_per_shown", "CPU us per shown", 0);
    PrintFigure(reporter, wall, "raw_decode_cpu_us", "raw decode CPU us", 0);
    PrintFigure(reporter, wall, "shown_fps", "shown fps (16)", 0);
    PrintFigure(reporter, wall, "replaced_unpainted_fps", "replaced fps", 0);
    PrintFigure(reporter, wall, "cameras_cores", "cameras' cores", 0);
    benchmark::Shutdown();
    return 0;
}
