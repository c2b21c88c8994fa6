// The control panel in a stand-in frame: a frame window with a dock that
// holds the panel (its height and the frame's two forms as the main frame
// has them, the command route with the panel first and an update pass), a
// view with the live-view manager, dialogs that record what was opened, a
// recording shell and message-box answerer, in the live world.
#pragma once

#include "core/sys_settings.h"
#include "devicelist/CtrlPanel1.h"
#include "live_world.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/sys/shell.h"
#include "platform/ui/frame_wnd.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace paneltest {

inline bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The main frame as the panel sees it.
class StandInFrame : public platform::ui::CFrameWnd, public IPanelFrame {
public:
    static constexpr int kWidth = 400;
    StandInFrame() {
        auto* central = new QWidget(this);
        setCentralWidget(central);
        dock_ = new QWidget(central);
        SwitchWindowType();
        move(40, 30);
    }
    QWidget* Dock() const { return dock_; }
    void SetPanel(CCtrlPanel1* p) {
        panel_ = p;
        if (p) p->resize(dock_->size());
    }

    QSize DockSize() const override { return dock_->size(); }
    void SetDockSize(const QSize& s) override {
        dock_->resize(s);
        if (panel_) panel_->resize(s);
    }
    void SwitchWindowType() override {
        const QPoint at = pos();
        setFixedSize(kWidth, g_objSysSettings.ShowList.load() == 0 ? 548 : 718);
        move(at);
    }
    platform::ui::CWnd* FrameWnd() override { return this; }
    void ShowStatusBarByPara() override { ++statusBarShows; }
    int statusBarShows = 0;

    bool OnCmdMsg(int id, int code, const platform::ui::NotifyInfo& info) override {
        if (panel_ && panel_->OnCmdMsg(id, code, info)) return true;
        return CFrameWnd::OnCmdMsg(id, code, info);
    }

private:
    QWidget* dock_;
    CCtrlPanel1* panel_ = nullptr;
};

// What the panel opened, in order ("about", "notice:<text>", ...).
class RecordedDialogs : public IPanelDialogs {
public:
    void Notice(QWidget*, const QString& text, unsigned seconds) override {
        calls.push_back("notice:" + text.toStdString() + ":" + std::to_string(seconds));
    }
    void About(QWidget*) override { calls.push_back("about"); }
    void SysSettings(QWidget*, SysSettingsHost* host) override {
        calls.push_back("syssettings");
        settingsHost = host;
    }
    void LanSearch(QWidget*) override { calls.push_back("lansearch"); }
    void EventPlay(QWidget*, const QString& name) override {
        calls.push_back("eventplay:" + name.toStdString());
        if (onEventPlay) onEventPlay();
    }
    void VideoPlay(QWidget*, CVideoWndMgr*) override { calls.push_back("videoplay"); }
    void ListEvent(QWidget*, int mode, CVideoWndMgr*) override { calls.push_back("listevent:" + std::to_string(mode)); }
    void ExportDevices(QWidget*) override { calls.push_back("export"); }
    void ImportDevices(QWidget*) override { calls.push_back("import"); }

    std::vector<std::string> calls;
    std::function<void()> onEventPlay;
    SysSettingsHost* settingsHost = nullptr;
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        world_ = std::make_unique<quillon::test::LiveWorld>();
        ASSERT_TRUE(world_->ok());
        ASSERT_TRUE(world_->startMaster());
        LoadSettings();
    }
    void TearDown() override {
        Close();
        mgr_.reset();
        view_.reset();
        g_objSysSettings.Reset();
        world_.reset();
        platform::ui::SetResourceRoot(QString());
    }
    // What the program does at start: the row read, the output folder kept
    // inside the test's home.
    void LoadSettings() {
        g_objSysSettings.Reset();
        g_objSysSettings.ReadSysSettingsFromDB();
        g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, world_->outputRoot());
    }
    // The live view: a view with the manager and its 16 slots.
    CVideoWndMgr& LiveView() {
        if (!mgr_) {
            view_ = std::make_unique<QWidget>();
            view_->resize(640, 480);
            mgr_ = std::make_unique<CVideoWndMgr>(view_.get(), 1);
        }
        return *mgr_;
    }
    // The frame with the panel in its dock, shown.
    CCtrlPanel1& Open() {
        frame_ = std::make_unique<StandInFrame>();
        frame_->SetDockSize(QSize(StandInFrame::kWidth, 268));
        panel_ = new CCtrlPanel1(frame_->Dock());
        panel_->SetFrame(frame_.get());
        panel_->SetDialogs(&dialogs_);
        if (mgr_) panel_->SetLiveView(mgr_.get(), view_.get());
        frame_->SetPanel(panel_);
        EXPECT_TRUE(panel_->Create(frame_->Dock()));
        frame_->SetPanel(panel_);
        if (mgr_) mgr_->SetCtrlPanelWnd(panel_);
        frame_->show();
        QApplication::processEvents();
        return *panel_;
    }
    void Close() {
        if (mgr_) mgr_->SetCtrlPanelWnd(nullptr);
        if (panel_) {
            panel_->DestroyWindow();
            frame_->SetPanel(nullptr);
            delete panel_;
            panel_ = nullptr;
        }
        frame_.reset();
    }
    void UpdatePass() { frame_->UpdatePass()->RunNow(); }
    void Command(int id) { panel_->SendMessage(platform::ui::WM_COMMAND, static_cast<platform::ui::WPARAM>(id)); }

    std::unique_ptr<quillon::test::LiveWorld> world_;
    std::unique_ptr<QWidget> view_;
    std::unique_ptr<CVideoWndMgr> mgr_;
    std::unique_ptr<StandInFrame> frame_;
    CCtrlPanel1* panel_ = nullptr;
    RecordedDialogs dialogs_;
};

}  // namespace paneltest
