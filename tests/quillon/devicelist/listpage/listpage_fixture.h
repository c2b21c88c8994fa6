// The list page in a stand-in control panel: a panel window that records
// what the page asks of it and routes commands to the page, a view with the
// live-view manager's 16 slots and tiles, the live world (home, databases,
// master on loopback) and answerers for message boxes and the registration
// dialog.
#pragma once

#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "core/sys_settings.h"
#include "devicelist/PanelLocalDev.h"
#include "live_world.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/ui/cmd_ui.h"
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace listpagetest {

inline bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Stands in for the control panel: hosts the page, counts its calls.
class TestPanel : public QWidget, public IListPageHost {
public:
    TestPanel() { resize(420, 720); }
    void ResetStatus() override { ++resetStatus; }
    void OnSwichButtonStopRecording() override { ++stopRecording; }
    void OnSwichButtonStopMute() override { ++stopMute; }
    // A command state update routed to the page, as the frame routes them.
    void RouteUpdate(CPanelLocalDev& page, int id = 32800) {
        platform::ui::CCmdUI ui(id, nullptr);
        page.OnCmdMsg(id, platform::ui::CN_UPDATE_COMMAND_UI, platform::ui::NotifyInfo(&ui));
    }
    int resetStatus = 0, stopRecording = 0, stopMute = 0;
};

class ListPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = std::make_unique<quillon::test::LiveWorld>();
        ASSERT_TRUE(world_->ok());
        ASSERT_TRUE(world_->startMaster());
        boxes_ = std::make_unique<platform::ui::ScopedMessageBoxAnswerer>(
            [this](const platform::ui::MessageBoxRequest& r) {
                asked_.push_back(r);
                return answer_;
            });
    }
    void TearDown() override {
        SetDevInfoDialogRunner({});
        Destroy();
        boxes_.reset();
        g_objSysSettings.Reset();
        world_.reset();
    }

    // The view with the manager (which loads device_info), the panel and the
    // page, filled as at start-up (without the first pass).
    CPanelLocalDev& Make() {
        Destroy();
        view_ = std::make_unique<QWidget>();
        view_->resize(640, 480);
        mgr_ = std::make_unique<CVideoWndMgr>(view_.get(), 1);
        for (int i = 0; i < 16; ++i) mgr_->GetVideoWndBy(static_cast<short>(i))->OnCreate();
        // As the view's first size does: the one-tile wall of the selection.
        mgr_->m_rcClient = view_->rect();
        mgr_->CalcuMode0();
        panel_ = std::make_unique<TestPanel>();
        page_ = std::make_unique<CPanelLocalDev>(panel_.get(), mgr_.get(), view_.get(), panel_.get());
        EXPECT_TRUE(page_->Create());
        page_->FillDevInfo();
        return *page_;
    }
    // Destroys the page, manager and view and makes them again from the
    // stored rows, as a restart of the program does.
    CPanelLocalDev& Restart() { return Make(); }
    void Destroy() {
        page_.reset();
        panel_.reset();
        mgr_.reset();
        view_.reset();
    }

    CDevInfo& Slot(int i) { return *mgr_->GetDevInfoBy(static_cast<unsigned>(i)); }
    CVideoWnd& Tile(int i) { return *mgr_->GetVideoWndBy(static_cast<short>(i)); }
    void Click(int row) { page_->OnGridLClick(platform::ui::NotifyInfo(row, 1)); }
    void SetCurrentRow(int row) {
        page_->GetGrid()->SetSelectedRange(row, 0, row, 3);
        page_->GetGrid()->SetFocusCell(row, 2);
    }
    void Key(int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        page_->PreTranslateMessage(page_->GetGrid(), &e);
    }
    bool Asked(uint32_t stringId) const {
        const QString text = platform::ui::CDialog::LoadStr(stringId);
        for (auto& r : asked_)
            if (r.text.startsWith(text)) return true;
        return false;
    }
    // The test's configuration with a [camera_list] vendor word (empty:
    // without that section).
    void SetVendorWord(const std::string& word) {
        SetConfigExtra(word.empty() ? std::string() : "[camera_list]\nvendor=" + word + "\n");
    }
    // The deployment configuration as the world wrote it, then extra.
    void SetConfigExtra(const std::string& extra) {
        const std::string path = world_->root() + "/quillon.ini";
        if (baseConfig_.empty()) {
            std::ifstream in(path);
            baseConfig_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::ofstream out(path, std::ios::trunc);
        out << baseConfig_ << extra;
    }
    void SetStoredVendor(const QString& uid, const QString& vendor) {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        db.execDML(QStringLiteral("update device_info set Vender = ? where dev_uid = ?"), {vendor, uid});
    }
    QString StoredVendor(const QString& uid) {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        auto q = db.execQuery(QStringLiteral("select Vender from device_info where dev_uid = ?"), {uid});
        return q.eof() ? QStringLiteral("(no row)") : q.fieldValue(0);
    }
    int StoredOrder(const QString& uid) {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        auto q = db.execQuery(QStringLiteral("select GridOrder from device_info where dev_uid = ?"), {uid});
        return q.eof() ? -100 : q.fieldValue(0).toInt();
    }
    // A registered row whose camera does not exist (its connects go nowhere).
    void AddFake(int row, const QString& name) {
        quillon::test::DeviceRow r;
        r.name = name;
        r.uid = QStringLiteral("FAKE%1XXXXXXXXXXXXXXX").arg(row, 2, 10, QLatin1Char('0')).left(20);
        r.password = QStringLiteral("pw");
        r.gridOrder = row;
        world_->addDevice(r);
    }
    // The registration dialog's part of an add: the row stored with the
    // slot's GridOrder, the slot given the camera.
    void AnswerAddWith(const std::string& uid, const std::string& password, const QString& name) {
        SetDevInfoDialogRunner([this, uid, password, name](DevInfoDialogRequest& req) {
            ++dialogRuns_;
            CDevInfo* slot = mgr_->GetEmptyDevInfo(req.nSlot);
            if (!slot) return platform::ui::IDOK;
            quillon::test::DeviceRow r;
            r.name = name;
            r.uid = QString::fromStdString(uid);
            r.password = QString::fromStdString(password);
            r.gridOrder = slot->m_nGridOrder;
            world_->addDevice(r);
            slot->SetDevInfo(name, r.uid, QStringLiteral("admin"), r.password, -1);
            req.pDevInfo = slot;
            return platform::ui::IDOK;
        });
    }

    std::unique_ptr<quillon::test::LiveWorld> world_;
    std::unique_ptr<platform::ui::ScopedMessageBoxAnswerer> boxes_;
    std::vector<platform::ui::MessageBoxRequest> asked_;
    int answer_ = platform::ui::IDOK;
    int dialogRuns_ = 0;
    std::string baseConfig_;
    std::unique_ptr<QWidget> view_;
    std::unique_ptr<CVideoWndMgr> mgr_;
    std::unique_ptr<TestPanel> panel_;
    std::unique_ptr<CPanelLocalDev> page_;
};

}  // namespace listpagetest
