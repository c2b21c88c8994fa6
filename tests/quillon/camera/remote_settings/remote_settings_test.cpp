// The remote settings and device-information dialogs and the Wi-Fi and
// view-password dialogs on a real slot connected to a simulated camera over
// the real platform. What the camera received is read from its command log
// and what it holds from its state file. The window clock runs slow, so
// that the settings poll ticks only when a test calls it.
#include "manager_fixture.h"
#include "fit_check.h"

#include "camera/DevManageWifi.h"
#include "camera/DevModifyPasswd.h"
#include "camera/DlgRemoteInfo.h"
#include "camera/DlgRemoteSettings.h"
#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "liveview/ioctrl_catalogue.h"
#include "platform/sys/string_table.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace mgrtest;
using namespace platform::ui;
using quillon::test::WorldCamera;

namespace {

// Every camera here streams a small, slow video, 160x120 at 10 fps, passed to each startCamera.
const std::vector<std::string> kSmallVideo = {"--size", "160x120", "--fps", "10"};
// kReadTypes are the requests the first poll tick must not send; kSetTypes are those a Save may
// send, and TypesAmong over them gives their order in the camera's log.
const std::vector<uint32_t> kReadTypes = {0x322, 0x372, 0x362, 0x326, 0x312, 0x340};
const std::vector<uint32_t> kSetTypes = {0x310, 0x320, 0x324, 0x332, 0x342, 0x360, 0x370};

// Packs each value as four little-endian bytes in turn: U32s({1, 0xC0FFEE}) gives 01 00 00 00 EE
// FF C0 00.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// Message boxes answered with `answer`; every request is kept.
struct Boxes {
    explicit Boxes(int answer = IDOK)
        : scope([this, answer](const MessageBoxRequest& r) {
              asked.push_back(r);
              return answer;
          }) {}
    QStringList Texts() const {
        QStringList out;
        for (auto& r : asked) out << r.text;
        return out;
    }
    // Declared before scope: members are destroyed in reverse order, so the answerer is removed
    // before the vector it appends to goes.
    std::vector<MessageBoxRequest> asked;
    ScopedMessageBoxAnswerer scope;
};

// The user picks entry i of a combo box.
void Choose(CDialog& dlg, int id, int i) {
    auto* combo = dlg.DlgItem<CComboBox>(id);
    ASSERT_NE(combo, nullptr);
    // QComboBox emits activated only on user interaction, not on setCurrentIndex, so the signal is
    // emitted by hand to reach the dialog's handler.
    combo->setCurrentIndex(i);
    emit combo->activated(i);
}

class RemoteTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        platform::StringTable::SetThreadUILanguage(1033);
        // A scale of 1000 stretches the one-second poll to about 17 minutes, so the poll never
        // fires during a test; TearDown puts 1.0 back.
        CWnd::SetTimerScale(1000.0);  // no tick the test does not make
    }
    void TearDown() override {
        CWnd::SetTimerScale(1.0);
        ManagerTest::TearDown();
    }
    WorldCamera* Camera(const std::map<std::string, std::string>& state = {}) {
        WorldCamera* cam = world_->startCamera(state, kSmallVideo);
        // A camera that failed to start is reported here and returned as null, and each caller
        // asserts on it before use.
        EXPECT_NE(cam, nullptr);
        return cam;
    }
    // Slot 0 connected to cam, with every reply of the connect's nine
    // requests handled (the device information comes last).
    CDevInfo& Connect(WorldCamera& cam, bool video = true) {
        // One row on slot 0: of two, the older one would be loaded.
        world_->execCameraDb(QStringLiteral("delete from device_info where GridOrder = 0"));
        world_->addDevice(cam, 0, QStringLiteral("Front"));
        // Make builds the manager anew, and it picks up the single slot-0 row just written.
        Make();
        Place(0);
        CDevInfo& s = *mgr_->GetDevInfoBy(0);
        EXPECT_EQ(s.ConnectDev(0, video), 0);
        // ConnectDev returning 0 only starts the connect, so the wait ends on both the connection
        // and the device-information flag.
        EXPECT_TRUE(WaitFor([&] { return s.IsConnected() && s.m_bDevInfoRecv.load(); }));
        return s;
    }
    void Reconnect(CDevInfo& s) {
        s.DisconnectDev(0);
        s.ResetRemoteValue();
        ASSERT_EQ(s.ConnectDev(0, true), 0);
        ASSERT_TRUE(WaitFor([&] { return s.IsConnected() && s.m_bDevInfoRecv.load(); }));
    }
    // Every message sent before this one has reached the camera's log.
    static void Flush(CDevInfo& s, WorldCamera& cam) {
        // The counter grows with each call and is paired with a fixed word, so the wait matches
        // only this call's message and never an earlier Flush's.
        static uint32_t marker = 1;
        const std::vector<uint8_t> payload = U32s({marker++, 0xC0FFEE});
        ASSERT_GE(s.SendIOCtrl(0xFF01, payload), 0);
        ASSERT_TRUE(WaitFor([&] {
            for (auto& c : cam.commandsOfType(0xFF01))
                if (c.payload == payload) return true;
            return false;
        }));
    }
    // Returns the matching types in log order, repeats kept, from index from on, so tests can
    // compare exact sequences.
    static std::vector<uint32_t> TypesAmong(const WorldCamera& cam, const std::vector<uint32_t>& types, size_t from = 0) {
        std::vector<uint32_t> out;
        const auto all = cam.commands();
        for (size_t i = from; i < all.size(); ++i)
            if (std::find(types.begin(), types.end(), all[i].type) != types.end()) out.push_back(all[i].type);
        return out;
    }
    static int Sel(CDialog& dlg, int id) { return dlg.DlgItem<CComboBox>(id)->GetCurSel(); }
    QString StoredPassword(const QString& uid) {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        CppSQLite3Query q = db.execQuery(QStringLiteral("select view_pwd from device_info where dev_uid=?"), {uid});
        // A missing row reads as "<no row>", so a deleted row can be told apart from a stored
        // empty password.
        return q.eof() ? QStringLiteral("<no row>") : UnprotectStoredPassword(q.fieldValue(0));
    }
    QString StoredColumn(const QString& uid, const QString& column) {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        CppSQLite3Query q = db.execQuery(QStringLiteral("select ") + column + QStringLiteral(" from device_info where dev_uid=?"), {uid});
        return q.eof() ? QString() : q.fieldValue(0);
    }
};

// ---------------------------------------------------------------- settings

struct ReadCase {
    const char* name;
    std::map<std::string, std::string> state;
    int quality, flip, env, motion;  // expected selections; -2: still waiting
    const char* ssid;
    const char* wifiState;
};

// Quality "2" selects entry 1 and "7" none; motion 0, 75 and 100 select entries 0, 3 and 4 (25 a
// step), while 101 leaves the combo disabled with its one entry. The fourth field of an ap entry
// is the network status: 1 to 4 each have a text, 9 has none, and status 0 leaves both labels
// reading no SSID and "(None)". In "plain", both ap.1 and ap.2 report status 1, and the earlier
// one, HomeNet, is shown.
TEST_F(RemoteTest, TheFirstTickFillsEveryAnsweredItemFromTheSlotAndAsksNothing) {
    const ReadCase cases[] = {
        {"plain",
         {{"quality", "2"}, {"video_mode", "3"}, {"env_mode", "2"}, {"motion", "75"}, {"record_type", "2"},
          {"ap.0", "0,4,60,0,Guest"}, {"ap.1", "1,6,80,1,HomeNet"}, {"ap.2", "1,6,80,1,Later"}},
         1, 3, 2, 3, "HomeNet", "(Connected)"},
        {"out of range and no network",
         {{"quality", "7"}, {"video_mode", "0"}, {"env_mode", "0"}, {"motion", "101"}, {"record_type", "5"},
          {"ap.0", "0,4,60,0,Guest"}},
         -1, 0, 0, -2, "", "(None)"},
        {"status 2", {{"quality", "5"}, {"motion", "0"}, {"ap.0", "0,4,60,2,Net2"}}, 4, 0, 0, 0, "Net2",
         "(Unmatched password)"},
        {"status 3", {{"quality", "1"}, {"motion", "100"}, {"ap.0", "0,4,60,3,Net3"}}, 0, 0, 0, 4, "Net3",
         "(Weak signal and connected)"},
        {"status 4", {{"ap.0", "0,4,60,4,Net4"}}, -3, -3, -3, -3, "Net4",
         "(Disconnected or Connected but default gateway cannot be found)"},
        {"status 9", {{"ap.0", "0,4,60,9,Net9"}}, -3, -3, -3, -3, "Net9", ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorldCamera* cam = Camera(c.state);
        ASSERT_NE(cam, nullptr);
        CDevInfo& s = Connect(*cam);
        // Counted after the connect, so only requests the dialog makes are looked at.
        const size_t before = cam->commands().size();
        CDlgRemoteSettings dlg;
        dlg.m_pDevInfo = &s;
        ASSERT_TRUE(dlg.Create(nullptr));
        EXPECT_EQ(dlg.DlgItem<CComboBox>(CDlgRemoteSettings::IDC_COMBO_ENV)->GetLBText(0), QStringLiteral("Connecting..."));
        EXPECT_FALSE(dlg.IsDlgItemEnabled(CDlgRemoteSettings::IDC_COMBO_ENV));
        // A direct call stands for the first poll tick, which the scaled clock would not fire.
        dlg.OnTimer(CDlgRemoteSettings::kTimerPoll);
        const std::pair<int, int> expected[] = {{CDlgRemoteSettings::IDC_COMBO_QUALITY, c.quality},
                                                {CDlgRemoteSettings::IDC_COMBO_FLIP, c.flip},
                                                {CDlgRemoteSettings::IDC_COMBO_ENV, c.env},
                                                {CDlgRemoteSettings::IDC_COMBO_MOTION, c.motion}};
        for (auto [id, sel] : expected) {
            if (sel == -3) continue;  // not what this case is about
            SCOPED_TRACE(id);
            if (sel == -2) {
                EXPECT_FALSE(dlg.IsDlgItemEnabled(id));
                EXPECT_EQ(dlg.DlgItem<CComboBox>(id)->GetCount(), 1);
            } else {
                EXPECT_TRUE(dlg.IsDlgItemEnabled(id));
                EXPECT_EQ(Sel(dlg, id), sel);
            }
        }
        EXPECT_EQ(dlg.GetDlgItemText(CDlgRemoteSettings::IDC_STATIC_SSID), QString::fromUtf8(c.ssid));
        EXPECT_EQ(dlg.GetDlgItemText(CDlgRemoteSettings::IDC_STATIC_WIFI_STATE), QString::fromUtf8(c.wifiState));
        // The Wi-Fi button is enabled and named after one tick in every case, even where combos
        // still wait; the recording-mode row stays hidden.
        EXPECT_TRUE(dlg.IsDlgItemEnabled(CDlgRemoteSettings::IDC_BTN_WIFI));
        EXPECT_EQ(dlg.GetDlgItemText(CDlgRemoteSettings::IDC_BTN_WIFI), QStringLiteral("Manage WiFi Network"));
        EXPECT_FALSE(dlg.IsDlgItemVisible(CDlgRemoteSettings::IDC_COMBO_RECMODE));
        EXPECT_FALSE(dlg.IsDlgItemVisible(CDlgRemoteSettings::IDC_LABEL_RECMODE));
        Flush(s, *cam);
        // The tick filled every combo from values the slot already held from the connect, and it
        // sent none of the read requests.
        EXPECT_TRUE(TypesAmong(*cam, kReadTypes, before).empty());
        dlg.DestroyWindow();
        // The manager goes at the end of each case, so the next case's Connect builds a new one
        // over its own row.
        mgr_.reset();
    }
}

TEST_F(RemoteTest, AnItemNeverAnsweredWaitsAndIsAskedEveryThirteenTicks) {
    // The environment reply never comes; a short quality reply is dropped.
    WorldCamera* cam = Camera({{"fault.0x363", "silent"}, {"fault.0x323", "short:4"}, {"quality", "2"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    ASSERT_EQ(s.m_nEnvMode.load(), -1);
    CDlgRemoteSettings dlg;
    dlg.m_pDevInfo = &s;
    ASSERT_TRUE(dlg.Create(nullptr));
    const size_t envBefore = cam->commandsOfType(0x362).size();
    std::vector<int> askedOn;
    // Over thirty-nine ticks, an unanswered item is asked again on ticks 13, 26 and 39, three
    // times in all; quality, whose only reply was dropped, is asked as often, on top of the
    // connect's one request.
    for (int tick = 1; tick <= 39; ++tick) {
        const size_t n = cam->commandsOfType(0x362).size();
        dlg.OnTimer(CDlgRemoteSettings::kTimerPoll);
        // The Flush after each tick puts any request that tick sent into the log before the count
        // for the next tick is taken.
        Flush(s, *cam);
        if (cam->commandsOfType(0x362).size() > n) askedOn.push_back(tick);
    }
    EXPECT_EQ(askedOn, (std::vector<int>{13, 26, 39}));
    EXPECT_EQ(cam->commandsOfType(0x362).size(), envBefore + 3);
    EXPECT_EQ(cam->commandsOfType(0x322).size(), 1u + 3u);  // the connect's and three more
    for (int id : {CDlgRemoteSettings::IDC_COMBO_ENV, CDlgRemoteSettings::IDC_COMBO_QUALITY}) {
        EXPECT_FALSE(dlg.IsDlgItemEnabled(id));
        EXPECT_EQ(dlg.DlgItem<CComboBox>(id)->GetLBText(0), QStringLiteral("Connecting..."));
    }
    EXPECT_TRUE(dlg.IsDlgItemEnabled(CDlgRemoteSettings::IDC_COMBO_FLIP));
    dlg.DestroyWindow();
}

// Opens the settings dialog on s, filled by one tick.
std::unique_ptr<CDlgRemoteSettings> OpenSettings(CDevInfo& s) {
    auto dlg = std::make_unique<CDlgRemoteSettings>();
    dlg->m_pDevInfo = &s;
    EXPECT_TRUE(dlg->Create(nullptr));
    dlg->OnTimer(CDlgRemoteSettings::kTimerPoll);
    return dlg;
}

// Quality "3" shows as entry 2 and motion "50" as entry 2, and each change below is measured
// against these.
const std::map<std::string, std::string> kBaseState = {
    {"quality", "3"}, {"video_mode", "0"}, {"env_mode", "0"}, {"motion", "50"}, {"record_type", "1"}};

TEST_F(RemoteTest, SaveSendsOnlyRealChangesInItsOrderAndRestartsTheVideo) {
    WorldCamera* cam = Camera(kBaseState);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    const QString uid = s.GetUID();

    {  // Flip changed and back: asked, nothing sent, closed.
        auto dlg = OpenSettings(s);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_FLIP, 2);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_FLIP, 0);
        // FlipChanged stays true after going to entry 2 and back to 0, yet no set request goes
        // out: only values that differ from the slot's are sent.
        EXPECT_TRUE(dlg->FlipChanged());
        const size_t before = cam->commands().size();
        Boxes boxes;
        // Boxes answers the confirmation with its default IDOK, and the dialog closes even though
        // nothing was sent.
        dlg->OnBnClickedBtn2();
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("Note"));
        EXPECT_EQ(boxes.asked[0].type, MB_OKCANCEL | MB_ICONINFORMATION);
        EXPECT_FALSE(dlg->isVisible());
        Flush(s, *cam);
        EXPECT_TRUE(TypesAmong(*cam, kSetTypes, before).empty());
    }
    {  // "High" alone: one stream request, the row, video stopped and started a second later.
        auto dlg = OpenSettings(s);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_QUALITY, 1);
        const size_t before = cam->commands().size();
        Boxes boxes;
        QElapsedTimer t;
        t.start();
        dlg->OnBnClickedBtn2();
        EXPECT_GE(t.elapsed(), 1000);
        EXPECT_FALSE(dlg->isVisible());
        Flush(s, *cam);
        const auto sets = cam->commandsOfType(0x320);
        ASSERT_EQ(sets.size(), 1u);
        // Entry 1 goes out as the value 2, one above the entry, in the second four-byte word;
        // slot, camera state and row all take 2, while the row's env_mode stays 0.
        EXPECT_EQ(sets[0].payload, (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0}));
        EXPECT_EQ(TypesAmong(*cam, {0x320, 0x2FF, 0x1FF}, before), (std::vector<uint32_t>{0x320, 0x2FF, 0x1FF}));
        EXPECT_EQ(s.m_nVideoQuality.load(), 2);
        EXPECT_EQ(cam->state()["quality"], "2");
        EXPECT_EQ(StoredColumn(uid, QStringLiteral("video_quality")), QStringLiteral("2"));
        EXPECT_EQ(StoredColumn(uid, QStringLiteral("env_mode")), QStringLiteral("0"));
    }
    {  // All four: flip, environment, motion (record type a second ahead), quality.
        auto dlg = OpenSettings(s);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_QUALITY, 4);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_MOTION, 0);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_ENV, 2);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_FLIP, 3);
        const size_t before = cam->commands().size();
        Boxes boxes;
        QElapsedTimer t;
        t.start();
        dlg->OnBnClickedBtn2();
        // At least two seconds pass: the second by which the record type goes ahead of motion, and
        // the second before the video starts again.
        EXPECT_GE(t.elapsed(), 2000);
        Flush(s, *cam);
        // The order is flip, environment, record type, motion sensitivity, quality. Motion entry 0
        // sends record type 0 and sensitivity 0, and quality entry 4 sends 5.
        EXPECT_EQ(TypesAmong(*cam, kSetTypes, before), (std::vector<uint32_t>{0x370, 0x360, 0x310, 0x324, 0x320}));
        EXPECT_EQ(cam->commandsOfType(0x310).back().payload, U32s({0, 0, 0}));
        EXPECT_EQ(cam->commandsOfType(0x324).back().payload, U32s({0, 0}));
        EXPECT_EQ(cam->commandsOfType(0x370).back().payload, (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0}));
        EXPECT_EQ(cam->commandsOfType(0x360).back().payload, (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0}));
        EXPECT_EQ(StoredColumn(uid, QStringLiteral("video_quality")), QStringLiteral("5"));
        EXPECT_EQ(StoredColumn(uid, QStringLiteral("env_mode")), QStringLiteral("2"));
        auto state = cam->state();
        EXPECT_EQ(state["video_mode"], "3");
        EXPECT_EQ(state["env_mode"], "2");
        EXPECT_EQ(state["motion"], "0");
        EXPECT_EQ(state["quality"], "5");
        EXPECT_EQ(state["record_type"], "0");
    }
    // Motion levels Low..Maximum: alarm recording, sensitivity 25 steps.
    for (int level = 1; level <= 4; ++level) {
        SCOPED_TRACE(level);
        auto dlg = OpenSettings(s);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_MOTION, level);
        Boxes boxes;
        dlg->OnBnClickedBtn2();
        Flush(s, *cam);
        EXPECT_EQ(cam->commandsOfType(0x310).back().payload, U32s({0, 2, 0}));
        // Each level from 1 to 4 sends record type 2 and a sensitivity of level x 25, so level 3
        // sends 75.
        EXPECT_EQ(cam->commandsOfType(0x324).back().payload, U32s({0, uint32_t(level * 25)}));
        EXPECT_EQ(s.m_nMotionLevel.load(), level);
    }
}

// Quality entry 0 (value 1) differs from the base 3 and is sent, but a slot connected without
// video gets no start request and is left not started.
TEST_F(RemoteTest, ACameraConnectedWithoutVideoIsNotStartedBySave) {
    WorldCamera* cam = Camera(kBaseState);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam, false);
    auto dlg = OpenSettings(s);
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_QUALITY, 0);
    Boxes boxes;
    dlg->OnBnClickedBtn2();
    Flush(s, *cam);
    EXPECT_EQ(cam->commandsOfType(0x320).size(), 1u);
    EXPECT_TRUE(cam->commandsOfType(0x1FF).empty());
    EXPECT_FALSE(s.IsStartVideo());
}

TEST_F(RemoteTest, CancelKeepsTheChangesAndADisconnectedCameraTakesNone) {
    WorldCamera* cam = Camera(kBaseState);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    auto dlg = OpenSettings(s);
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_ENV, 1);
    const size_t before = cam->commands().size();
    {
        // Answering Cancel to the confirmation leaves the dialog open with its change noted, and
        // nothing is sent.
        Boxes boxes(IDCANCEL);
        dlg->OnBnClickedBtn2();
        EXPECT_EQ(boxes.asked.size(), 1u);
    }
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->EnvChanged());
    Flush(s, *cam);
    EXPECT_TRUE(TypesAmong(*cam, kSetTypes, before).empty());

    // The hidden recording-mode row sends its choice at once.
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_RECMODE, 3);
    Flush(s, *cam);
    ASSERT_EQ(cam->commandsOfType(0x310).size(), 1u);
    // Entry 3 is sent as record type 3 in the second word, and the slot and camera both take it.
    EXPECT_EQ(cam->commandsOfType(0x310)[0].payload, U32s({0, 3, 0}));
    EXPECT_EQ(s.m_nRecordType.load(), 3);
    EXPECT_EQ(cam->state()["record_type"], "3");

    s.DisconnectDev(0);
    ASSERT_FALSE(s.IsConnected());
    // Choices made while disconnected are not noted as changes, though motion, quality and flip
    // all differ from what the dialog showed.
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_MOTION, 0);
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_QUALITY, 0);
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_FLIP, 1);
    EXPECT_FALSE(dlg->MotionChanged());
    EXPECT_FALSE(dlg->QualityChanged());
    EXPECT_FALSE(dlg->FlipChanged());
    // The change noted while connected now fails to go out: its code shows.
    {
        Boxes boxes;
        dlg->OnBnClickedBtn2();
        // Two boxes appear: the confirmation, then the failure, whose negative code is part of its
        // text.
        ASSERT_EQ(boxes.asked.size(), 2u);
        EXPECT_TRUE(boxes.asked[1].text.startsWith(QStringLiteral("Setting failed(-"))) << boxes.asked[1].text.toStdString();
    }
    EXPECT_TRUE(dlg->isVisible());
    dlg->DestroyWindow();
}

TEST_F(RemoteTest, AFailedMotionSendShowsItsCodeStopsAndTheNextSaveSendsTheRest) {
    std::map<std::string, std::string> state = kBaseState;
    state["fault.0x310"] = "stop";
    WorldCamera* cam = Camera(state);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    auto dlg = OpenSettings(s);
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_QUALITY, 0);
    Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_MOTION, 4);
    {
        Boxes boxes;
        // The camera stops the channel when the record type arrives: the
        // motion request a second later fails for real.
        dlg->OnBnClickedBtn2();
        ASSERT_EQ(boxes.asked.size(), 2u);
        const QString failure = boxes.asked.back().text;
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Setting failed(-"))) << failure.toStdString();
        EXPECT_NE(failure, QStringLiteral("Setting failed(0)"));
        EXPECT_EQ(boxes.asked.back().caption, QStringLiteral("Note"));
    }
    EXPECT_TRUE(dlg->isVisible());
    // Quality was changed too, but its request never goes out and the motion level stays unset:
    // Save stops at the first failure.
    EXPECT_TRUE(cam->commandsOfType(0x320).empty());
    EXPECT_NE(s.m_nMotionLevel.load(), 4);

    // Reconnected, with the camera mended: the second Save sends all three.
    Reconnect(s);
    // 0xFF31 writes a key=value line into the camera's state, as the refusal test's
    // "password=elsewhere" shows; here the value is empty, and the sends that follow go through.
    const std::string mend = "fault.0x310=\n";
    ASSERT_EQ(s.SendIOCtrl(0xFF31, reinterpret_cast<const uint8_t*>(mend.data()), int(mend.size())), 0);
    Flush(s, *cam);
    const size_t before = cam->commands().size();
    Boxes boxes;
    dlg->OnBnClickedBtn2();
    EXPECT_FALSE(dlg->isVisible());
    Flush(s, *cam);
    // The dialog still holds both changes from the failed Save, so this one sends record type,
    // sensitivity and quality.
    EXPECT_EQ(TypesAmong(*cam, kSetTypes, before), (std::vector<uint32_t>{0x310, 0x324, 0x320}));
}

TEST_F(RemoteTest, TheModalDialogPollsOnItsOwnSecondTimerAndCancelSendsNothing) {
    WorldCamera* cam = Camera(kBaseState);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    // At 0.02, the dialog's poll runs by itself every 20 ms inside the modal loop.
    CWnd::SetTimerScale(0.02);  // a second lasts 20 ms
    CDlgRemoteSettings dlg;
    dlg.m_pDevInfo = &s;
    bool polling = false, filled = false;
    // watch re-schedules itself every 10 ms until the motion combo is enabled, which shows the
    // poll has filled it. It then checks for entry 2, from motion 50, and closes the dialog as Esc
    // does.
    std::function<void()> watch = [&] {
        polling = polling || dlg.HasTimer(CDlgRemoteSettings::kTimerPoll);
        if (dlg.IsDlgItemEnabled(CDlgRemoteSettings::IDC_COMBO_MOTION)) {
            filled = Sel(dlg, CDlgRemoteSettings::IDC_COMBO_MOTION) == 2;
            dlg.reject();  // Esc
            return;
        }
        QTimer::singleShot(10, watch);
    };
    QTimer::singleShot(0, watch);
    const size_t before = cam->commands().size();
    // DoModal returns IDCANCEL only after watch rejects, and no set request reaches the camera.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(polling);
    EXPECT_TRUE(filled);
    Flush(s, *cam);
    EXPECT_TRUE(TypesAmong(*cam, kSetTypes, before).empty());
}

TEST_F(RemoteTest, SavedSettingsReadBackAfterAReconnectAndAfterTheCameraRestarts) {
    WorldCamera* cam = Camera(kBaseState);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    {
        auto dlg = OpenSettings(s);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_QUALITY, 0);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_FLIP, 1);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_ENV, 1);
        Choose(*dlg, CDlgRemoteSettings::IDC_COMBO_MOTION, 1);
        Boxes boxes;
        dlg->OnBnClickedBtn2();
        Flush(s, *cam);
    }
    // Each check opens a new dialog, so what it shows is read from the slot after the reconnect or
    // restart, not kept by an earlier dialog.
    auto expectShown = [&](const char* when) {
        SCOPED_TRACE(when);
        auto dlg = OpenSettings(s);
        EXPECT_EQ(Sel(*dlg, CDlgRemoteSettings::IDC_COMBO_QUALITY), 0);
        EXPECT_EQ(Sel(*dlg, CDlgRemoteSettings::IDC_COMBO_FLIP), 1);
        EXPECT_EQ(Sel(*dlg, CDlgRemoteSettings::IDC_COMBO_ENV), 1);
        EXPECT_EQ(Sel(*dlg, CDlgRemoteSettings::IDC_COMBO_MOTION), 1);
        dlg->DestroyWindow();
    };
    Reconnect(s);
    expectShown("reconnected");

    // The camera reboots on its state file.
    s.DisconnectDev(0);
    quillon::test::CamsimOptions o = cam->process.options();
    ASSERT_EQ(cam->process.terminate(), 0);
    // The camera is started again with its old options, on the endpoint taken from the master1=
    // line of the file QUILLON_CONFIG names; if there are several such lines, the last one wins.
    const char* config = std::getenv("QUILLON_CONFIG");
    ASSERT_NE(config, nullptr);
    std::ifstream ini(config);
    std::string line, endpoint;
    while (std::getline(ini, line))
        if (line.rfind("master1=", 0) == 0) endpoint = line.substr(8);
    ASSERT_TRUE(cam->process.start(endpoint, o));
    s.ResetRemoteValue();
    ASSERT_EQ(s.ConnectDev(0, true), 0);
    // A restarted camera gets up to 20 seconds to connect and send its device information.
    ASSERT_TRUE(WaitFor([&] { return s.IsConnected() && s.m_bDevInfoRecv.load(); }, 20000));
    expectShown("camera restarted");
}

// ---------------------------------------------------------------- information

TEST_F(RemoteTest, InformationShowsModelFirmwareVendorAndSizes) {
    // The 16-byte model has no zero byte and is still shown whole; the sizes show with " MB", and
    // the firmware text is shown as the camera gives it.
    WorldCamera* cam = Camera({{"model", "ABCDEFGHIJKLMNOP"},  // 16 bytes, no zero byte
                               {"vendor", "ホロミ"},
                               {"firmware", "1.200.3.4"},
                               {"sd_total_mb", "1024"},
                               {"sd_free_mb", "512"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    CDlgRemoteInfo dlg;
    dlg.m_pDevInfo = &s;
    ASSERT_TRUE(dlg.Create(nullptr));
    auto* list = dlg.DlgItem<CListCtrl>(CDlgRemoteInfo::IDC_LIST);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 5);
    const char* labels[] = {"Model", "Version", "Vender", "Total size", "Free size"};
    const char* values[] = {"ABCDEFGHIJKLMNOP", "1.200.3.4", "ホロミ", "1024 MB", "512 MB"};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(list->GetItemText(row, 0), QString::fromUtf8(labels[row]));
        EXPECT_EQ(list->GetItemText(row, 1), QString::fromUtf8(values[row]));
    }
    // FirmwareText prints one byte per part, highest first: 0x01020304 reads 1.2.3.4.
    EXPECT_EQ(CDlgRemoteInfo::FirmwareText(0x01020304u), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Remote Device Information"));
    EXPECT_FALSE(dlg.IsDlgItemVisible(CDlgRemoteInfo::IDC_GROUP));
    dlg.OnBnClickedBtn2();
    EXPECT_FALSE(dlg.isVisible());

    CDlgRemoteInfo empty;  // without a camera: labels only
    ASSERT_TRUE(empty.Create(nullptr));
    EXPECT_EQ(empty.DlgItem<CListCtrl>(CDlgRemoteInfo::IDC_LIST)->GetItemText(0, 1), QString());
    empty.DestroyWindow();
}

// ---------------------------------------------------------------- Wi-Fi

TEST_F(RemoteTest, EncryptionTypeTexts) {
    // 0 and 1 both read "Invalid", 2 to 10 have a text each, and every value from 11 up reads as
    // empty.
    const std::pair<int, const char*> cases[] = {
        {0, "Invalid"},  {1, "Invalid"},       {2, "WEP"},          {3, "WPA TKIP"},      {4, "WPA AES"},
        {5, "WPA2 TKIP"}, {6, "WPA2 AES"},     {7, "WPA PSK TKIP"}, {8, "WPA_PSK_AES"},   {9, "WPA2 PSK TKIP"},
        {10, "WPA2 PSK AES"}, {11, ""},        {127, ""},           {200, ""},            {255, ""}};
    for (auto [value, text] : cases)
        EXPECT_EQ(CDevManageWifi::GetWiFiEncTypeBy(uint8_t(value)), QString::fromUtf8(text)) << value;
}

TEST_F(RemoteTest, WifiRequestIsBuiltFromTheCopyFieldByFieldAndTheCameraRejoins) {
    const std::string ssid32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // fills the field
    WorldCamera* cam = Camera({{"ap.0", "0,2,40,1,First"},
                               {"ap.1", "1,10,70,1," + ssid32},
                               {"ap.2", "0,200,30,0,Third"},
                               {"wifi_rejoin_ms", "200"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    ASSERT_EQ(s.m_nWifiApCount.load(), 3);

    CDevManageWifi dlg;
    dlg.m_pDevInfo = &s;
    ASSERT_TRUE(dlg.Create(nullptr));
    // The later connected entry is preselected.
    EXPECT_EQ(dlg.m_nCurAp, 1);
    EXPECT_EQ(Sel(dlg, CDevManageWifi::IDC_COMBO_SSID), 1);
    EXPECT_EQ(dlg.DlgItem<CComboBox>(CDevManageWifi::IDC_COMBO_SSID)->GetLBText(1), QString::fromStdString(ssid32));
    // Entry 1's encryption 10 reads "WPA2 PSK AES" and its signal 70 shows as "70%"; entry 2's
    // encryption 200 has no text.
    EXPECT_EQ(dlg.GetDlgItemText(CDevManageWifi::IDC_STATIC_ENC), QStringLiteral("WPA2 PSK AES"));
    EXPECT_EQ(dlg.GetDlgItemText(CDevManageWifi::IDC_STATIC_SIGNAL), QStringLiteral("70%"));
    Choose(dlg, CDevManageWifi::IDC_COMBO_SSID, 2);
    EXPECT_EQ(dlg.GetDlgItemText(CDevManageWifi::IDC_STATIC_ENC), QString());
    EXPECT_EQ(dlg.GetDlgItemText(CDevManageWifi::IDC_STATIC_SIGNAL), QStringLiteral("30%"));
    Choose(dlg, CDevManageWifi::IDC_COMBO_SSID, 1);

    // The slot's list changes under the dialog (a reconnect refills it):
    // the request still comes from the copy.
    s.SetWifiAps({});
    const std::string password40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    dlg.SetDlgItemText(CDevManageWifi::IDC_EDIT_PASSWORD, QString::fromStdString(password40));
    CWnd::SetTimerScale(0.02);  // the notice's five seconds
    {
        Boxes boxes;
        dlg.OnBnClickedBtn1();
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text, QStringLiteral("When the WIFI is set, the video channel will be disconnected!"));
        EXPECT_EQ(boxes.asked[0].caption, LoadString(57344));
    }
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDOK);
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }));
    // Save closes the dialog with IDOK and the slot disconnects; the request is then awaited in
    // the log rather than taken to be there at once.
    ASSERT_TRUE(WaitFor([&] { return cam->commandsOfType(0x342).size() == 1; }));
    const std::vector<uint8_t> req = cam->commandsOfType(0x342)[0].payload;
    // The 76-byte request holds the SSID in bytes 0-31, the password in 32-63, the mode at 64 and
    // the encryption at 65, with ten zero bytes after; a 32-byte SSID fills its field with no zero
    // byte.
    ASSERT_EQ(req.size(), 76u);
    EXPECT_EQ(std::string(req.begin(), req.begin() + 32), ssid32);
    // The 40-byte password is cut to 31 bytes, so byte 63 stays zero.
    EXPECT_EQ(std::string(req.begin() + 32, req.begin() + 63), password40.substr(0, 31));
    EXPECT_EQ(req[63], 0);
    EXPECT_EQ(req[64], 1);   // mode
    EXPECT_EQ(req[65], 10);  // encryption
    EXPECT_EQ(std::vector<uint8_t>(req.begin() + 66, req.end()), std::vector<uint8_t>(10, 0));

    // After a reconnect the camera reports the new network as connected.
    ASSERT_EQ(s.ConnectDev(0, false), 0);
    // With wifi_rejoin_ms at 200 the camera is back shortly, and this connect without video finds
    // it reporting the new network.
    ASSERT_TRUE(WaitFor([&] { return s.IsConnected() && s.m_bDevInfoRecv.load(); }));
    auto settings = OpenSettings(s);
    // The network list may still be on its way: the dialog's poll shows it
    // when it comes.
    WaitFor([&] {
        settings->OnTimer(CDlgRemoteSettings::kTimerPoll);
        return settings->GetDlgItemText(CDlgRemoteSettings::IDC_STATIC_SSID) == QString::fromStdString(ssid32);
    });
    // The WaitFor result above is not checked; these two checks report it if the SSID never
    // showed.
    EXPECT_EQ(settings->GetDlgItemText(CDlgRemoteSettings::IDC_STATIC_SSID), QString::fromStdString(ssid32));
    EXPECT_EQ(settings->GetDlgItemText(CDlgRemoteSettings::IDC_STATIC_WIFI_STATE), QStringLiteral("(Connected)"));
    settings->DestroyWindow();
}

TEST_F(RemoteTest, WifiPasswordIsCutAtAWholeCharacterAndShortSsidsArePadded) {
    ioctrl::WifiAp ap;
    const std::string ssid = "ホロミ網";
    // The SSID field is filled byte by byte from the UTF-8 text: four three-byte characters, 12
    // bytes.
    std::copy(ssid.begin(), ssid.end(), ap.ssid.begin());
    ap.mode = 2;
    ap.encType = 6;
    // Eleven three-byte characters: 33 bytes, cut to ten (30 bytes).
    const ioctrl::Bytes req = CDevManageWifi::BuildRequest(ap, QString(11, QChar(0x3042)));
    ASSERT_EQ(req.size(), 76u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[0])), ssid);
    // Bytes 12 to 31 after the SSID are zero.
    EXPECT_EQ(std::vector<uint8_t>(req.begin() + ssid.size(), req.begin() + 32),
              std::vector<uint8_t>(32 - ssid.size(), 0));
    QString cut;
    for (int i = 0; i < 10; ++i) cut += QChar(0x3042);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&req[32])), cut.toStdString());
    // The password's 30 bytes fill 32 to 61, so byte 62 is the zero after them; the eleventh
    // character is dropped whole rather than split.
    EXPECT_EQ(req[62], 0);
    EXPECT_EQ(req[64], 2);
    EXPECT_EQ(req[65], 6);
}

// The only network reports status 0, so no entry is preselected (m_nCurAp is -1); Save sends no
// request, keeps the dialog open and leaves the slot connected.
TEST_F(RemoteTest, WifiSaveWithoutAChosenNetworkSendsNothing) {
    WorldCamera* cam = Camera({{"ap.0", "0,2,40,0,First"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    CDevManageWifi dlg;
    dlg.m_pDevInfo = &s;
    ASSERT_TRUE(dlg.Create(nullptr));
    EXPECT_EQ(dlg.m_nCurAp, -1);
    EXPECT_EQ(dlg.GetDlgItemText(CDevManageWifi::IDC_STATIC_ENC), QString());
    Boxes boxes;
    dlg.OnBnClickedBtn1();
    Flush(s, *cam);
    EXPECT_TRUE(cam->commandsOfType(0x342).empty());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(s.IsConnected());
    dlg.DestroyWindow();
}

// ---------------------------------------------------------------- password

class PasswordTest : public RemoteTest {
protected:
    // Runs Save of the password dialog with the three texts; the message
    // box texts shown (the confirmation first). duringWait runs while the
    // dialog waits for the answer: once the camera has logged the request.
    QStringList Change(CDevInfo& s, const QString& oldPw, const QString& newPw, const QString& confirm,
                       const std::function<void()>& duringWait = {}, WorldCamera* cam = nullptr) {
        // At 0.1, the one-second answer bound and the 0.4-second notice come from ten and four
        // seconds.
        CWnd::SetTimerScale(0.1);  // the answer bound lasts 1 s, the notice 0.4 s
        dlg_ = std::make_unique<CDevModifyPasswd>();
        dlg_->m_pDevInfo = &s;
        EXPECT_TRUE(dlg_->Create(nullptr));
        dlg_->SetDlgItemText(CDevModifyPasswd::IDC_EDIT_OLD, oldPw);
        dlg_->SetDlgItemText(CDevModifyPasswd::IDC_EDIT_NEW, newPw);
        dlg_->SetDlgItemText(CDevModifyPasswd::IDC_EDIT_CONFIRM, confirm);
        // Polls every 5 ms for the camera's first logged password request, then stops and runs
        // duringWait once. The poll runs only when duringWait is given, and cam must then be
        // passed, since the poll reads it.
        QTimer asked;
        asked.setInterval(5);
        QObject::connect(&asked, &QTimer::timeout, [&] {
            if (cam->commandsOfType(0x332).empty()) return;
            asked.stop();
            duringWait();
        });
        if (duringWait) asked.start();
        // Every box is answered IDOK, the confirmation included, and the texts come back in the
        // order shown.
        Boxes boxes;
        dlg_->OnBnClickedBtn1();
        return boxes.Texts();
    }
    // The password the row unprotects to, the slot's, and the camera's.
    std::vector<std::string> Holders(CDevInfo& s, WorldCamera& cam) {
        // The three holders go into one vector, so a mismatch prints all three together.
        return {StoredPassword(s.GetUID()).toStdString(), s.GetViewPasswd().toStdString(), cam.state()["password"]};
    }
    // Kept past Change so tests can check the dialog's visibility, result and buttons afterwards;
    // each Change makes a new one.
    std::unique_ptr<CDevModifyPasswd> dlg_;
};

const QString kOld = QStringLiteral("view-pw-1");
const QString kNew = QStringLiteral("new-pw-2");
// The confirmation is shown before every check, so each Change's texts start with it.
const QString kConfirm = QStringLiteral("When the password is changed, the video channel will be disconnected!");

TEST_F(PasswordTest, AcceptedChangeReachesRowSlotAndCameraAndTheNextStartUsesIt) {
    WorldCamera* cam = Camera({{"password", "view-pw-1"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    // Blanks around the old password are trimmed off.
    const QStringList texts = Change(s, QStringLiteral("  view-pw-1 "), kNew, kNew);
    EXPECT_EQ(texts, QStringList{kConfirm});
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(dlg_->result(), IDOK);
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }));
    // Row, slot and camera all hold new-pw-2 once the slot has disconnected.
    EXPECT_EQ(Holders(s, *cam), (std::vector<std::string>(3, kNew.toStdString())));
    const auto sets = cam->commandsOfType(0x332);
    ASSERT_EQ(sets.size(), 1u);
    // The request carries the trimmed old password in bytes 0-31 and the new one in 32-63.
    EXPECT_EQ(ioctrl::GetText(&sets[0].payload[0], 32), "view-pw-1");
    EXPECT_EQ(ioctrl::GetText(&sets[0].payload[32], 32), "new-pw-2");

    // The password is not in the database file in any readable form.
    QFile db(CameraDbPath());
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    const QByteArray bytes = db.readAll();
    EXPECT_FALSE(bytes.contains("new-pw-2"));
    EXPECT_FALSE(bytes.contains(QString(kNew).toUtf8().constData()));
    // Neither the UTF-8 nor the UTF-16 bytes of the new password appear in the file.
    EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(kNew.utf16()), kNew.size() * 2)));

    // A fresh manager loading the row connects with it.
    mgr_.reset();
    // A new manager built from the row alone starts with new-pw-2 and connects with it.
    Make();
    CDevInfo& fresh = *mgr_->GetDevInfoBy(0);
    EXPECT_EQ(fresh.GetViewPasswd(), kNew);
    ASSERT_EQ(fresh.ConnectDev(0, false), 0);
    EXPECT_TRUE(WaitFor([&] { return fresh.IsConnected(); }));
}

struct FaultCase {
    const char* name;
    std::map<std::string, std::string> state;
    QString failure;  // the last message shown
};

TEST_F(PasswordTest, EveryFailedChangeLeavesRowSlotAndCameraOnOnePassword) {
    // "stop" and "silent" both fail with -1, while the reply delayed 1500 ms, past the one-second
    // bound, fails with 0. In each case the dialog stays open with Save enabled.
    const FaultCase cases[] = {
        {"unanswered, channel gone", {{"fault.0x332", "stop"}}, QStringLiteral("Setting failed(-1)")},
        {"applied silently", {{"fault.0x333", "silent"}}, QStringLiteral("Setting failed(-1)")},
        {"answered late", {{"fault.0x333", "delay:1500"}}, QStringLiteral("Setting failed(0)")},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> state = c.state;
        state["password"] = "view-pw-1";
        WorldCamera* cam = Camera(state);
        ASSERT_NE(cam, nullptr);
        CDevInfo& s = Connect(*cam);
        const QStringList texts = Change(s, kOld, kNew, kNew);
        ASSERT_EQ(texts.size(), 2);
        EXPECT_EQ(texts.back(), c.failure);
        EXPECT_TRUE(dlg_->isVisible());
        EXPECT_TRUE(dlg_->IsDlgItemEnabled(CDevModifyPasswd::IDC_BTN_SAVE));
        // Let a late answer or reply land before looking.
        WaitFor([] { return false; }, 700);
        // By now the one-second bound and 700 ms more have passed, beyond the 1500 ms delay, so a
        // late reply would already show in the holders.
        EXPECT_EQ(Holders(s, *cam), (std::vector<std::string>(3, kOld.toStdString())));
        dlg_->DestroyWindow();
        dlg_.reset();
        mgr_.reset();
    }
}

TEST_F(PasswordTest, ARefusalChangesNothing) {
    WorldCamera* cam = Camera({{"password", "view-pw-1"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    // The camera's password moves on behind the program's back: it refuses.
    const std::string moved = "password=elsewhere\n";
    ASSERT_EQ(s.SendIOCtrl(0xFF31, reinterpret_cast<const uint8_t*>(moved.data()), int(moved.size())), 0);
    Flush(s, *cam);
    const QStringList texts = Change(s, kOld, kNew, kNew);
    // The camera refuses, shown as code 0. Row and slot keep the old password, the camera keeps
    // its own, and the slot stays connected.
    EXPECT_EQ(texts.back(), QStringLiteral("Setting failed(0)"));
    EXPECT_EQ(StoredPassword(s.GetUID()), kOld);
    EXPECT_EQ(s.GetViewPasswd(), kOld);
    EXPECT_EQ(cam->state()["password"], "elsewhere");
    EXPECT_TRUE(s.IsConnected());
}

TEST_F(PasswordTest, TheRowDeletedDuringTheWaitTakesTheCameraBack) {
    WorldCamera* cam = Camera({{"password", "view-pw-1"}, {"fault.0x333", "delay:400"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    const QString uid = s.GetUID();
    // The row is deleted once the request is logged, while the 400 ms delay holds the reply back.
    // A second request then goes from new-pw-2 back to view-pw-1, so the camera ends on the old
    // password, the slot keeps it, and the row stays gone.
    const QStringList texts = Change(
        s, kOld, kNew, kNew,
        [&] { world_->execCameraDb(QStringLiteral("delete from device_info where dev_uid='") + uid + QStringLiteral("'")); },
        cam);
    EXPECT_EQ(texts.back(), QStringLiteral("Setting failed(-1)"));
    ASSERT_EQ(cam->commandsOfType(0x332).size(), 2u);
    const auto back = cam->commandsOfType(0x332)[1].payload;
    EXPECT_EQ(ioctrl::GetText(&back[0], 32), "new-pw-2");
    EXPECT_EQ(ioctrl::GetText(&back[32], 32), "view-pw-1");
    EXPECT_EQ(s.GetViewPasswd(), kOld);
    EXPECT_EQ(cam->state()["password"], "view-pw-1");
    EXPECT_EQ(StoredPassword(uid), QStringLiteral("<no row>"));
    EXPECT_TRUE(s.IsConnected());
}

TEST_F(PasswordTest, ChecksRefuseInTheirOrderAndSendNothing) {
    WorldCamera* cam = Camera({{"password", "view-pw-1"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    // Eight three-byte characters fit within the edits' 15-character limit, yet they are refused
    // before any request is sent.
    const QString longPw = QStringLiteral("あいうえおかきく");  // 24 bytes
    struct Check {
        QString oldPw, newPw, confirm, text;
    } checks[] = {
        {"", "", "", "Please enter password."},
        {kOld, "  ", "x", "Please enter new password"},
        {kOld, kNew, "", "Please enter confirm new password"},
        {kOld, kNew, "new-pw-3", "The new password and confirm password is not matching."},
        {"view-pw-", kNew, kNew, "Wrong password!"},
        {kOld, longPw, longPw, "Setting failed(-1)"},
    };
    // The checks run in the table's order: empty old password, blank new one (two spaces count as
    // empty), empty confirmation, mismatch, wrong old password, over-long new one. Each case shows
    // the first check in that order that it fails.
    for (const Check& c : checks) {
        SCOPED_TRACE(c.text.toStdString());
        const QStringList texts = Change(s, c.oldPw, c.newPw, c.confirm);
        for (int id : {CDevModifyPasswd::IDC_EDIT_OLD, CDevModifyPasswd::IDC_EDIT_NEW, CDevModifyPasswd::IDC_EDIT_CONFIRM}) {
            auto* edit = dlg_->DlgItem<QLineEdit>(id);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->maxLength(), 15);
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        }
        // The confirmation comes first in each case, so every check runs after it has been
        // answered.
        EXPECT_EQ(texts, (QStringList{kConfirm, c.text}));
        EXPECT_TRUE(dlg_->isVisible());
        dlg_->DestroyWindow();
    }
    Flush(s, *cam);
    // No password request was sent in any of the six cases, and all three holders keep view-pw-1.
    EXPECT_TRUE(cam->commandsOfType(0x332).empty());
    EXPECT_EQ(Holders(s, *cam), (std::vector<std::string>(3, kOld.toStdString())));
}

// ---------------------------------------------------------------- stress

TEST_F(RemoteTest, DialogsStayOpenWhileTheCameraDropsTheSessionAndTheSlotReconnects) {
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    WorldCamera* cam = Camera({{"ap.0", "0,2,40,1,Alpha"}, {"ap.1", "0,4,50,0,Beta"}, {"ap.2", "0,6,60,0,Gamma"},
                               {"wifi_rejoin_ms", "0"}, {"quality", "2"}, {"motion", "25"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    CWnd::SetTimerScale(0.05);  // the poll ticks every 50 ms
    CDlgRemoteSettings settings;
    settings.m_pDevInfo = &s;
    ASSERT_TRUE(settings.Create(nullptr));

    // Connected again after `connects` rounds of the settings requests,
    // whoever started the connect, with the list read anew.
    auto reconnected = [&](size_t connects) {
        return WaitFor([&] {
            // Whichever side dropped the session, a disconnected slot is connected again from
            // here. The wait is done on a settings round newer than connects, with the device
            // information and all three networks back.
            if (s.IsDisconnected()) s.ConnectDev(0, true);
            return s.IsConnected() && cam->commandsOfType(0x330).size() > connects && s.m_bDevInfoRecv.load() &&
                   s.m_nWifiApCount.load() == 3;
        }, 20000);
    };
    std::vector<std::string> chosen;
    QElapsedTimer t;
    t.start();
    // Cycles run for twelve seconds, each picking the networks in turn by cycle % 3.
    for (int cycle = 0; t.elapsed() < 12000; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(WaitFor([&] { return s.IsConnected() && s.m_nWifiApCount.load() == 3; }));
        CDevManageWifi wifi;
        wifi.m_pDevInfo = &s;
        ASSERT_TRUE(wifi.Create(nullptr));
        const int pick = cycle % 3;
        Choose(wifi, CDevManageWifi::IDC_COMBO_SSID, pick);

        // The camera drops the session; the slot connects again and the
        // worker rewrites the fields and the list under both dialogs.
        const size_t connects = cam->commandsOfType(0x330).size();
        ASSERT_GE(s.SendIOCtrl(0xFF09, {}), 0);
        ASSERT_TRUE(reconnected(connects));
        s.SetWifiAps({});  // and a list that no longer holds the entry

        Boxes boxes;
        wifi.OnBnClickedBtn1();
        // A Save that closes the dialog counts as sent with its pick; one that keeps the dialog
        // open must have sent nothing.
        if (!wifi.isVisible()) chosen.push_back(names[pick]);
        // With wifi_rejoin_ms at 0, a closing Save is followed by another reconnect, which is
        // awaited before the next cycle.
        ASSERT_TRUE(reconnected(cam->commandsOfType(0x330).size()));
    }
    ASSERT_TRUE(WaitFor([&] { return s.IsConnected(); }));
    Flush(s, *cam);
    settings.DestroyWindow();
    std::vector<std::string> sent;
    for (auto& c : cam->commandsOfType(0x342)) {
        ASSERT_EQ(c.payload.size(), 76u);
        sent.push_back(ioctrl::GetText(c.payload.data(), 32));
    }
    EXPECT_GE(chosen.size(), 3u);
    // The SSIDs of the logged requests, each 76 bytes, must equal the closing Saves' picks in
    // order, and at least three cycles must have closed.
    EXPECT_EQ(sent, chosen);
}

// ---------------------------------------------------------------- screenshot

TEST_F(RemoteTest, ScreenshotsOfTheCameraDialogsInJapaneseAndEnglish) {
    // A single status-1 network gives the Wi-Fi labels text in both languages.
    WorldCamera* cam = Camera({{"quality", "2"}, {"video_mode", "1"}, {"env_mode", "1"}, {"motion", "50"},
                               {"model", "QL-CAM-7"}, {"vendor", "ホロミ"}, {"firmware", "1.200.3.4"},
                               {"sd_total_mb", "30000"}, {"sd_free_mb", "1250"},
                               {"ap.0", "0,6,80,1,ホロミ-Net"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connect(*cam);
    const std::filesystem::path artifacts = std::filesystem::path(QUILLON_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(artifacts);
    // Each as the user sees it: every text whole, no control out of place.
    auto keep = [&](CDialog& dlg, const std::string& name) {
        // Pending events are handled first, so queued updates reach the dialog before the fit
        // check and the grab.
        QApplication::processEvents();
        EXPECT_EQ(fit_check::Report(&dlg).toStdString(), "") << name;
        EXPECT_TRUE(dlg.grab().save(QString::fromStdString((artifacts / (name + ".png")).string()))) << name;
    };
    // 1041 gives the Japanese texts, as the status-1 label "(接続中)" checked below shows; 1033 gives
    // the English ones, saved with _en.
    for (uint16_t lang : {uint16_t(1041), uint16_t(1033)}) {
        platform::StringTable::SetThreadUILanguage(lang);
        const std::string suffix = lang == 1041 ? "" : "_en";
        auto settings = OpenSettings(s);
        if (lang == 1041) {
            EXPECT_EQ(settings->GetDlgItemText(CDlgRemoteSettings::IDC_STATIC_WIFI_STATE), QStringLiteral("(接続中)"));
        }
        ASSERT_TRUE(settings->IsDlgItemEnabled(CDlgRemoteSettings::IDC_BTN_WIFI)) << "the camera answered";
        keep(*settings, "remote_settings" + suffix);
        settings->DestroyWindow();
        CDlgRemoteInfo info;
        info.m_pDevInfo = &s;
        ASSERT_TRUE(info.Create(nullptr));
        keep(info, "remote_info" + suffix);
        info.DestroyWindow();
        CDevManageWifi wifi;
        wifi.m_pDevInfo = &s;
        ASSERT_TRUE(wifi.Create(nullptr));
        keep(wifi, "camera_wifi" + suffix);
        wifi.DestroyWindow();
        CDevModifyPasswd password;
        password.m_pDevInfo = &s;
        ASSERT_TRUE(password.Create(nullptr));
        keep(password, "camera_password" + suffix);
        password.DestroyWindow();
    }
    // English is put back, the language SetUp chose for these tests.
    platform::StringTable::SetThreadUILanguage(1033);
}

}  // namespace
