// A manager of 16 slots on a view, in the live world (home, databases,
// master on loopback), and helpers to hand it crafted reports and replies.
#pragma once

#include "core/sys_settings.h"
#include "live_world.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/ui/wnd.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mgrtest {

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

// A control panel stand-in that records the commands it receives.
class RecordingWnd : public QWidget, public platform::ui::CWnd {
public:
    RecordingWnd() : CWnd(this) {}
    platform::ui::LRESULT WindowProc(unsigned msg, platform::ui::WPARAM w, platform::ui::LPARAM l) override {
        std::lock_guard<std::mutex> lock(m_);
        received.push_back({msg, w, l});
        return 0;
    }
    struct Msg {
        unsigned msg;
        platform::ui::WPARAM w;
        platform::ui::LPARAM l;
    };
    std::vector<Msg> Received() {
        std::lock_guard<std::mutex> lock(m_);
        return received;
    }

private:
    std::mutex m_;
    std::vector<Msg> received;
};

inline ST_QUEUE_SENDIO Node(unsigned tag, int type, const std::vector<uint8_t>& bytes) {
    ST_QUEUE_SENDIO n;
    n.nTag = tag;
    n.nIOType = type;
    n.nIOSize = static_cast<int>(std::min<size_t>(bytes.size(), sizeof n.pIOData));
    std::copy_n(bytes.begin(), n.nIOSize, n.pIOData);
    return n;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = std::make_unique<quillon::test::LiveWorld>();
        ASSERT_TRUE(world_->ok());
        ASSERT_TRUE(world_->startMaster());
    }
    void TearDown() override {
        mgr_.reset();
        view_.reset();
        g_objSysSettings.Reset();
        world_.reset();
    }
    CVideoWndMgr& Make() {
        view_ = std::make_unique<QWidget>();
        view_->resize(640, 480);
        mgr_ = std::make_unique<CVideoWndMgr>(view_.get(), 1);
        return *mgr_;
    }
    // Gives tile i a place on the view, so that its surface shows on demand.
    void Place(int i) { mgr_->GetVideoWndBy(static_cast<short>(i))->SetRect(0, 0, 320, 240); }

    std::unique_ptr<quillon::test::LiveWorld> world_;
    std::unique_ptr<QWidget> view_;
    std::unique_ptr<CVideoWndMgr> mgr_;
};

}  // namespace mgrtest
