// Slots and the manager over the real platform with simulated cameras:
// connects and the three disconnects, the settings requests against the
// camera's log, replies equal to the camera's state, extra stream channels,
// the event list in pages, bad replies, pushed events with their recordings,
// the recording decision over real recordings, and real status reactions.
#include "manager_fixture.h"

#include "core/clock.h"
#include "core/event_log.h"
#include "core/open_for_writing.h"
#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "liveview/ioctrl_catalogue.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

using namespace mgrtest;
using quillon::test::WorldCamera;
namespace io = ioctrl;

namespace {

const std::vector<std::string> kSmallVideo = {"--size", "160x120", "--fps", "10"};
const std::vector<uint32_t> kNineRequests = {0x328, 0x3A0, 0x322, 0x372, 0x362, 0x326, 0x312, 0x340, 0x330};

class LiveTest : public ManagerTest {
protected:
    WorldCamera* Camera(const std::map<std::string, std::string>& state = {}, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), kSmallVideo.begin(), kSmallVideo.end());
        WorldCamera* cam = world_->startCamera(state, extra);
        EXPECT_NE(cam, nullptr);
        return cam;
    }
    // Slot 0 connected to cam with video on a placed tile.
    CDevInfo& Connected(WorldCamera& cam, const QString& name = QStringLiteral("Front"),
                        const QString& recMode = QStringLiteral("000")) {
        world_->addDevice(cam, 0, name, recMode);
        Make();
        Place(0);
        CDevInfo& s = *mgr_->GetDevInfoBy(0);
        EXPECT_EQ(s.ConnectDev(0, true), 0);
        EXPECT_TRUE(WaitFor([&] { return s.IsConnected(); }));
        EXPECT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() > 3; })) << "no video";
        return s;
    }
    // A registered camera row (with a password the camera may refuse).
    void AddRow(const QString& name, const QString& uid, const QString& password, int gridOrder) {
        quillon::test::DeviceRow row;
        row.name = name;
        row.uid = uid;
        row.password = password;
        row.gridOrder = gridOrder;
        world_->addDevice(row);
    }
    static size_t CountOf(const WorldCamera& cam, uint32_t type) { return cam.commandsOfType(type).size(); }
    static std::vector<uint32_t> GetTypes(const WorldCamera& cam) {
        std::vector<uint32_t> out;
        for (auto& c : cam.commands())
            if (std::find(kNineRequests.begin(), kNineRequests.end(), c.type) != kNineRequests.end())
                out.push_back(c.type);
        return out;
    }
    static void Control(CDevInfo& s, uint32_t type, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(s.SendIOCtrl(static_cast<int>(type), bytes), 0);
    }
};

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

TEST_F(LiveTest, RepliesEqualTheCameraStateAndTheRequestsGoOncePerConnect) {
    WorldCamera* cam = Camera({{"record_type", "2"},
                               {"quality", "3"},
                               {"motion", "60"},
                               {"env_mode", "1"},
                               {"video_mode", "2"},
                               {"model", "QL-CAM-7"},
                               {"vendor", "ホロミ"},
                               {"firmware", "1.2.3.4"},
                               {"sd_total_mb", "30000"},
                               {"sd_free_mb", "1250"},
                               {"ap.0", "0,1,90,1,HomeNet"},
                               {"ap.1", "0,2,40,0,Guest"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    ASSERT_TRUE(WaitFor([&] { return s.m_bDevInfoRecv.load() && s.m_nWifiApCount.load() >= 0; }));
    EXPECT_EQ(s.m_nRecordType.load(), 2);
    EXPECT_EQ(s.m_nVideoQuality.load(), 3);
    EXPECT_EQ(s.m_nMotionLevel.load(), 3);
    EXPECT_EQ(s.m_nEnvMode.load(), 1);
    EXPECT_EQ(s.m_nVideoMode.load(), 2);
    const auto d = s.DevInfoRecord();
    EXPECT_EQ(d.Model(), "QL-CAM-7");
    EXPECT_EQ(d.Vendor(), "ホロミ");
    EXPECT_EQ(d.firmware, 0x01020304u);
    EXPECT_EQ(d.sdTotalMB, 30000u);
    EXPECT_EQ(d.sdFreeMB, 1250u);
    ASSERT_EQ(s.m_nWifiApCount.load(), 2);
    EXPECT_EQ(s.WifiAps()[1].Ssid(), "Guest");
    EXPECT_EQ(s.WifiAps()[0].signal, 90);

    // The connected status and the first frame make one round of the nine.
    const size_t frames = s.VideoWnd()->m_nFramesPassed.load();
    ASSERT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() > frames + 10; }));
    EXPECT_EQ(GetTypes(*cam), kNineRequests);

    // A connect on a connected slot clears the flag: the next frame asks again.
    EXPECT_EQ(s.ConnectDev(0, true), 1);
    ASSERT_TRUE(WaitFor([&] { return CountOf(*cam, 0x330) == 2; }));

    // A setting changed reads back.
    Control(s, io::SETSTREAMCTRL_REQ, io::SetStreamCtrlReq(0, 5));
    s.ReqRemoteSettings(1);
    ASSERT_TRUE(WaitFor([&] { return s.m_nVideoQuality.load() == 5; }));
    EXPECT_EQ(cam->state()["quality"], "5");

    // Each single request, and nothing for an unknown one.
    const std::pair<int, uint32_t> singles[] = {{1, 0x322}, {2, 0x372}, {3, 0x362}, {4, 0x326},
                                                {5, 0x312}, {6, 0x340}, {7, 0x330}, {8, 0x328}};
    for (auto [which, type] : singles) {
        const size_t before = CountOf(*cam, type);
        s.ReqRemoteSettings(which);
        EXPECT_TRUE(WaitFor([&] { return CountOf(*cam, type) == before + 1; })) << which;
    }
    const size_t all = cam->commands().size();
    s.ReqRemoteSettings(9);
    s.ReqRemoteSettings(-1);
    Control(s, 0xFF01, {1});  // an echo marks the end of what was sent
    ASSERT_TRUE(WaitFor([&] { return CountOf(*cam, 0xFF01) == 1; }));
    EXPECT_EQ(cam->commands().size(), all + 1);
    EXPECT_EQ(cam->commandsOfType(0x340).back().payload.size(), 4u);
    EXPECT_EQ(cam->commandsOfType(0x322).back().payload.size(), 8u);
}

TEST_F(LiveTest, ConnectAndTheThreeDisconnects) {
    WorldCamera* cam = Camera();
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    EXPECT_TRUE(s.m_bVideoOn.load());
    EXPECT_GE(s.GetSID(), 0);

    // Asynchronous, then at once a second disconnect and a connect: both refused.
    s.DisconnectDev(2);
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_DISCONNECTING);
    EXPECT_FALSE(s.VideoWnd()->SurfaceVisible()) << "the tile is blanked";
    s.DisconnectDev(0);
    EXPECT_EQ(s.ConnectDev(0, true), 1);
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }));
    EXPECT_FALSE(s.m_bVideoOn.load());

    // Without video on connect; StartVideo reaches the library again.
    EXPECT_EQ(s.ConnectDev(0, false), 0);
    ASSERT_TRUE(WaitFor([&] { return s.IsConnected(); }));
    EXPECT_FALSE(s.m_bVideoOn.load());
    EXPECT_EQ(s.StartVideo(), 0);
    EXPECT_EQ(s.StartVideo(), 1);
    s.VideoWnd()->ShowSreeen();
    const uint64_t frames = s.VideoWnd()->m_nFramesPassed.load();
    ASSERT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() > frames + 3; }));
    s.DisconnectDev(0);
    EXPECT_TRUE(s.IsDisconnected()) << "mode 0 returns disconnected";

    EXPECT_EQ(s.ConnectDev(0, true), 0);
    ASSERT_TRUE(WaitFor([&] { return s.IsConnected(); }));
    s.DisconnectDev(1);
    EXPECT_TRUE(s.IsDisconnected());
    EXPECT_EQ(s.m_nChannel.load(), 0);
}

TEST_F(LiveTest, AStreamListConnectsTheExtraChannelsOnTheOpenSession) {
    WorldCamera* cam = Camera({{"streams", "3"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    ASSERT_TRUE(WaitFor([&] { return s.m_nStreamCount.load() == 3; }));
    // Each extra channel's connect asks for its audio format on its own channel.
    auto channelsAsked = [&] {
        std::set<uint32_t> channels;
        for (auto& c : cam->commandsOfType(0x32A))
            if (c.payload.size() >= 4) channels.insert(c.payload[0]);
        return channels;
    };
    ASSERT_TRUE(WaitFor([&] { return channelsAsked() == std::set<uint32_t>{0, 1, 2}; }));
    for (int c : {1, 2}) {
        int32_t sid = -1;
        apiGetObjInfo(s.GetP2PHandle(c), HB_INFO_SESSION_ID, &sid);
        EXPECT_EQ(sid, s.GetSID()) << "channel " << c << " shares the session";
    }
    int32_t sid3 = 0;
    apiGetObjInfo(s.GetP2PHandle(3), HB_INFO_SESSION_ID, &sid3);
    EXPECT_EQ(sid3, -1);
}

TEST_F(LiveTest, TheEventListArrivesInPages) {
    std::map<std::string, std::string> state{{"event_page_size", "30"}};
    char when[32];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(when, sizeof when, "2026-05-01 10:%02d:%02d,1", i / 60, i % 60);
        state["event." + std::to_string(i)] = when;
    }
    WorldCamera* cam = Camera(state);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    Control(s, io::LISTEVENT_REQ,
            io::ListEventReq(0, {2026, 1, 1, 0, 0, 0, 0}, {2026, 12, 31, 0, 23, 59, 59}, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return s.m_bEventListDone.load(); }));
    EXPECT_EQ(s.m_nEventTotal.load(), 100u);
    const auto list = s.EventList();
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list.back().number, 100u);
    EXPECT_EQ(list[61].event.time.minute, 1);
    EXPECT_EQ(list[61].event.time.second, 1);
    EXPECT_EQ(s.GetEventLinkListElement(100)->event.time.second, 39);
}

TEST_F(LiveTest, BadRepliesChangeNothingAndTheNextMessageIsHandled) {
    WorldCamera* cam = Camera({{"record_type", "1"},
                               {"quality", "2"},
                               {"motion", "20"},
                               {"env_mode", "2"},
                               {"video_mode", "1"},
                               {"ap.0", "0,1,90,1,HomeNet"},
                               {"fault.0x313", "short"},
                               {"fault.0x323", "silent"},
                               {"fault.0x327", "type:0x2000"},
                               {"fault.0x331", "short:47"},
                               {"fault.0x341", "long"},
                               {"fault.0x363", "type:0x32B"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    ASSERT_TRUE(WaitFor([&] { return s.m_nVideoMode.load() == 1 && s.m_nWifiApCount.load() == 1; }));
    // Replies sent through the camera's test control: a reply cut inside
    // its value, a camera event cut before its type, then a good one.
    Control(s, 0xFF33, U32s({io::GETRECORD_RESP, 0}));
    io::CamEventMsg e;
    e.time = {2026, 5, 1, 0, 1, 2, 3};
    e.eventType = 1;
    auto event = io::WriteCamEvent(e);
    event.resize(19);
    auto msg = U32s({io::CAM_EVENT});
    msg.insert(msg.end(), event.begin(), event.end());
    Control(s, 0xFF33, msg);
    Control(s, 0xFF33, U32s({io::GETVIDEOMODE_RESP, 0, 3}));
    ASSERT_TRUE(WaitFor([&] { return s.m_nVideoMode.load() == 3; }));
    EXPECT_EQ(s.m_nRecordType.load(), -1);
    EXPECT_EQ(s.m_nVideoQuality.load(), -1);
    EXPECT_EQ(s.m_nMotionLevel.load(), -1);
    EXPECT_EQ(s.m_nEnvMode.load(), -1);
    EXPECT_FALSE(s.m_bDevInfoRecv.load());
    EXPECT_FALSE(s.m_bMotionAlarm.load());
    EXPECT_EQ(s.WifiAps()[0].Ssid(), "HomeNet") << "a longer reply is read by its layout";
}

TEST_F(LiveTest, APlayRequestIsAnsweredAndThePlaybackSessionConnectsOnce) {
    WorldCamera* cam = Camera({{"event.0", "2026-05-01 10:00:00,1"}, {"play_channel", "2"}, {"clip_seconds", "1"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    HB_HANDLE play = s.CreateEventPlayHandle();  // the slot's, made on first use
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(s.CreateEventPlayHandle(), play);
    const STimeDay when{2026, 5, 1, 5, 10, 0, 0};
    s.m_bPlayStartPending = true;
    Control(s, io::PLAYRECORD_REQ, io::PlayRecordReq(0, 16, when));
    ASSERT_TRUE(WaitFor([&] { return s.m_nPlayConnState.load() == 1; }));
    EXPECT_EQ(s.m_byPlayChannel.load(), 2);
    EXPECT_EQ(s.m_nPlayState.load(), 1);
    int32_t sid = -1;
    apiGetObjInfo(play, HB_INFO_SESSION_ID, &sid);
    EXPECT_EQ(sid, s.GetSID()) << "playback shares the slot's session";
    auto asked = [&] {  // the playback object's connect asks on its channel
        size_t n = 0;
        for (auto& c : cam->commandsOfType(0x32A)) n += !c.payload.empty() && c.payload[0] == 2;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return asked() == 1; }));
    // The playback dialog starts the clip's video; it ends after its second.
    ASSERT_TRUE(WaitFor([&] { return apiStartVideo(play) == 0; }));
    ASSERT_TRUE(WaitFor([&] { return s.m_nPlayState.load() == 3; })) << "the clip's end";
    apiStopVideo(play);

    // A second start answer while one is awaited only sets the state: no
    // second connect.
    s.m_bPlayStartPending = true;
    Control(s, 0xFF33, U32s({io::PLAYRECORD_RESP, 16, 2}));
    ASSERT_TRUE(WaitFor([&] { return s.m_nPlayState.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(asked(), 1u);

    // The disconnect stops the playback session and leaves it no claim on
    // the platform session it shared.
    s.DisconnectDev(0);
    EXPECT_EQ(s.m_nPlayConnState.load(), DEVSTATE_DISCONNECTED);
    EXPECT_EQ(s.GetEventPlayHandle(), play) << "the slot keeps its object";
    apiGetObjInfo(play, HB_INFO_SESSION_ID, &sid);
    EXPECT_EQ(sid, -1);
}

class RecordingTest : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        setenv("TZ", "UTC", 1);
        quillon::ReloadTimeZone();
        using namespace std::chrono;
        const quillon::Instant t = sys_days{year{2026} / 12 / 15} + hours{10} + minutes{20} + seconds{30};
        quillon::SetInstantSource([t] { return t; });
    }
    void TearDown() override {
        LiveTest::TearDown();
        quillon::SetInstantSource({});
        unsetenv("TZ");
        quillon::ReloadTimeZone();
    }
    void Push(CDevInfo& s, uint32_t type) { Control(s, 0xFF35, U32s({type, 0})); }
    static qint64 SizeOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).size(); }
};

TEST_F(RecordingTest, PushedEventsLogRaiseTheAlarmAndRecordIntoFilesOfTheirOwn) {
    WorldCamera* cam = Camera();
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam, QStringLiteral("../Hall/玄関"), QStringLiteral("100"));
    ASSERT_EQ(s.StartAudio(), 0);
    const std::string folder = world_->recordingFolder().toStdString();
    const std::string first = folder + "/___Hall_玄関_event_2026-12-15_10-20-30.bin";

    Push(s, 1);
    ASSERT_TRUE(WaitFor([&] { return s.m_bEventRecording.load(); }));
    EXPECT_TRUE(s.m_bMotionAlarm.load());
    EXPECT_EQ(s.EventRecPath(), first);
    EXPECT_TRUE(IsOpenForWriting(QString::fromStdString(first)));
    // Frames reach the file with the writers' next flush (every 500 ms).
    ASSERT_TRUE(WaitFor([&] { return SizeOf(first) > 92; })) << "frames were recorded";
    Push(s, 4);
    ASSERT_TRUE(WaitFor([&] { return !s.m_bEventRecording.load(); }));
    EXPECT_FALSE(s.m_bMotionAlarm.load());
    EXPECT_FALSE(IsOpenForWriting(QString::fromStdString(first)));
    const qint64 firstSize = SizeOf(first);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(first) + u'S'));

    // Motion again within the same second: a file of its own.
    Push(s, 1);
    ASSERT_TRUE(WaitFor([&] { return s.m_bEventRecording.load(); }));
    EXPECT_EQ(s.EventRecPath(), folder + "/___Hall_玄関_event_2026-12-15_10-20-30_1.bin");
    Push(s, 4);
    ASSERT_TRUE(WaitFor([&] { return !s.m_bEventRecording.load(); }));
    EXPECT_EQ(SizeOf(first), firstSize) << "the first recording was not touched";

    // A disconnect ends an event recording: the next motion records again.
    Push(s, 1);
    ASSERT_TRUE(WaitFor([&] { return s.m_bEventRecording.load(); }));
    s.DisconnectDev(0);
    EXPECT_FALSE(s.m_bEventRecording.load());
    EXPECT_FALSE(IsOpenForWriting(QString::fromStdString(folder + "/___Hall_玄関_event_2026-12-15_10-20-30_2.bin")));
    s.StartEventRecording();
    EXPECT_FALSE(s.m_bEventRecording.load()) << "only on a connected slot";

    CppSQLite3DB db;
    db.open(EventDbPath());
    auto q = db.execQuery(QStringLiteral("select count(*) as n from Event where DevName=?"),
                          {QStringLiteral("../Hall/玄関")});
    EXPECT_EQ(q.fieldValue(QStringLiteral("n")).toInt(), 5);
}

TEST_F(RecordingTest, ManualRecordingStopsOnceOnLowDiskAndThePanelHearsOfItOnce) {
    WorldCamera* cam = Camera();
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam, QStringLiteral("Yard"));
    RecordingWnd panel;
    mgr_->SetCtrlPanelWnd(&panel);
    s.m_bManualRec = 1;
    ASSERT_TRUE(WaitFor([&] { return s.m_bRecording.load(); }));
    EXPECT_EQ(s.RecPath(), world_->recordingFolder().toStdString() + "/Yard_2026-12-15-10-20.bin");
    EXPECT_EQ(s.VideoWnd()->m_bIconRecording.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return !world_->recordings().isEmpty(); }));
    const QString segment = world_->recordings().first();
    EXPECT_TRUE(segment.startsWith(QStringLiteral("Yard_2026-12-15-10-20_[1]_"))) << segment.toStdString();
    EXPECT_TRUE(IsOpenForWriting(world_->recordingFolder() + u'/' + segment));

    g_objSysSettings.m_bFreeSpaceLow = 1;
    ASSERT_TRUE(WaitFor([&] { return !s.m_bRecording.load(); }));
    EXPECT_EQ(s.m_bManualRec.load(), 0);
    EXPECT_EQ(s.VideoWnd()->m_bIconRecording.load(), 0);
    const uint64_t frames = s.VideoWnd()->m_nFramesPassed.load();
    ASSERT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() > frames + 10; }));
    const auto got = panel.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, platform::ui::WM_COMMAND);
    EXPECT_EQ(got[0].w, kCmdStopRecordingButton);
    EXPECT_FALSE(IsOpenForWriting(world_->recordingFolder() + u'/' + segment));

    // Full time wins over the plan; under the latch nothing starts.
    s.m_bFullTimeRec = 1;
    s.m_bScheduleRec = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(s.m_bRecording.load());
    g_objSysSettings.m_bFreeSpaceLow = 0;
    ASSERT_TRUE(WaitFor([&] { return s.m_bRecording.load(); }));
    s.m_bFullTimeRec = 0;  // the plan is empty: the plan rule stops it
    ASSERT_TRUE(WaitFor([&] { return !s.m_bRecording.load(); }));
    mgr_->SetCtrlPanelWnd(nullptr);
}

// What the library's writer reports drives the slot: a failed write clears
// m_bRecording (the banner follows it) while the recording stays started and
// nothing starts another on top; a failure that is not a full disk is logged
// once as event 67; a full disk runs the disk guard at once; resumed writes
// set it again, and a report after the stop changes nothing.
TEST_F(RecordingTest, WriteReportsDriveTheRecordingStateAndTheDiskGuard) {
    WorldCamera* cam = Camera();
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam, QStringLiteral("Yard"));
    s.m_bFullTimeRec = 1;
    ASSERT_TRUE(WaitFor([&] { return s.m_bRecording.load(); }));
    const unsigned tag = static_cast<unsigned>(s.m_nGridOrder * kSlotChannels + s.m_nChannel.load());
    auto report = [&](int recording, int event, int error) {
        CVideoWndMgr::OnRecWrite(recording, event, error, nullptr, tag, mgr_.get());
    };
    auto events = [&](int id) {
        CppSQLite3DB db;
        db.open(EventDbPath());
        auto q = db.execQuery(QStringLiteral("select count(*) as n from Event where EventID=?"), {QString::number(id)});
        return q.fieldValue(QStringLiteral("n")).toInt();
    };

    report(HB_REC_VIDEO, HB_REC_WRITE_FAILED, EIO);
    EXPECT_FALSE(s.m_bRecording.load());
    EXPECT_TRUE(s.RecordingStarted());
    const uint64_t frames = s.VideoWnd()->m_nFramesPassed.load();
    ASSERT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() > frames + 10; }));
    EXPECT_FALSE(s.m_bRecording.load()) << "the next frames start nothing on top of the waiting recording";
    EXPECT_EQ(events(EVENT_ID_RECORD_WRITE_FAILED), 1);
    report(HB_REC_AUDIO, HB_REC_WRITE_RESUMED, 0);  // another recording's writes
    EXPECT_FALSE(s.m_bRecording.load());
    report(HB_REC_VIDEO, HB_REC_WRITE_RESUMED, 0);
    EXPECT_TRUE(s.m_bRecording.load());

    // A full disk: the guard runs at once (here every disk is below the
    // threshold), and no write error is logged.
    g_objSysSettings.FreeSpacePercent = 100;
    const int lowBefore = events(EVENT_ID_FREE_SPACE_LOW);
    report(HB_REC_VIDEO, HB_REC_WRITE_FAILED, ENOSPC);
    EXPECT_EQ(g_objSysSettings.m_bFreeSpaceLow.load(), 1);
    EXPECT_EQ(events(EVENT_ID_FREE_SPACE_LOW), lowBefore + 1);
    EXPECT_EQ(events(EVENT_ID_RECORD_WRITE_FAILED), 1);
    EXPECT_FALSE(s.m_bRecording.load());
    g_objSysSettings.FreeSpacePercent = 0;
    report(HB_REC_VIDEO, HB_REC_WRITE_RESUMED, 0);
    EXPECT_EQ(g_objSysSettings.m_bFreeSpaceLow.load(), 0) << "space that came back clears the latch at once";
    EXPECT_TRUE(s.m_bRecording.load());

    s.m_bFullTimeRec = 0;
    ASSERT_TRUE(WaitFor([&] { return !s.RecordingStarted(); }));
    report(HB_REC_VIDEO, HB_REC_WRITE_RESUMED, 0);  // late, from the stopped run
    EXPECT_FALSE(s.m_bRecording.load());
}

TEST_F(LiveTest, RealStatusReactions) {
    WorldCamera* cam = Camera({}, {"--close-after", "3"});
    WorldCamera* other = Camera();
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(other, nullptr);
    AddRow(QStringLiteral("Wrong"), QString::fromStdString(other->uid), QStringLiteral("not-the-password"), 1);
    CDevInfo& s = Connected(*cam);
    CDevInfo& w = *mgr_->GetDevInfoBy(1);

    EXPECT_EQ(w.ConnectDev(0, true), 0);
    ASSERT_TRUE(WaitFor([&] { return w.m_nLastStatus.load() == -20009; }));
    // The reaction disconnects before the tile gets the text; the text stays.
    ASSERT_TRUE(WaitFor([&] { return w.IsDisconnected(); }, 20000));
    EXPECT_TRUE(WaitFor([&] { return w.VideoWnd()->StatusText() == "Incorrect view account or password"; }));

    // The camera ends the session after a while: the slot disconnects, and
    // the line keeps the error that ended it over the closed report after it.
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }, 20000));
    EXPECT_FALSE(s.VideoWnd()->SurfaceVisible());
    ASSERT_TRUE(WaitFor([&] { return s.m_nLastStatus.load() == 3; }));
    QApplication::processEvents();
    EXPECT_TRUE(s.VideoWnd()->StatusText().startsWith("Session is closed (") ||
                s.VideoWnd()->StatusText().startsWith("Timeout ("))
        << s.VideoWnd()->StatusText().toStdString();
}

// What a failed connection leaves on its tile, through the real manager and
// tile: the status line says why, the tile says "Disconnected" over its
// hidden surface, a layout change keeps both, and the next attempt replaces
// them at once with its own state.
TEST_F(LiveTest, AFailedConnectionSaysWhyUntilTheNextAttempt) {
    WorldCamera* refusing = Camera();
    WorldCamera* stopping = Camera();
    ASSERT_TRUE(refusing && stopping);
    AddRow(QStringLiteral("Wrong"), QString::fromStdString(refusing->uid), QStringLiteral("not-the-password"), 1);
    AddRow(QStringLiteral("Absent"), QStringLiteral("NEVERSTARTED00000001"), QStringLiteral("pw"), 2);
    // Slot 0: connected with video, then its camera stops.
    Connected(*stopping);
    mgr_->m_rcClient = view_->rect();

    struct Case {
        const char* what;
        int slot;
        std::function<void()> fail;
        std::function<bool(const QString&)> says;
    } cases[] = {
        {"refused password", 1, [&] { EXPECT_EQ(mgr_->GetDevInfoBy(1)->ConnectDev(0, true), 0); },
         [](const QString& t) { return t == "Incorrect view account or password"; }},
        {"never started", 2, [&] { EXPECT_EQ(mgr_->GetDevInfoBy(2)->ConnectDev(0, true), 0); },
         [](const QString& t) { return t.startsWith("Offline (-") || t.startsWith("Timeout (-"); }},
        {"stopped", 0, [&] { stopping->process.terminate(); },
         [](const QString& t) { return t.startsWith("Session is closed (-") || t.startsWith("Timeout (-"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDevInfo& s = *mgr_->GetDevInfoBy(c.slot);
        CVideoWnd& t = *s.VideoWnd();
        Place(c.slot);
        c.fail();
        ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected() && c.says(t.StatusText()); }, 30000))
            << t.StatusText().toStdString();
        const QString why = t.StatusText();
        EXPECT_TRUE(WaitFor([&] { return t.StateText() == "Disconnected"; }));
        // The layouts show a blanked tile's state, not its empty surface.
        mgr_->SetMode(1);
        Place(c.slot);
        QApplication::processEvents();
        EXPECT_EQ(t.StateText(), QStringLiteral("Disconnected"));
        EXPECT_EQ(t.StatusText(), why);
        // The next attempt's first report replaces the reason; the tile
        // says the same.
        s.ConnectDev(0, true);
        EXPECT_EQ(t.StatusText(), QStringLiteral("Connecting..."));
        EXPECT_NE(t.StateText(), QStringLiteral("Disconnected"));
        s.DisconnectDev(0);
        EXPECT_EQ(t.StateText(), QStringLiteral("Disconnected"));
    }
}

TEST_F(LiveTest, AKilledCameraEndsInADisconnect) {
    WorldCamera* cam = Camera();
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam);
    cam->process.kill();
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }, 30000));
    EXPECT_FALSE(s.VideoWnd()->SurfaceVisible());
    ASSERT_TRUE(WaitFor([&] { return s.m_nLastStatus.load() == 3; }));
    // Reconnecting is the camera list's business: the slot connects again.
    EXPECT_EQ(s.ConnectDev(0, true), 0);
}

}  // namespace
