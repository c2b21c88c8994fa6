// The connection policy against simulated cameras over the real platform:
// start-up, a switch, the vendor store, reconnects, delete with a camera
// that takes one session, a move with live video, and a camera connected
// without video (as the remote settings leave it) that a selection shows.
#include "listpage_fixture.h"

#include "devicelist/DlgDevInfo.h"
#include "liveview/DialogPanTilt.h"
#include "liveview/ioctrl_catalogue.h"
#include "liveview/pan_tilt_holder.h"
#include "widgets/ButtonPv.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace listpagetest;
using namespace platform::ui;
using quillon::test::WorldCamera;

namespace {

const std::vector<std::string> kSmallVideo = {"--size", "160x120", "--fps", "10"};
const QString kFrontSize = QStringLiteral("160x120");

class PolicyTest : public ListPageTest {
protected:
    WorldCamera* Camera(const std::map<std::string, std::string>& state = {}, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), kSmallVideo.begin(), kSmallVideo.end());
        WorldCamera* cam = world_->startCamera(state, extra);
        EXPECT_NE(cam, nullptr);
        return cam;
    }
    static size_t CountOf(const WorldCamera& cam, uint32_t type) { return cam.commandsOfType(type).size(); }
    static size_t Lines(WorldCamera& cam, const std::string& prefix) { return cam.process.logLines(prefix).size(); }
    bool ShowsVideo(int row, uint64_t more = 3) {
        const uint64_t before = Tile(row).m_nFramesPassed.load();
        return WaitFor([&] { return Tile(row).m_nFramesPassed.load() > before + more; });
    }
    // Start-up as the panel runs it: the fill, then the first pass at once.
    void StartUp() {
        Make();
        page_->OnTimer(CPanelLocalDev::kTimerPass);
    }
};

TEST_F(PolicyTest, StartUpConnectsRowZeroOnlyThenASwitchClosesTheOldSession) {
    WorldCamera* a = Camera();
    WorldCamera* b = Camera();
    ASSERT_TRUE(a && b);
    world_->addDevice(*a, 0, QStringLiteral("Front"));
    world_->addDevice(*b, 3, QStringLiteral("Garage"));
    StartUp();
    ASSERT_TRUE(WaitFor([&] { return Slot(0).IsConnected(); }));
    EXPECT_TRUE(ShowsVideo(0));
    ASSERT_TRUE(WaitFor([&] { return CountOf(*a, ioctrl::DEVICEINFO_REQ) >= 1; }));
    EXPECT_TRUE(Slot(0).IsAlreadyConnWhenStart());
    EXPECT_TRUE(b->commands().empty());
    EXPECT_EQ(Lines(*b, "channel start"), 0u);
    EXPECT_TRUE(Slot(3).IsDisconnected());

    // The switch: the old session closes, the new one shows its video.
    Click(3);
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 3);
    ASSERT_TRUE(WaitFor([&] { return Lines(*a, "channel end") >= 1; }));
    ASSERT_TRUE(WaitFor([&] { return Slot(3).IsConnected(); }));
    EXPECT_TRUE(ShowsVideo(3));
    EXPECT_TRUE(Slot(0).IsDisconnected());
    EXPECT_EQ(Tile(3).m_bFocused.load(), 1);
    EXPECT_EQ(Tile(0).m_bFocused.load(), 0);
    EXPECT_EQ(panel_->resetStatus, 1);
}

TEST_F(PolicyTest, TheReportedVendorIsStoredOnceAndGatesTheNextSelection) {
    WorldCamera* a = Camera({{"vendor", "Acme Optics"}});
    WorldCamera* b = Camera();
    ASSERT_TRUE(a && b);
    world_->addDevice(*a, 0, QStringLiteral("Front"));
    world_->addDevice(*b, 1, QStringLiteral("Back"));
    Make();
    const QString uid = QString::fromStdString(a->uid);
    // Selecting a camera whose vendor is unknown arms the store, which runs
    // again every two seconds until the video runs and the reply is in.
    Click(0);
    EXPECT_TRUE(page_->HasTimer(CPanelLocalDev::kTimerVendor));
    ASSERT_TRUE(WaitFor([&] { return StoredVendor(uid) == "Acme Optics"; }, 30000));
    EXPECT_FALSE(page_->HasTimer(CPanelLocalDev::kTimerVendor));

    // Away and back: now refused, and the camera selected meanwhile stays live.
    Click(1);
    ASSERT_TRUE(WaitFor([&] { return Slot(1).IsConnected(); }));
    Click(0);
    EXPECT_TRUE(Asked(2018));
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 1);
    EXPECT_TRUE(ShowsVideo(1));
    // A stored vendor is not replaced.
    SetStoredVendor(uid, QStringLiteral("Other"));
    page_->OnTimer(CPanelLocalDev::kTimerVendor);
    EXPECT_EQ(StoredVendor(uid), "Other");
}

TEST_F(PolicyTest, ARefusedRowGetsItsButtonsAndCanBeDeletedWhileTheLiveCameraStays) {
    WorldCamera* live = Camera();
    ASSERT_TRUE(live);
    AddFake(0, QStringLiteral("Foreign"));
    world_->addDevice(*live, 1, QStringLiteral("Live"));
    Make();
    const QString foreign = Slot(0).GetUID();
    SetStoredVendor(foreign, QStringLiteral("acme"));
    Click(1);
    ASSERT_TRUE(WaitFor([&] { return Slot(1).IsConnected(); }));
    ASSERT_TRUE(ShowsVideo(1));

    // The buttons still show a free row when Enter selects the refused one.
    Click(5);
    SetCurrentRow(0);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Asked(2018));
    auto enabled = [&](int id) { return page_->Button(id)->isEnabled(); };
    EXPECT_FALSE(enabled(CPanelLocalDev::IDC_BTN_ADD));
    EXPECT_TRUE(enabled(CPanelLocalDev::IDC_BTN_EDIT));
    EXPECT_TRUE(enabled(CPanelLocalDev::IDC_BTN_DELETE));
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 1);
    EXPECT_EQ(Tile(1).m_bFocused.load(), 1);
    EXPECT_EQ(Tile(0).m_bFocused.load(), 0);

    answer_ = IDYES;
    page_->OnTbtnDel();
    EXPECT_EQ(StoredOrder(foreign), -100);
    EXPECT_FALSE(Slot(0).HasUID());
    EXPECT_TRUE(page_->GetGrid()->GetItemText(0, 2).isEmpty());
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 1);
    EXPECT_TRUE(Slot(1).IsConnected());
    EXPECT_TRUE(ShowsVideo(1));
}

// Demo cameras as a new user registers them: two simulated cameras with
// their default identity, entered in the registration dialog, stay usable
// when the user switches between them (their reported vendor is the
// configured one).
TEST_F(PolicyTest, TwoDefaultCamerasRegisteredThroughTheDialogStaySelectable) {
    WorldCamera* a = Camera();
    WorldCamera* b = Camera();
    ASSERT_TRUE(a && b);
    Make();
    auto registerCamera = [&](int row, const WorldCamera& cam, const QString& name) {
        bool typed = false;
        // Typed in once the dialog is up, as a user does.
        QTimer typist;
        QObject::connect(&typist, &QTimer::timeout, [&] {
            auto* dlg = dynamic_cast<CDlgDevInfo*>(QApplication::activeModalWidget());
            if (!dlg) return;
            if (typed) {
                dlg->reject();  // it refused what was typed: the boxes say why
                return;
            }
            dlg->SetDlgItemText(CDlgDevInfo::IDC_EDIT_NAME, name);
            dlg->SetDlgItemText(CDlgDevInfo::IDC_EDIT_UID, QString::fromStdString(cam.uid));
            dlg->SetDlgItemText(CDlgDevInfo::IDC_EDIT_PASSWD, QString::fromStdString(cam.password));
            typed = true;
            dlg->OnBnClickedBtn1();
        });
        typist.start(10);
        SetCurrentRow(row);
        page_->OnTbtnAdd();
        typist.stop();
        ASSERT_TRUE(typed);
        ASSERT_TRUE(asked_.empty()) << asked_.front().text.toStdString();
        ASSERT_EQ(page_->RowDevice(row), &Slot(row));
        ASSERT_TRUE(WaitFor([&] { return Slot(row).IsConnected(); }));
        ASSERT_TRUE(WaitFor([&] { return StoredVendor(QString::fromStdString(cam.uid)) == "tovrik"; }, 30000));
    };
    registerCamera(0, *a, QStringLiteral("Front"));
    registerCamera(1, *b, QStringLiteral("Back"));
    for (int round = 0; round < 2; ++round)
        for (int row : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " row " << row);
            Click(row);
            EXPECT_EQ(mgr_->m_nSelDevIndex.load(), row);
            ASSERT_TRUE(WaitFor([&] { return Slot(row).IsConnected(); }));
            EXPECT_TRUE(ShowsVideo(row));
        }
    EXPECT_TRUE(asked_.empty()) << asked_.front().text.toStdString();

    // A pan/tilt arrow left over the view goes with the camera it moved.
    auto* overlay = new CDialogPanTilt(view_.get(), 0);  // the view owns it
    ASSERT_TRUE(overlay->Create());
    CPanTiltHolder::Current().m_pPanTiltDlg = overlay;
    overlay->show();
    Click(0);
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(PolicyTest, TheSelectedCameraIsReconnectedAfterItDropsAndEachAttemptCounts) {
    WorldCamera* a = Camera({}, {"--close-after", "2"});
    ASSERT_NE(a, nullptr);
    world_->addDevice(*a, 0, QStringLiteral("Front"));
    StartUp();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(WaitFor([&] { return Slot(0).IsConnected(); }));
        ASSERT_TRUE(WaitFor([&] { return Slot(0).IsDisconnected(); }, 30000)) << "the camera did not drop";
        const int before = panel_->stopRecording;
        page_->OnTimer(CPanelLocalDev::kTimerReconnect);
        EXPECT_EQ(Slot(0).m_nReconnCount.load(), 1);
        EXPECT_EQ(panel_->stopRecording, before + 1);
        EXPECT_EQ(panel_->stopMute, before + 1);
        EXPECT_TRUE(Tile(0).SurfaceVisible());
        ASSERT_TRUE(WaitFor([&] { return Slot(0).IsConnected(); }));
        // The manager clears the count once connected.
        EXPECT_TRUE(WaitFor([&] { return Slot(0).m_nReconnCount.load() == 0; }));
        EXPECT_TRUE(ShowsVideo(0));
    }
    // The relay flag after the next drop: no more attempts.
    ASSERT_TRUE(WaitFor([&] { return Slot(0).IsDisconnected(); }, 30000));
    Slot(0).m_bRelayTimeout = true;
    const size_t starts = Lines(*a, "channel start");
    page_->OnTimer(CPanelLocalDev::kTimerReconnect);
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    EXPECT_TRUE(Slot(0).IsDisconnected());
    EXPECT_FALSE(Slot(0).IsUserWantConnected());
    QApplication::processEvents();
    EXPECT_EQ(Lines(*a, "channel start"), starts);
}

TEST_F(PolicyTest, DeleteClosesTheSessionAndACameraOfOneSessionConnectsAfterEachReAdd) {
    WorldCamera* a = Camera({}, {"--max-sessions", "1"});
    ASSERT_NE(a, nullptr);
    world_->addDevice(*a, 0, QStringLiteral("Front"));
    StartUp();
    ASSERT_TRUE(WaitFor([&] { return Slot(0).IsConnected(); }));

    // No: nothing changes.
    answer_ = IDNO;
    SetCurrentRow(0);
    page_->OnTbtnDel();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, CDialog::LoadStr(157) + "(Front)");
    EXPECT_EQ(asked_[0].type, MB_YESNO | MB_ICONINFORMATION);
    EXPECT_TRUE(Slot(0).IsConnected());

    answer_ = IDYES;
    const QString uid = QString::fromStdString(a->uid);
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        const size_t ends = Lines(*a, "channel end");
        SetCurrentRow(0);
        page_->OnTbtnDel();
        EXPECT_TRUE(page_->GetGrid()->GetItemText(0, 2).isEmpty());
        EXPECT_EQ(page_->RowDevice(0), nullptr);
        EXPECT_FALSE(Slot(0).HasUID());
        EXPECT_EQ(StoredVendor(uid), "(no row)");
        EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 0);
        EXPECT_TRUE(page_->Button(CPanelLocalDev::IDC_BTN_ADD)->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return Lines(*a, "channel end") > ends; })) << "the camera saw no close";
        ASSERT_TRUE(WaitFor([&] { return Slot(0).IsDisconnected(); }));

        AnswerAddWith(a->uid, a->password, QStringLiteral("Front"));
        page_->OnTbtnAdd();
        ASSERT_EQ(page_->RowDevice(0), &Slot(0));
        ASSERT_TRUE(WaitFor([&] { return Slot(0).IsConnected(); })) << "the camera refused: a session leaked";
        EXPECT_TRUE(ShowsVideo(0, 1));
        // The re-added camera starts over: a fresh plan and mode.
        EXPECT_EQ(Slot(0).GetRecPlan(0), QString(48, QLatin1Char('0')));
        EXPECT_EQ(Slot(0).m_bFullTimeRec.load(), 0);
    }
}

TEST_F(PolicyTest, AMovedLiveCameraKeepsShowingVideoAndItsStatusLineInItsNewRow) {
    WorldCamera* a = Camera();
    WorldCamera* b = Camera();
    ASSERT_TRUE(a && b);
    world_->addDevice(*a, 0, QStringLiteral("Front"));
    world_->addDevice(*b, 1, QStringLiteral("Back"));
    StartUp();
    ASSERT_TRUE(WaitFor([&] { return Slot(0).IsConnected(); }));
    ASSERT_TRUE(ShowsVideo(0));
    ASSERT_EQ(Slot(1).ConnectDev(0, true), 0);
    // Both tiles show a statistics line, the shown one with its picture's size.
    auto showsFrontSize = [&](int row) { return Tile(row).StatusText().contains(kFrontSize, Qt::CaseInsensitive); };
    ASSERT_TRUE(WaitFor([&] { return showsFrontSize(0) && Tile(1).StatusValue() == 4; }));
    CVideoWnd* tile = &Tile(0);
    const QString backLine = Tile(1).StatusText();
    ASSERT_FALSE(backLine.isEmpty());
    tile->IconSetAudio(1);

    // The status lines go with their cameras at once, before any report.
    SetCurrentRow(0);
    page_->OnTbtnDown();
    EXPECT_EQ(&Tile(1), tile);
    EXPECT_TRUE(showsFrontSize(1)) << Tile(1).StatusText().toStdString();
    EXPECT_EQ(Tile(0).StatusText(), backLine) << "laid out only when shown";
    EXPECT_EQ(Tile(1).m_bIconAudio.load(), 1) << "its sound icon too";
    EXPECT_EQ(Tile(0).m_bIconAudio.load(), 0);
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 1);
    EXPECT_EQ(StoredOrder(QString::fromStdString(a->uid)), 1);
    EXPECT_TRUE(tile->SurfaceVisible());
    EXPECT_TRUE(ShowsVideo(1));
    EXPECT_FALSE(Tile(0).SurfaceVisible());

    // Into a free row: the tile of the empty slot shows no status line.
    ASSERT_TRUE(showsFrontSize(1));
    SetCurrentRow(1);
    page_->OnTbtnDown();
    EXPECT_EQ(&Tile(2), tile);
    EXPECT_TRUE(showsFrontSize(2)) << Tile(2).StatusText().toStdString();
    EXPECT_EQ(Tile(1).StatusText(), QString());
    EXPECT_TRUE(ShowsVideo(2));
}

// The camera on the LAN and known to the master; beside it a host with a
// key of its own answers the LAN search for its UID and does not know the
// password. At every start the tile shows the camera's video, never the
// refusal (each round a fresh UID, as nothing is known for it yet), and no
// later than a start without the stand-in by more than a little.
TEST_F(PolicyTest, ALanStandInBesideTheCameraNeverTakesItsTileAtStartUp) {
    const std::vector<std::string> onLan = {"--lan-port", std::to_string(world_->lanPort())};
    auto startToVideo = [&](bool standIn, double* ms) {
        WorldCamera* a = Camera({}, onLan);
        ASSERT_NE(a, nullptr);
        WorldCamera* fake = standIn ? world_->startLanStandIn(*a) : nullptr;
        if (standIn) {
            ASSERT_NE(fake, nullptr);
        }
        world_->execCameraDb(QStringLiteral("delete from device_info"));
        world_->addDevice(*a, 0, QStringLiteral("Front"));
        const auto t0 = std::chrono::steady_clock::now();
        StartUp();
        ASSERT_TRUE(WaitFor([&] { return Tile(0).m_nFramesPassed.load() > 0 || Slot(0).IsPasswordRefused(); }))
            << Tile(0).StatusText().toStdString();
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(Slot(0).IsPasswordRefused()) << Tile(0).StatusText().toStdString();
        EXPECT_TRUE(ShowsVideo(0));
        if (fake) {
            EXPECT_TRUE(fake->commands().empty());
            EXPECT_EQ(Lines(*fake, "channel start"), 0u);
        }
        Destroy();
        a->process.terminate();
        if (fake) fake->process.terminate();
    };
    std::vector<double> alone, beside;
    for (int i = 0; i < 13; ++i) {
        const bool standIn = i % 4 != 0;  // 3 alone, 10 beside a stand-in, interleaved
        SCOPED_TRACE(std::string(standIn ? "beside a stand-in " : "alone ") + std::to_string(i));
        double ms = -1;
        startToVideo(standIn, &ms);
        if (HasFatalFailure()) return;
        (standIn ? beside : alone).push_back(ms);
    }
    auto describe = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return "median " + std::to_string(static_cast<int>(v[v.size() / 2])) + " ms (" +
               std::to_string(static_cast<int>(v.front())) + "-" + std::to_string(static_cast<int>(v.back())) + ")";
    };
    std::printf("[ figures ] start to first frame, camera alone: %s; beside a LAN stand-in: %s\n",
                describe(alone).c_str(), describe(beside).c_str());
}

// A refused password is not tried again by the list itself: neither the
// reconnect timer nor the pass connects the camera, and its tile keeps the
// refusal's text, until the user selects the row again or edits the
// camera. A camera that is not there (any other failure) is tried again.
TEST_F(PolicyTest, ARefusedPasswordStopsTheReconnectsAndOtherFailuresDoNot) {
    WorldCamera* a = Camera();
    ASSERT_NE(a, nullptr);
    quillon::test::DeviceRow row;
    row.name = QStringLiteral("Front");
    row.uid = QString::fromStdString(a->uid);
    row.password = QStringLiteral("not-its-password");
    row.gridOrder = 0;
    world_->addDevice(row);
    AddFake(1, QStringLiteral("Gone"));
    StartUp();
    const QString refused = QStringLiteral("Incorrect view account or password");
    ASSERT_TRUE(WaitFor([&] { return Slot(0).IsPasswordRefused() && Slot(0).IsDisconnected(); }))
        << Tile(0).StatusText().toStdString();
    ASSERT_TRUE(WaitFor([&] { return Tile(0).StatusText() == refused; })) << Tile(0).StatusText().toStdString();
    // A connect would leave the slot connecting at once: each timer is
    // seen to start none.
    for (int i = 0; i < 3; ++i) {
        page_->OnTimer(CPanelLocalDev::kTimerReconnect);
        EXPECT_TRUE(Slot(0).IsDisconnected());
        page_->OnTimer(CPanelLocalDev::kTimerPass);
        EXPECT_TRUE(Slot(0).IsDisconnected());
        QApplication::processEvents();
    }
    EXPECT_FALSE(Slot(0).IsUserWantConnected());
    EXPECT_EQ(Slot(0).m_nReconnCount.load(), 0);
    EXPECT_EQ(Tile(0).StatusText().toStdString(), refused.toStdString());
    // Full-time recording would connect it on the pass: not either.
    Slot(0).m_bFullTimeRec = 1;
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    Slot(0).m_bFullTimeRec = 0;
    EXPECT_TRUE(Slot(0).IsDisconnected());
    EXPECT_EQ(Tile(0).StatusText().toStdString(), refused.toStdString());

    // Selected again: the user's own try, refused again.
    Click(0);
    EXPECT_FALSE(Slot(0).IsDisconnected());
    EXPECT_FALSE(Slot(0).IsPasswordRefused());
    ASSERT_TRUE(WaitFor([&] { return Slot(0).IsPasswordRefused() && Slot(0).IsDisconnected(); }));
    EXPECT_TRUE(WaitFor([&] { return Tile(0).StatusText() == refused; })) << Tile(0).StatusText().toStdString();
    // Edited: the flag goes (the user may have mended the password).
    SetDevInfoDialogRunner([](DevInfoDialogRequest&) { return platform::ui::IDOK; });
    SetCurrentRow(0);
    page_->OnTbtnModi();
    EXPECT_FALSE(Slot(0).IsPasswordRefused());

    // A camera that is not there: the reconnect timer tries it again.
    Click(1);
    ASSERT_TRUE(WaitFor([&] { return Slot(1).IsDisconnected() && Slot(1).m_nLastStatus.load() < 0; }, 30000));
    EXPECT_FALSE(Slot(1).IsPasswordRefused());
    page_->OnTimer(CPanelLocalDev::kTimerReconnect);
    EXPECT_EQ(Slot(1).m_nReconnCount.load(), 1);
    EXPECT_FALSE(Slot(1).IsDisconnected());
}

TEST_F(PolicyTest, ACameraConnectedWithoutVideoShowsItWhenSelected) {
    WorldCamera* a = Camera();
    WorldCamera* b = Camera();
    ASSERT_TRUE(a && b);
    world_->addDevice(*a, 0, QStringLiteral("Front"));
    world_->addDevice(*b, 1, QStringLiteral("Back"));
    StartUp();
    ASSERT_TRUE(WaitFor([&] { return Slot(0).IsConnected(); }));
    // As the remote settings connect a camera: no video.
    ASSERT_EQ(Slot(1).ConnectDev(0, false), 0);
    ASSERT_TRUE(WaitFor([&] { return Slot(1).IsConnected(); }));
    EXPECT_FALSE(Slot(1).m_bVideoOn.load());
    Click(1);
    EXPECT_TRUE(Slot(1).m_bVideoOn.load());
    EXPECT_TRUE(ShowsVideo(1));

    // The same on the selected row: a click starts its video.
    Slot(1).StopVideo();
    Click(1);
    EXPECT_TRUE(ShowsVideo(1));
}

}  // namespace
