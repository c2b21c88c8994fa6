// A camera-list selection live: two simulated cameras registered in rows 0
// and 1, the real camera-list page beside the real view and its live-view
// manager, offscreen, in this one process (the cameras and the master are
// processes of their own). Each iteration clicks the other row on the grid,
// as a user selects, and times until the first picture of that camera is
// painted on its tile: the old camera is disconnected, the new one connected
// and its video started, decoded and shown. The tile's surface is watched
// from outside with an event filter, and its picture from before the click
// does not count.
//
// In the same run, a bare Halbrisk session on the same camera (create the
// object, connect, start video on the connected status, decode the first
// frame in the frame callback) gives the library's own connect-to-first-
// frame: once per switch, paired with it, as counters beside the switch
// figure, and as a benchmark of its own. The bare side decodes with the
// library's decoder pool and converts the whole picture to 24-bit RGB, where
// the program decodes H.264 with Pivrel and converts to the tile's shown
// size: the counters split the bare figure into connect, first frame and
// decode so that this part of the difference can be told apart.
#include "../common/bench_support.h"
#include "../common/gui_bench_app.h"
#include "../common/connect_timings.h"
#include "../common/surface_watch.h"

#include "core/sys_settings.h"
#include "devicelist/PanelLocalDev.h"
#include "halbrisk/frame_info.h"
#include "halbrisk/session.h"
#include "halbrisk/video_decoder.h"
#include "live_world.h"
#include "liveview/QuillonView.h"
#include "liveview/dev_info.h"
#include "liveview/panel_link.h"
#include "liveview/video_wnd.h"
#include "platform/ui/message_box.h"
#include "wall_fixture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using benchsupport::Clock;

namespace {

constexpr auto kFirstPictureWait = std::chrono::seconds(20);
constexpr auto kDisconnectWait = std::chrono::seconds(10);
// Between the timed parts: the closed sessions are gone at the camera.
constexpr auto kSettle = std::chrono::milliseconds(300);
const std::vector<std::string> kStream = {"--video", "h264", "--size", "1280x720", "--fps", "25", "--audio", "none"};

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- the bare library session ----

// One session object from creation to its first decoded picture.
class BareSession {
public:
    struct Result {
        bool ok = false;
        double connectedMs = 0;  // creation to the connected status
        double frameMs = 0;      // creation to the first video frame
        double pictureMs = 0;    // creation to the first decoded picture
        int framesFed = 0;       // video frames decoded until that picture
        double decodedMs = 0;    // creation to the end of its decode (before its conversion)
        std::string error;
    };

    static Result Run(const quillon::test::WorldCamera& cam, std::chrono::milliseconds timeout) {
        BareSession s;
        return s.run(cam, timeout);
    }

private:
    Result run(const quillon::test::WorldCamera& cam, std::chrono::milliseconds timeout) {
        Result r;
        int err = 0;
        decoder_ = ffInitDecoder(FF_CODEC_ID_H264, 0, &err);
        if (!decoder_) {
            r.error = "no decoder slot";
            return r;
        }
        const auto t0 = Clock::now();
        h_ = apiCreateObj(0, nullptr, nullptr, nullptr);
        if (!h_) {
            r.error = "apiCreateObj failed";
            ffUninitDecoder(&decoder_);
            return r;
        }
        apiRegCB_OnAVFrame(h_, &BareSession::onFrame, this);
        apiRegCB_OnStatus(h_, &BareSession::onStatus, this);
        apiSetConnInfo(h_, 0, cam.uid.c_str(), cam.account.c_str(), cam.password.c_str(), -1);
        apiConnect(h_, 0);
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, timeout, [&] { return pictured_ || failure_ != 0; });
            if (pictured_) {
                r.ok = true;
                r.connectedMs = MsBetween(t0, connectedAt_);
                r.frameMs = MsBetween(t0, firstFrameAt_);
                r.pictureMs = MsBetween(t0, picturedAt_);
                r.framesFed = framesFed_;
                r.decodedMs = MsBetween(t0, decodedAt_);
            } else {
                r.error = failure_ != 0 ? "error status " + std::to_string(failure_) : "no picture in time";
            }
        }
        apiStopVideo(h_);
        apiReleaseObj(&h_);
        ffUninitDecoder(&decoder_);
        return r;
    }

    static void onStatus(int kind, int value, void*, unsigned, void* user) {
        auto* s = static_cast<BareSession*>(user);
        if (kind == HB_STATUS_KIND_STATE && value == HB_STATE_CONNECTED) {
            {
                std::lock_guard<std::mutex> lock(s->m_);
                s->connectedAt_ = Clock::now();
            }
            // As the program's slot does: video starts on the connected status.
            apiStartVideo(s->h_);
        } else if (kind == HB_STATUS_KIND_ERROR) {
            std::lock_guard<std::mutex> lock(s->m_);
            s->failure_ = value;
            s->cv_.notify_all();
        }
    }

    static void onFrame(char* data, int size, void* info, int infoSize, unsigned, void* user) {
        auto* s = static_cast<BareSession*>(user);
        if (infoSize != AV_FRAME_INFO_SIZE || size <= 0 ||
            hbGetU16LE(static_cast<const uint8_t*>(info)) != MEDIA_CODEC_VIDEO_H264)
            return;
        if (s->pictured_.load()) return;
        if (!s->framed_.exchange(true)) {
            std::lock_guard<std::mutex> lock(s->m_);
            s->firstFrameAt_ = Clock::now();
        }
        ++s->framesFed_;
        tagFrameDecodeParam p{};
        const int used = ffFrameDecode(s->decoder_, reinterpret_cast<const uint8_t*>(data), size, &p);
        const auto decoded = Clock::now();
        if (used <= 0 || !p.gotPicture || p.srcWidth <= 0 || p.srcHeight <= 0) return;
        p.dstWidth = p.srcWidth;
        p.dstHeight = p.srcHeight;
        s->rgb_.resize(static_cast<size_t>(p.srcWidth) * static_cast<size_t>(p.srcHeight) * 3);
        p.buffer = s->rgb_.data();
        p.bufferSize = static_cast<int32_t>(s->rgb_.size());
        if (ffFrameScaling(s->decoder_, used, &p) < 0) return;
        std::lock_guard<std::mutex> lock(s->m_);
        s->picturedAt_ = Clock::now();
        s->decodedAt_ = decoded;
        s->pictured_ = true;
        s->cv_.notify_all();
    }

    HB_HANDLE h_ = nullptr;
    hFFDec decoder_ = nullptr;
    std::vector<uint8_t> rgb_;
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> framed_{false}, pictured_{false};
    int failure_ = 0;
    int framesFed_ = 0;  // the frame callback's alone until the picture
    Clock::time_point connectedAt_, firstFrameAt_, decodedAt_, picturedAt_;
};

// ---- the program's side ----

// The control panel as the page and the view see it: it hosts the page,
// gives the view the page's grid and fills the list on the view's first
// update, as the program's panel does.
class PanelHost : public QWidget, public platform::ui::CWnd, public IPanelLink, public IListPageHost {
public:
    PanelHost() : CWnd(this) { resize(400, 420); }
    CPanelLocalDev* page = nullptr;

    platform::ui::CWnd* GetPanelWnd() override { return this; }
    platform::ui::CGridCtrl* GetDevGrid() override { return page ? page->GetGrid() : nullptr; }
    void UpdateTbtnStatus(int idx) override {
        if (page) page->UpdateTbtnStatus(idx);
    }
    void OnBnClickedBtnSnapShot() override {}
    void ResetStatus() override {}
    void OnSwichButtonStopRecording() override {}
    void OnSwichButtonStopMute() override {}

    platform::ui::LRESULT WindowProc(unsigned msg, platform::ui::WPARAM w, platform::ui::LPARAM l) override {
        if (msg == platform::ui::WM_USER + 1) {
            if (page) page->FillDevInfo();
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

// The world, the two cameras and the program's pieces, made once for the
// run and torn down in main while the application still exists.
class Rig {
public:
    Rig() {
        if (!world_.ok() || !world_.startMaster()) {
            fail("the master did not start");
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A camera of the configured vendor, as the list lets through.
            cams_[i] = world_.startCamera({{"vendor", "TOVRIK"}}, kStream);
            if (!cams_[i]) {
                fail("a camera did not start");
                return;
            }
        }
        world_.addDevice(*cams_[0], 0, QStringLiteral("Front"));
        world_.addDevice(*cams_[1], 1, QStringLiteral("Back"));
        // Before the view's manager opens the library.
        benchsupport::UseShippedLanTimings();
        // As the program starts: the settings row, the output folder kept
        // inside the world's home.
        g_objSysSettings.Reset();
        g_objSysSettings.ReadSysSettingsFromDB();
        g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, world_.outputRoot());

        boxes_ =
            std::make_unique<platform::ui::ScopedMessageBoxAnswerer>([this](const platform::ui::MessageBoxRequest& r) {
                boxTexts_.push_back(r.text.toStdString());
                return platform::ui::IDOK;
            });
        frame_ = std::make_unique<walltest::HostWindow>();
        panel_ = std::make_unique<PanelHost>();
        page_ = std::make_unique<CPanelLocalDev>(panel_.get(), &Mgr(), frame_->view, panel_.get());
        panel_->page = page_.get();
        if (!page_->Create()) {
            fail("the camera-list page was not created");
            return;
        }
        frame_->view->SetPanelLink(panel_.get());
        frame_->show();
        panel_->move(frame_->x() + frame_->width() + 10, frame_->y());
        panel_->show();
        frame_->view->OnInitialUpdate();
        if (!benchsupport::RunLoopUntil([&] { return !page_->GetGrid()->GetItemText(1, 2).isEmpty(); },
                                        std::chrono::seconds(10))) {
            fail("the list was not filled");
            return;
        }
        // The first selection (row 0) makes a camera live; not timed.
        std::string why;
        if (!Select(0, nullptr, &why)) {
            fail("the first selection showed nothing: " + why);
            return;
        }
        ok_ = true;
    }
    ~Rig() {
        // The page first (it is a child of the panel and uses the view's
        // manager), then the view with the sessions.
        page_.reset();
        frame_.reset();
        panel_.reset();
        boxes_.reset();
        g_objSysSettings.Reset();
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    int selected() const { return selected_; }
    const quillon::test::WorldCamera& camera(int row) const { return *cams_[row]; }
    const std::vector<std::string>& boxTexts() const { return boxTexts_; }

    // Clicks the row on the grid and waits for that camera's first new
    // picture on its tile; the milliseconds from the click to that paint.
    bool Select(int row, double* ms, std::string* why) {
        CVideoWnd* tile = Mgr().GetVideoWndBy(static_cast<short>(row));
        if (!tile || !tile->Surface()) {
            *why = "no tile";
            return false;
        }
        benchsupport::FirstNewPicture watch(tile->Surface());
        CGridCtrl* grid = page_->GetGrid();
        const QPoint at = grid->visualRect(grid->model()->index(row, 1)).center();
        const auto t0 = Clock::now();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        const bool painted = watch.wait(kFirstPictureWait);
        if (!painted) {
            *why = !boxTexts_.empty()                   ? "a message box: " + boxTexts_.front()
                   : Mgr().m_nSelDevIndex.load() != row ? "the click did not select the row"
                                                        : "no picture in time";
            return false;
        }
        if (ms) *ms = MsBetween(t0, watch.paintedAt());
        const int previous = selected_;
        selected_ = row;
        // The camera left behind ends its session before anything else is
        // timed.
        if (previous != row) {
            CDevInfo* old = Mgr().GetDevInfoBy(static_cast<unsigned>(previous));
            if (!benchsupport::RunLoopUntil([&] { return old->IsDisconnected(); }, kDisconnectWait)) {
                *why = "the old camera did not disconnect";
                return false;
            }
        }
        benchsupport::RunLoop(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle));
        return true;
    }

private:
    using CGridCtrl = platform::ui::CGridCtrl;
    CVideoWndMgr& Mgr() { return frame_->view->GetVideoWndMgr(); }
    void fail(const std::string& why) { error_ = why; }

    quillon::test::LiveWorld world_;
    quillon::test::WorldCamera* cams_[2] = {nullptr, nullptr};
    std::unique_ptr<platform::ui::ScopedMessageBoxAnswerer> boxes_;
    std::vector<std::string> boxTexts_;
    std::unique_ptr<walltest::HostWindow> frame_;
    std::unique_ptr<PanelHost> panel_;
    std::unique_ptr<CPanelLocalDev> page_;
    int selected_ = 0;
    bool ok_ = false;
    std::string error_;
};

std::unique_ptr<Rig> g_rig;
Rig& rig() {
    if (!g_rig) g_rig = std::make_unique<Rig>();
    return *g_rig;
}

// Each iteration: a bare session on the camera about to be selected (it has
// no session of the program then), then the switch to it.
void BM_SelectionToFirstPicture(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
    double switchMs = 0, bareMs = 0, bareConnectMs = 0, bareFrameMs = 0;
    for (auto _ : state) {
        const int target = 1 - r.selected();
        const BareSession::Result bare = BareSession::Run(r.camera(target), kFirstPictureWait);
        if (!bare.ok) return state.SkipWithError(("bare session: " + bare.error).c_str());
        benchsupport::RunLoop(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle));
        double ms = 0;
        std::string why;
        if (!r.Select(target, &ms, &why)) return state.SkipWithError(("switch: " + why).c_str());
        if (!r.boxTexts().empty()) return state.SkipWithError(("a message box: " + r.boxTexts().front()).c_str());
        state.SetIterationTime(ms / 1e3);
        switchMs += ms;
        bareMs += bare.pictureMs;
        bareConnectMs += bare.connectedMs;
        bareFrameMs += bare.frameMs;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["switch_ms"] = switchMs / n;
    state.counters["bare_ms"] = bareMs / n;
    state.counters["bare_connect_ms"] = bareConnectMs / n;
    state.counters["bare_frame_ms"] = bareFrameMs / n;
    state.counters["ratio_to_bare"] = bareMs > 0 ? switchMs / bareMs : 0;
}

// The library alone: connect-to-first-picture on the camera that is not
// live in the view.
void BM_BareHalbriskConnectToFirstPicture(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
    double connectMs = 0, frameMs = 0, decodedMs = 0, pictureMs = 0, framesFed = 0;
    for (auto _ : state) {
        const BareSession::Result bare = BareSession::Run(r.camera(1 - r.selected()), kFirstPictureWait);
        if (!bare.ok) return state.SkipWithError(("bare session: " + bare.error).c_str());
        state.SetIterationTime(bare.pictureMs / 1e3);
        pictureMs += bare.pictureMs;
        connectMs += bare.connectedMs;
        frameMs += bare.frameMs;
        framesFed += bare.framesFed;
        decodedMs += bare.decodedMs;
        benchsupport::RunLoop(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["picture_ms"] = pictureMs / n;
    state.counters["connect_ms"] = connectMs / n;
    state.counters["frame_ms"] = frameMs / n;
    state.counters["frames_to_picture"] = framesFed / n;
    state.counters["decoded_ms"] = decodedMs / n;
}

}  // namespace

BENCHMARK(BM_SelectionToFirstPicture)->UseManualTime()->Iterations(8)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareHalbriskConnectToFirstPicture)
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchsupport::GuiBenchApp app(argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_rig.reset();
    std::printf("\nper repetition, milliseconds:\n");
    benchsupport::PrintFigure(reporter, "BM_SelectionToFirstPicture", "switch_ms", "click to picture", 0);
    benchsupport::PrintFigure(reporter, "BM_SelectionToFirstPicture", "bare_ms", "bare, paired", 0);
    benchsupport::PrintFigure(reporter, "BM_SelectionToFirstPicture", "bare_frame_ms", "  of it 1st frame", 0);
    benchsupport::PrintFigure(reporter, "BM_SelectionToFirstPicture", "ratio_to_bare", "switch / bare", 0);
    benchsupport::PrintFigure(reporter, "BM_BareHalbriskConnectToFirstPicture", "picture_ms", "bare alone", 0);
    benchsupport::PrintFigure(reporter, "BM_BareHalbriskConnectToFirstPicture", "connect_ms", "  of it connect", 0);
    benchsupport::PrintFigure(reporter, "BM_BareHalbriskConnectToFirstPicture", "frame_ms", "  of it 1st frame", 0);
    benchsupport::PrintFigure(reporter, "BM_BareHalbriskConnectToFirstPicture", "decoded_ms", "  of it decoded", 0);
    benchmark::Shutdown();
    return 0;
}
