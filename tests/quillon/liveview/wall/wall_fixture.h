// The wall's test fixture: the live world (home, databases, master), a plain
// 400 x 450 host window that is the view's frame (full screen, docking bar,
// size limits), a control panel stand-in that records what the view asks of
// it around a real camera-list grid, and helpers to wait and to click.
#pragma once

#include "core/sys_settings.h"
#include "live_world.h"
#include "liveview/QuillonView.h"
#include "liveview/frame_link.h"
#include "liveview/panel_link.h"
#include "platform/ui/grid_ctrl.h"
#include "platform/ui/wnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace walltest {

// Calls `pred` at least once and returns true as soon as it holds, processing GUI events and
// sleeping 2 ms between calls, or false once `ms` have passed without it holding.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the GUI thread's events for ms milliseconds.
inline void Pump(int ms) {
    // The predicate is never true, so the full time is spent processing events.
    WaitFor([] { return false; }, ms);
}

// The frame: the view above a docking bar, 400 x 450, fixed size.
class HostWindow : public QWidget, public IFrameLink, public platform::ui::CWnd {
public:
    // With no margins or spacing, the 400 x 450 frame gives the view 400 x 350 above the 100-pixel
    // dock.
    HostWindow() : CWnd(this) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view = new CQuillonView(this);
        dock = new QWidget(this);
        dock->setFixedHeight(100);
        layout->addWidget(view, 1);
        layout->addWidget(dock);
        setFixedSize(400, 450);
        // This makes the view call this window's `Maximize`, `Restore`, dock and size-limit hooks.
        view->SetFrameLink(this);
    }

    // Full screen is encoded only in `saved_` being non-null; `Restore` clears it.
    bool IsFullScreen() const override { return !saved_.isNull(); }
    // A null view or a second call while already full screen returns at once, so `maximized`
    // counts real entries only. The size limits are lifted before the geometry is set, because the
    // fixed 400 x 450 would otherwise clamp the screen-sized geometry.
    void Maximize(QWidget* v) override {
        if (!v || IsFullScreen()) return;
        ++maximized;
        saved_ = geometry();
        savedMin_ = minimumSize();
        savedMax_ = maximumSize();
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setWindowFlag(Qt::FramelessWindowHint, true);
        // Falls back to the primary screen when the view has no screen.
        QScreen* screen = v->screen() ? v->screen() : QGuiApplication::primaryScreen();
        setGeometry(screen->geometry());
        show();
    }
    // Does nothing unless full screen. The saved limits go back before the saved geometry, so the
    // fixed size again bounds the frame it is set to.
    void Restore() override {
        if (!IsFullScreen()) return;
        ++restored;
        setWindowFlag(Qt::FramelessWindowHint, false);
        setMinimumSize(savedMin_);
        setMaximumSize(savedMax_);
        setGeometry(saved_);
        saved_ = QRect();
        show();
        raise();
    }
    void ShowDockBar(bool show) override { dock->setVisible(show); }
    void SetMinTrackSize(const QSize& size) override { minTrack.push_back(size); }
    QSize GetMaxSize() const override {
        const QRect s = QGuiApplication::primaryScreen()->geometry();
        // 20 pixels wider and 100 taller than the primary screen; the tests compare the minimum
        // track size against this value.
        return QSize(s.width() + 20, s.height() + 100);
    }

    // Sees the keys the view's pre-translation passes on.
    bool PreTranslateMessage(QObject* target, QEvent* event) override {
        // Records the key, then passes the event to the base so that its handling still happens.
        if (event->type() == QEvent::KeyPress) keysSeen.push_back(static_cast<QKeyEvent*>(event)->key());
        return CWnd::PreTranslateMessage(target, event);
    }

    CQuillonView* view = nullptr;
    QWidget* dock = nullptr;
    // `maximized` and `restored` count only calls that changed state, and `minTrack` holds every
    // size the view asked for, in order.
    int maximized = 0, restored = 0;
    std::vector<QSize> minTrack;
    std::vector<int> keysSeen;

private:
    QRect saved_;
    QSize savedMin_, savedMax_;
};

// The control panel: its window records messages, its grid is real.
class PanelRecorder : public IPanelLink {
public:
    class Wnd : public QWidget, public platform::ui::CWnd {
    public:
        Wnd() : CWnd(this) {}
        // Records each message with its `WPARAM`, drops the `LPARAM` and answers 0.
        platform::ui::LRESULT WindowProc(unsigned msg, platform::ui::WPARAM w, platform::ui::LPARAM) override {
            messages.push_back({msg, w});
            return 0;
        }
        std::vector<std::pair<unsigned, platform::ui::WPARAM>> messages;
    };

    PanelRecorder() {
        // Sixteen rows, one per wall slot, and four columns.
        grid.SetRowCount(16);
        grid.SetColumnCount(4);
    }
    platform::ui::CWnd* GetPanelWnd() override { return &wnd; }
    platform::ui::CGridCtrl* GetDevGrid() override { return &grid; }
    void UpdateTbtnStatus(int idx) override { tbtnRows.push_back(idx); }
    void OnBnClickedBtnSnapShot() override {
        ++snapshots;
        // `onSnapshot` is optional and runs after the count rises.
        if (onSnapshot) onSnapshot();
    }

    Wnd wnd;
    platform::ui::CGridCtrl grid;
    std::vector<int> tbtnRows;
    int snapshots = 0;
    std::function<void()> onSnapshot;
};

// Sends the press and the release directly, with no event processing between or after them.
inline void Click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), w->mapToGlobal(QPointF(p)), b, b, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), w->mapToGlobal(QPointF(p)), b, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Press, release, double-click, release: the order Qt delivers for a real double-click.
inline void DoubleClick(QWidget* w, QPoint p) {
    Click(w, p);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dbl);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

inline void MoveTo(QWidget* w, QPoint p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

class WallTest : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = std::make_unique<quillon::test::LiveWorld>();
        ASSERT_TRUE(world_->ok());
    }
    // The host and its view go before the panel whose pointer the view was given, and global
    // settings are reset before the world is torn down.
    void TearDown() override {
        host_.reset();
        panel_.reset();
        g_objSysSettings.Reset();
        world_.reset();
    }
    // The host with its view, shown; the panel wired in.
    CQuillonView& MakeView() {
        // The panel is created first so it exists when the view is wired to it.
        panel_ = std::make_unique<PanelRecorder>();
        host_ = std::make_unique<HostWindow>();
        host_->view->SetPanelLink(panel_.get());
        host_->show();
        host_->view->OnInitialUpdate();
        // Setup is complete only once the manager's client rectangle has taken the view's
        // 400-pixel width.
        EXPECT_TRUE(WaitFor([&] { return host_->view->GetVideoWndMgr().m_rcClient.width() == 400; }));
        return *host_->view;
    }
    CVideoWndMgr& Mgr() { return host_->view->GetVideoWndMgr(); }
    // The index is narrowed to `short` for the manager's lookup.
    CVideoWnd* Tile(int i) { return Mgr().GetVideoWndBy(static_cast<short>(i)); }

    std::unique_ptr<quillon::test::LiveWorld> world_;
    std::unique_ptr<PanelRecorder> panel_;
    std::unique_ptr<HostWindow> host_;
};

}  // namespace walltest
