// The main window's parts on a real X server: the view with one live tile
// from a simulated camera above the dock with the control panel and its
// camera list, sound switched on. Saves what the screen shows as a PNG for
// people to look at; exits non-zero when the picture is plainly wrong (no
// video in the view, no buttons in the panel).
#include "core/sys_settings.h"
#include "devicelist/CtrlPanel1.h"
#include "live_world.h"
#include "liveview/QuillonView.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd.h"
#include "platform/ui/frame_wnd.h"
#include "platform/ui/resources.h"
#include "widgets/ButtonPv.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

// Polls `pred` until it holds or `ms` milliseconds pass, and returns false only on timeout.
// Between polls it runs the Qt event queue so signals and repaints can land. The 5 ms sleep keeps
// the loop from spinning a core.
bool WaitFor(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The view above the dock, as the main frame lays them out.
class ShotFrame : public platform::ui::CFrameWnd, public IPanelFrame {
public:
    // The view has stretch 1, so it takes whatever height is left beside the dock's fixed 268
    // pixels. SwitchWindowType then fixes the whole window's size, which decides how tall the view
    // ends up.
    ShotFrame() {
        auto* central = new QWidget(this);
        auto* layout = new QVBoxLayout(central);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view = new CQuillonView(central);
        dock = new QWidget(central);
        dock->setFixedHeight(268);
        layout->addWidget(view, 1);
        layout->addWidget(dock);
        setCentralWidget(central);
        SwitchWindowType();
    }
    // The width matches the fixed 400-pixel window width; the height is whatever the dock
    // currently has.
    QSize DockSize() const override { return QSize(400, dock->height()); }
    // The panel is resized only once main has attached it. During construction and after teardown
    // `panel` is null.
    void SetDockSize(const QSize& s) override {
        dock->setFixedHeight(s.height());
        if (panel) panel->resize(dock->width(), s.height());
    }
    // The width is always 400. The height is 548 when ShowList is 0 and 718 otherwise, so the
    // setting must already be loaded when the frame is built.
    void SwitchWindowType() override { setFixedSize(400, g_objSysSettings.ShowList.load() == 0 ? 548 : 718); }
    platform::ui::CWnd* FrameWnd() override { return this; }
    void ShowStatusBarByPara() override {}
    // The panel gets each command first; the frame's own handling runs only when the panel
    // declines it.
    bool OnCmdMsg(int id, int code, const platform::ui::NotifyInfo& info) override {
        if (panel && panel->OnCmdMsg(id, code, info)) return true;
        return CFrameWnd::OnCmdMsg(id, code, info);
    }

    CQuillonView* view;
    QWidget* dock;
    // Stays null until the panel's Create succeeds, and is null again before the panel is deleted.
    // The guards in SetDockSize and OnCmdMsg rely on this.
    CCtrlPanel1* panel = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: panel_screenshot out.png\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Creates the output folder so that a missing directory cannot make the later save fail.
    QDir().mkpath(QFileInfo(out).absolutePath());
    platform::ui::SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));

    int failures = 0;
    // Records a failure without stopping, so every check runs and the PNG is still written when
    // the video is missing.
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "screenshot: %s\n", what);
            ++failures;
        }
    };
    {
        quillon::test::LiveWorld world;
        // Setup failures return 1 at once, the same code a failed check gives at the end.
        if (!world.ok() || !world.startMaster()) return 1;
        quillon::test::WorldCamera* cam = world.startCamera({}, {"--size", "640x360", "--fps", "15", "--label", "PORCH"});
        if (!cam) return 1;
        world.addDevice(*cam, 0, QStringLiteral("Porch"));
        // Resets the settings and reloads them from this world's database before the frame exists.
        // SwitchWindowType reads ShowList from there, and snapshots and recordings go under the
        // world's output root.
        g_objSysSettings.Reset();
        g_objSysSettings.ReadSysSettingsFromDB();
        g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, world.outputRoot());

        ShotFrame frame;
        frame.move(20, 20);
        // SetFrame comes before Create, and frame.panel is set only after Create succeeds.
        auto* panel = new CCtrlPanel1(frame.dock);
        panel->SetFrame(&frame);
        if (!panel->Create(frame.dock)) return 1;
        frame.panel = panel;
        panel->resize(400, frame.dock->height());
        frame.view->SetPanelLink(panel);
        frame.show();
        frame.view->OnInitialUpdate();
        CVideoWndMgr& mgr = frame.view->GetVideoWndMgr();
        mgr.SetCtrlPanelWnd(panel);
        mgr.m_nSelDevIndex = 0;
        mgr.SetMode(1);

        CDevInfo* slot = mgr.GetDevInfoBy(0);
        // A return of 0 from ConnectDev counts as connected.
        check(slot && slot->ConnectDev(0, true) == 0, "the camera does not connect");
        CVideoWnd* tile = mgr.GetVideoWndBy(0);
        // Waits up to 30 s for more than 30 frames, about two seconds of video at the camera's 15
        // fps.
        check(WaitFor([&] { return tile && tile->PictureShown() && tile->m_nFramesPassed.load() > 30; }, 30000),
              "no live picture");
        panel->Button(CCtrlPanel1::IDC_BTN_MUTE)->click();
        // The predicate is always false, so this only pumps events for 1.5 s and lets the mute
        // click repaint.
        WaitFor([] { return false; }, 1500);

        const QRect area = frame.frameGeometry();
        // grabWindow on window 0 captures that screen rectangle, decorations included. The picture
        // therefore also holds anything lying over the window.
        QImage shot = frame.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        check(shot.save(out), "cannot save the PNG");
        // The view: camsim's bars give saturated colours; the panel's button
        // row is not one flat colour.
        const QPoint viewAt = frame.view->mapTo(&frame, QPoint(0, 0)) + (frame.geometry().topLeft() - area.topLeft());
        int coloured = 0;
        // Samples every fourth pixel across a row a third of the way down, about 100 samples at
        // 400 pixels wide. Only clearly saturated, not dark pixels count.
        for (int x = 0; x < frame.view->width(); x += 4) {
            const QColor c = shot.pixelColor(viewAt.x() + x, viewAt.y() + frame.view->height() / 3);
            if (c.hsvSaturation() > 100 && c.value() > 60) ++coloured;
        }
        check(coloured > 10, "the view shows no video");
        const QPoint panelAt = panel->mapTo(&frame, QPoint(0, 0)) + (frame.geometry().topLeft() - area.topLeft());
        const QColor first = shot.pixelColor(panelAt + QPoint(10, 10));
        int differing = 0;
        // Compares 75 samples along y=30, from x=0 to x=370, with the pixel at (10,10). A flat,
        // undrawn panel would give no differences.
        for (int x = 0; x < 375; x += 5)
            if (shot.pixelColor(panelAt + QPoint(x, 30)) != first) ++differing;
        check(differing > 10, "the panel's buttons are not drawn");

        // Unlinks the manager and the view from the panel before it is destroyed, so neither keeps
        // a pointer to a deleted widget.
        mgr.SetCtrlPanelWnd(nullptr);
        frame.view->SetPanelLink(nullptr);
        panel->DestroyWindow();
        frame.panel = nullptr;
        delete panel;
    }
    // Runs after the world's scope has closed, so settings read from its database do not outlive
    // it.
    g_objSysSettings.Reset();
    return failures == 0 ? 0 : 1;
}
