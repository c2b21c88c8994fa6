// The tiles of a manager on a view that paints them as the wall does: its
// background, then every tile whose painted rectangle is not empty. In the
// live world (home, databases, master on loopback), with helpers to grab the
// view and to give a slot a camera without a network.
#pragma once

#include "core/sys_settings.h"
#include "live_world.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd.h"
#include "liveview/video_wnd_mgr.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tiletest {

// Runs the GUI thread's queued calls until pred holds or ms pass.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

class WallView : public QWidget {
public:
    WallView() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    CVideoWndMgr* mgr = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(24, 100, 104));
        if (!mgr) return;
        for (short i = 0; i < kSlotCount; ++i) {
            CVideoWnd* t = mgr->GetVideoWndBy(i);
            if (t && !t->GetRect().isEmpty()) t->DrawVWnd(p);
        }
    }
};

class TileTest : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = std::make_unique<quillon::test::LiveWorld>();
        ASSERT_TRUE(world_->ok());
        ASSERT_TRUE(world_->startMaster());
        CVideoWnd::SetScreenWidth(0);
    }
    void TearDown() override {
        CVideoWnd::SetScreenWidth(0);
        mgr_.reset();
        view_.reset();
        g_objSysSettings.Reset();
        world_.reset();
    }
    // A manager on a shown view of w x h.
    CVideoWndMgr& Make(int w = 1000, int h = 700) {
        view_ = std::make_unique<WallView>();
        view_->resize(w, h);
        mgr_ = std::make_unique<CVideoWndMgr>(view_.get(), 1);
        view_->mgr = mgr_.get();
        view_->show();
        Settle();
        return *mgr_;
    }
    CVideoWnd& Tile(int i) { return *mgr_->GetVideoWndBy(static_cast<short>(i)); }
    // Slot i with a camera and the given state, no network.
    CDevInfo& CraftedSlot(int i, int state = DEVSTATE_CONNECTED, const QString& name = QStringLiteral("Door")) {
        CDevInfo* s = mgr_->GetDevInfoBy(static_cast<unsigned>(i));
        s->SetDevInfo(name, QStringLiteral("UID-%1").arg(i), QStringLiteral("admin"), QStringLiteral("pw"), -1);
        s->m_nState = state;
        return *s;
    }
    // The view as shown (the tiles and their surfaces).
    QImage Grab() {
        Settle();
        return view_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Kept in the build's artifacts folder, to be looked at.
    static void SaveArtifact(const QImage& img, const QString& name) {
        const QString folder = QStringLiteral(QUILLON_BINARY_DIR "/artifacts");
        QDir().mkpath(folder);
        img.save(folder + u'/' + name);
    }

    std::unique_ptr<quillon::test::LiveWorld> world_;
    std::unique_ptr<WallView> view_;
    std::unique_ptr<CVideoWndMgr> mgr_;
};

// Pixels of r in img that satisfy pred.
inline int CountPixels(const QImage& img, const QRect& r, const std::function<bool(QRgb)>& pred) {
    int n = 0;
    const QRect clipped = r.intersected(img.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (pred(img.pixel(x, y))) ++n;
    return n;
}
inline bool IsBlack(QRgb c) { return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 0; }
inline bool IsBright(QRgb c) { return qRed(c) > 160 && qGreen(c) > 160 && qBlue(c) > 160; }
inline bool IsRed(QRgb c) { return qRed(c) > 160 && qGreen(c) < 90 && qBlue(c) < 90; }
// A strongly coloured pixel (one channel far from another).
inline bool IsColourful(QRgb c) {
    const int mx = std::max({qRed(c), qGreen(c), qBlue(c)}), mn = std::min({qRed(c), qGreen(c), qBlue(c)});
    return mx - mn > 80;
}

}  // namespace tiletest
