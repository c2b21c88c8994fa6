// What showing live video costs.
//
// AVPlay: CVideo::AVPlay per H.264 picture (decode, convert into the pooled
// 32-bit image, publish to the surface) beside raw libavcodec decoding of the
// same stream with the same threading, both opened once and warmed up by an
// untimed pass outside the timed loop; a pass of each in every iteration,
// the ratio per repetition. Both passes run on a thread of their own, as the
// media library plays frames (the sink then converts a picture while it
// decodes the next); a pass ends when its last picture is converted. The
// sink's surface either shows the whole picture or is a tile of the 16-tile
// wall of a 400 x 450 view (96 x 54).
//
// Sixteen cameras live on the wall, over the platform from simulated
// cameras started together, are sixteen_live_bench's.
#include "../common/bench_support.h"
#include "widgets/StaticEx.h"
#include "liveview/video.h"
#include "test_streams.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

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

template <class Pass>
void OnLibraryThread(Pass&& pass) {
    std::thread library(std::forward<Pass>(pass));
    library.join();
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
    // Nothing is painted during a pass: each picture replaces the one not
    // yet painted instead of waiting for the GUI thread.
    v.Surface()->SetMaxWait(std::chrono::milliseconds(0));
    RawDecoder raw(AV_CODEC_ID_H264, true);
    if (!raw.ok()) return state.SkipWithError("no decoder");
    auto ours = [&] {
        OnLibraryThread([&] {
            for (const auto& p : s.packets) Feed(v, p);
            v.GetShownFrame();  // waits for the last conversion
        });
    };
    auto reference = [&] {
        OnLibraryThread([&] {
            for (const auto& p : s.packets) raw.decode(p.data);
        });
    };
    // One untimed pass of each first: what a fresh decoder and converter
    // set up once is the first picture's cost, not every picture's.
    ours();
    reference();
    PairedPasses(state, static_cast<int>(s.packets.size()), ours, reference);
    QApplication::processEvents();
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
                ->Repetitions(9)
                ->Iterations(6)  // pairs of passes per repetition, whatever the picture size
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nAVPlay per picture / raw libavcodec decode (same threading), per repetition:\n");
    for (const auto& sz : sizes)
        for (const char* view : {"/full", "/tile96x54"}) {
            const std::string name = "AVPlay/" + std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + view;
            benchsupport::PrintFigure(reporter, name, "ratio", "wall ratio", sz[1] >= 720 ? 1.3 : 0);
            benchsupport::PrintFigure(reporter, name, "cpu_ratio", "cpu ratio", 0);
            benchsupport::PrintFigure(reporter, name, "ours_ms", "AVPlay ms/picture", 0);
            benchsupport::PrintFigure(reporter, name, "raw_ms", "raw decode ms/pic", 0);
        }
    benchmark::Shutdown();
    return 0;
}
