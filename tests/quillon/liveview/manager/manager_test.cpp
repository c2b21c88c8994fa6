// The manager without cameras: loading the slots from device_info, tags and
// reorders, the status texts and reactions, every reply handler with good,
// short and hostile records, the worker's queue, and the alarm's log row,
// mail and sound.
#include "manager_fixture.h"

#include "core/clock.h"
#include "core/event_log.h"
#include "core/sqlite_db.h"
#include "core/app_folders.h"
#include "liveview/ioctrl_catalogue.h"
#include "platform/media/sound_player.h"
#include "smtp_test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using namespace mgrtest;
namespace io = ioctrl;

namespace {

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// Six rows go in. Grid orders 16 and -1 lie outside the 16 slots and land nowhere, and two rows
// share order 3. The text after the grid order ("101", "11", "", "0101") feeds the event,
// full-time and schedule flags. Only the three Expect rows end up in slots.
TEST_F(ManagerTest, DeviceInfoRowsFillTheSlotsByGridOrder) {
    using quillon::test::DeviceRow;
    // 48 characters, all '0' but the last, which is '1'; it has the same length as the all-'0'
    // plan that an empty day reads as.
    const QString plan1 = QString(47, u'0') + u'1';
    world_->addDevice({QStringLiteral("Zero"), QStringLiteral("UID-0"), QStringLiteral("admin"),
                       QStringLiteral("pw-0"), 0, QStringLiteral("101"), {plan1}});
    world_->addDevice({QStringLiteral("Sixteen"), QStringLiteral("UID-16"), QStringLiteral("a"), QStringLiteral("p"), 16});
    world_->addDevice({QStringLiteral("Minus"), QStringLiteral("UID-M"), QStringLiteral("a"), QStringLiteral("p"), -1});
    world_->addDevice({QStringLiteral("First3"), QStringLiteral("UID-3a"), QStringLiteral("a"),
                       QStringLiteral("秘密"), 3, QStringLiteral("11")});
    world_->addDevice({QStringLiteral("Second3"), QStringLiteral("UID-3b"), QStringLiteral("a"), QStringLiteral("p"), 3,
                       QStringLiteral("")});
    world_->addDevice({QStringLiteral("Fifteen"), QStringLiteral("UID-15"), QStringLiteral("a"), QStringLiteral("p"), 15,
                       QStringLiteral("0101")});
    CVideoWndMgr& m = Make();

    // The three flags come from the row's three-character text, one character each in this order:
    // "101" gives event 1, full 0, schedule 1.
    struct Expect {
        int slot;
        const char *name, *uid, *password;
        int event, full, schedule;
    } rows[] = {
        {0, "Zero", "UID-0", "pw-0", 1, 0, 1},
        {3, "First3", "UID-3a", "秘密", 0, 0, 0},  // the older row is kept; "11" reads as "000"
        {15, "Fifteen", "UID-15", "p", 0, 0, 0},   // four digits read as "000"
    };
    for (const Expect& e : rows) {
        CDevInfo* s = m.GetDevInfoBy(e.slot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetDevName().toStdString(), e.name);
        EXPECT_EQ(s->GetUID().toStdString(), e.uid);
        EXPECT_EQ(s->GetViewPasswd().toStdString(), e.password) << "stored protected, read clear";
        EXPECT_EQ(s->m_bEventRec.load(), e.event) << e.name;
        EXPECT_EQ(s->m_bFullTimeRec.load(), e.full) << e.name;
        EXPECT_EQ(s->m_bScheduleRec.load(), e.schedule) << e.name;
    }
    // Only the duplicate at order 3 is named; the rows at 16 and -1 are dropped without showing up
    // in this list.
    EXPECT_EQ(m.LeftOutCameras(), QStringList{QStringLiteral("Second3")}) << "the start names it";
    EXPECT_EQ(m.GetDevInfoBy(0)->GetRecPlan(0), plan1);
    EXPECT_EQ(m.GetDevInfoBy(0)->GetRecPlan(1), QString(48, u'0')) << "an empty day is all '0'";
    // A day index past the seven stored plans, 0 to 6, reads as the text "(null)" rather than as
    // an empty plan.
    EXPECT_EQ(m.GetDevInfoBy(0)->GetRecPlan(7), QStringLiteral("(null)"));
    for (int i : {1, 2, 4, 14}) EXPECT_FALSE(m.GetDevInfoBy(i)->HasUID()) << i;
    EXPECT_EQ(m.GetDevInfoBy(16), nullptr);
    // Slot 0 holds Zero as well, so the search passes over it and returns slot 1.
    EXPECT_EQ(m.GetEmptyDevInfo(3), m.GetDevInfoBy(1)) << "row 3 is taken: the first free slot";
    // A slot that is asked for and is free comes back as it is.
    EXPECT_EQ(m.GetEmptyDevInfo(2), m.GetDevInfoBy(2));
}

// With m_bCmdLineDev set, slot 0 takes the command-line UID, account and password under the name
// "TestDev". The stored row for slot 1 is never loaded, so slot 1 stays empty.
TEST_F(ManagerTest, CommandLineCameraTakesSlotZeroAndTheTableIsNotRead) {
    world_->addDevice({QStringLiteral("Stored"), QStringLiteral("UID-S"), QStringLiteral("a"), QStringLiteral("p"), 1});
    g_objSysSettings.m_bCmdLineDev = 1;
    g_objSysSettings.SetText(&CSysSettings::m_csCmdUID, QStringLiteral("CMD-UID"));
    g_objSysSettings.SetText(&CSysSettings::m_csCmdACC, QStringLiteral("acc"));
    g_objSysSettings.SetText(&CSysSettings::m_csCmdPWD, QStringLiteral("pwd"));
    CVideoWndMgr& m = Make();
    CDevInfo* s = m.GetDevInfoBy(0);
    EXPECT_EQ(s->GetDevName(), QStringLiteral("TestDev"));
    EXPECT_EQ(s->GetUID(), QStringLiteral("CMD-UID"));
    EXPECT_EQ(s->GetViewAcc(), QStringLiteral("acc"));
    EXPECT_EQ(s->GetViewPasswd(), QStringLiteral("pwd"));
    // A command-line camera gets no plan: even its last day, index 6, is all '0'.
    EXPECT_EQ(s->GetRecPlan(6), QString(48, u'0'));
    EXPECT_FALSE(m.GetDevInfoBy(1)->HasUID());
}

// g_csAppData is pointed at a new, empty folder under the world's root, so the manager finds no
// camera database there. It must leave every slot empty and must not create the file at
// CameraDbPath().
TEST_F(ManagerTest, WithoutAnInstalledDatabaseTheSlotsStayEmptyAndNoFileIsMade) {
    const QString installed = g_csAppData;
    g_csAppData = QString::fromStdString(world_->root()) + QStringLiteral("/not-installed/");
    QDir().mkpath(g_csAppData);
    CVideoWndMgr& m = Make();
    for (unsigned i = 0; i < kSlotCount; ++i) EXPECT_FALSE(m.GetDevInfoBy(i)->HasUID());
    EXPECT_FALSE(QFileInfo::exists(CameraDbPath()));
    // TearDown resets g_objSysSettings but not g_csAppData, so it is put back here; only EXPECT
    // checks come before, so this line is reached even when they fail.
    g_csAppData = installed;
}

// A tag is the slot's grid order times 8 plus the channel, as StatusTest::Report builds it. So 19
// = 2*8 + 3 is slot 2's channel 3, while 200 would be slot 25, beyond the 16 slots, and gives
// null.
TEST_F(ManagerTest, TagsFindTheirSlotAndTileAlsoAfterAReorder) {
    CVideoWndMgr& m = Make();
    CDevInfo* slot2 = m.GetDevInfoBy(2);
    CVideoWnd* tile2 = m.GetVideoWndBy(2);
    EXPECT_EQ(m.GetDevPtr(19), slot2);  // slot 2, channel 3
    EXPECT_EQ(m.GetVWndPtr(19), tile2);
    EXPECT_EQ(m.GetDevPtr(200), nullptr);
    EXPECT_EQ(m.GetVWndPtr(200), nullptr);
    EXPECT_EQ(m.GetVideoWndBy(-1), nullptr);
    EXPECT_EQ(m.GetVideoWndBy(16), nullptr);

    // Position i takes slot 15 - i, which reverses the whole grid; slot 2's camera thus moves to
    // position 13.
    std::array<CDevInfo*, kSlotCount> order{};
    std::array<CVideoWnd*, kSlotCount> tiles{};
    for (int i = 0; i < kSlotCount; ++i) {
        order[i] = m.GetDevInfoBy(kSlotCount - 1 - i);
        tiles[i] = m.GetVideoWndBy(static_cast<short>(kSlotCount - 1 - i));
    }
    m.SetDevWndInfos(order, tiles);
    EXPECT_EQ(m.GetDevInfoBy(13), slot2);
    EXPECT_EQ(m.GetDevPtr(19), slot2) << "a tag names the camera, not the position";
    EXPECT_EQ(m.GetDevPtr(200), nullptr);

    // A frame with tag 19 goes to slot 2's tile (hidden: the gate drops it).
    const auto info = std::array<uint8_t, 16>{78};
    char payload[8] = {};
    // OnAVFrame is the static callback, with the manager passed as its last argument; the tag
    // alone chooses the tile, through the same lookup as GetVWndPtr.
    CVideoWndMgr::OnAVFrame(payload, 8, const_cast<uint8_t*>(info.data()), 16, 19, &m);
    // The tile was never shown, so its gate drops the frame and counts it. Exactly one count here,
    // and none on any other tile, proves that the routing followed the tag after the reorder.
    EXPECT_EQ(tile2->m_nFramesGated.load(), 1u);
    uint64_t others = 0;
    for (short i = 0; i < kSlotCount; ++i)
        if (m.GetVideoWndBy(i) != tile2) others += m.GetVideoWndBy(i)->m_nFramesGated.load();
    EXPECT_EQ(others, 0u);
    // No tile is found for tag 200, and the call must simply return.
    CVideoWndMgr::OnAVFrame(payload, 8, const_cast<uint8_t*>(info.data()), 16, 200, &m);  // no slot: ignored
}

// Code2Str writes the text for a status value into the caller's buffer. 1, 2 and 3 have fixed
// texts, and the timeout and closed-session groups append the value in brackets. -20009 has no
// number, and any other value, 0 and 4 included, reads "Offline (value)".
TEST_F(ManagerTest, StatusTexts) {
    struct Case {
        int v;
        const char* text;
    } cases[] = {{1, "Connecting..."},
                 {2, "Connected"},
                 {3, "Disconnected"},
                 {-13, "Timeout (-13)"},
                 {-23, "Timeout (-23)"},
                 {-20011, "Timeout (-20011)"},
                 {-20016, "Timeout (-20016)"},
                 {-22, "Session is closed (-22)"},
                 {-20015, "Session is closed (-20015)"},
                 {-20009, "Incorrect view account or password"},
                 {0, "Offline (0)"},
                 {4, "Offline (4)"},
                 {-1000, "Offline (-1000)"}};
    for (const Case& c : cases) {
        char16_t buffer[1024];
        // The buffer is filled with 'x' first, so a text written without its terminating zero
        // would show trailing x's and fail the comparison.
        std::fill(std::begin(buffer), std::end(buffer), u'x');
        CVideoWndMgr::Code2Str(c.v, buffer);
        EXPECT_EQ(QString::fromUtf16(buffer).toStdString(), c.text);
    }
    // A null buffer is accepted, and nothing is written.
    CVideoWndMgr::Code2Str(1, static_cast<char16_t*>(nullptr));  // nothing
}

// A slot with a camera that the test says is connected (no network).
class StatusTest : public ManagerTest {
protected:
    // Fills slot i with a camera and forces DEVSTATE_CONNECTED, so the status handler reacts as if
    // a session were live, with no network involved.
    CDevInfo& ConnectedSlot(int i) {
        CDevInfo* s = mgr_->GetDevInfoBy(i);
        s->SetDevInfo(QStringLiteral("Cam"), QStringLiteral("UID-%1").arg(i), QStringLiteral("admin"),
                      QStringLiteral("pw"), -1);
        s->m_nState = DEVSTATE_CONNECTED;
        return *s;
    }
    // Stands in for the library's status callback. The first argument is 1 for a negative value
    // and 0 otherwise, the handle is the slot's own for that channel, and the tag is grid order *
    // 8 + channel; for example, slot 5's channel 2 is tag 42.
    void Report(CDevInfo& s, int channel, int v) {
        CVideoWndMgr::OnStatus(v < 0 ? 1 : 0, v, s.GetP2PHandle(channel),
                               static_cast<unsigned>(s.m_nGridOrder * 8 + channel), mgr_.get());
    }
    // The state must already have left DEVSTATE_CONNECTED when OnStatus returns. The full
    // disconnect may finish later, so IsDisconnected is awaited while the GUI queue is pumped.
    bool Disconnects(CDevInfo& s) {
        return s.m_nState.load() != DEVSTATE_CONNECTED && WaitFor([&] { return s.IsDisconnected(); });
    }
};

// Each case is one report on slot 5. On channel 0 most errors blank the tile and disconnect, while
// -20013 only shows its text. On the other channels negative values do nothing at all, yet a
// positive value such as 5 on channel 3 still reaches the tile and the last status.
TEST_F(StatusTest, ReactionsTextsAndLastStatusByValueAndChannel) {
    Make();
    struct Case {
        int v, channel;
        bool blanks, disconnects, shown;
        const char* text;
    } cases[] = {
        {-20009, 0, true, true, true, "Incorrect view account or password"},
        // An extra channel's error ends that channel alone: the tile and
        // the last status stay channel 0's.
        {-20009, 1, false, false, false, ""},
        {-20019, 0, true, true, true, "Offline (-20019)"},
        {-20017, 0, true, true, true, "Offline (-20017)"},  // refused untested for the guessing delay
        {-20005, 2, false, false, false, ""},
        {-20010, 1, false, false, false, ""},
        {-42, 0, true, true, true, "Offline (-42)"},
        {-22, 0, true, true, true, "Session is closed (-22)"},
        {-22, 3, false, false, false, ""},
        {-19, 2, false, false, false, ""},
        {-20013, 0, false, false, true, "Offline (-20013)"},
        {-1000, 0, true, true, true, "Offline (-1000)"},  // the disconnect blanks
        {-5, 4, false, false, false, ""},
        {5, 3, false, false, true, "Offline (5)"},
        {1, 0, false, false, true, "Connecting..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.v << " channel " << c.channel);
        // The same slot serves every case. The two fields below are cleared so that the previous
        // case's value is not taken for a repeat and its refusal does not linger.
        CDevInfo& s = ConnectedSlot(5);
        s.m_nLastStatus = 0;
        s.m_bPasswordRefused = false;
        CVideoWnd* t = s.VideoWnd();
        // Placing and showing the tile and writing "before" give a visible surface and a known
        // text, so both a blank and an unchanged text can be seen.
        Place(5);
        t->ShowSreeen();
        t->SetStatus(0, nullptr, 0, u"before", 1);
        ASSERT_TRUE(t->SurfaceVisible());
        Report(s, c.channel, c.v);
        EXPECT_EQ(!t->SurfaceVisible(), c.blanks);
        if (c.disconnects)
            EXPECT_TRUE(Disconnects(s));
        else
            EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTED);
        // The reaction comes first: a slot it disconnects is disconnecting by
        // the time its tile gets the text, which stays there to say why.
        EXPECT_EQ(t->StatusText().toStdString(), c.shown ? c.text : "before");
        EXPECT_EQ(s.m_nLastStatus.load(), c.shown ? c.v : 0);
        // Only a refused password stops the camera list's reconnects.
        EXPECT_EQ(s.IsPasswordRefused(), c.v == -20009 && c.channel == 0);
        s.m_nState = DEVSTATE_DISCONNECTED;
    }
}

TEST_F(StatusTest, ARepeatedReportChangesNothingAndMinus19DisconnectsOnce) {
    Make();
    CDevInfo& s = ConnectedSlot(1);
    CVideoWnd* t = s.VideoWnd();
    Place(1);
    Report(s, 0, -20009);
    ASSERT_TRUE(Disconnects(s));
    // After the refused password the slot is put back to connected and its tile to a shown
    // "other". That way the second -20009 can be seen to do nothing, because m_nLastStatus already
    // holds -20009.
    s.m_nState = DEVSTATE_CONNECTED;
    t->ShowSreeen();
    t->SetStatus(0, nullptr, 7, u"other", 1);
    Report(s, 0, -20009);  // the same value again
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTED);
    EXPECT_TRUE(t->SurfaceVisible());
    EXPECT_EQ(t->StatusText(), QStringLiteral("other"));

    // -19 disconnects in the alarm reset and again in its reaction: once.
    s.m_nLastStatus = 0;
    // Clearing m_nLastStatus makes -19 a new value, and with m_bMotionAlarm set, the report must
    // clear it.
    s.m_bMotionAlarm = true;
    Report(s, 0, -19);
    EXPECT_FALSE(s.m_bMotionAlarm.load());
    EXPECT_TRUE(Disconnects(s));
    EXPECT_EQ(s.m_nLastStatus.load(), -19);
    EXPECT_EQ(t->StatusText(), QStringLiteral("Offline (-19)")) << "the reason outlives the session";

    // -20012 neither resets the alarm nor reacts.
    s.m_nState = DEVSTATE_CONNECTED;
    // The slot was marked connected again just above, so any reaction would show as a change of
    // state.
    s.m_bMotionAlarm = true;
    Report(s, 0, -20012);
    EXPECT_TRUE(s.m_bMotionAlarm.load());
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTED);
}

// A Connected report on channel 1 still writes its text to the tile, sends the remote requests and
// resets m_nVideoQuality to -1. Only channel 0's report moves CONNECTING to CONNECTED, starts the
// video that m_bStartVideoOnConn asks for and leaves m_nReconnCount at 0.
TEST_F(StatusTest, ConnectedOnAnotherChannelNeitherSetsTheStateNorStartsVideo) {
    Make();
    CDevInfo& s = ConnectedSlot(2);
    s.m_nState = DEVSTATE_CONNECTING;
    s.m_bStartVideoOnConn = true;
    Report(s, 1, 2);
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTING);
    EXPECT_FALSE(s.m_bVideoOn.load());
    EXPECT_EQ(s.VideoWnd()->StatusText(), QStringLiteral("Connected"));
    EXPECT_TRUE(s.m_bRemoteReqSent.load());
    EXPECT_EQ(s.m_nVideoQuality.load(), -1) << "the requests went out: values reset";
    Report(s, 0, 2);
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTED);
    EXPECT_TRUE(s.m_bVideoOn.load());
    EXPECT_EQ(s.m_nReconnCount.load(), 0);
    // The video started by channel 0 is stopped and the slot marked disconnected before TearDown
    // destroys the manager.
    s.StopVideo();
    s.m_nState = DEVSTATE_DISCONNECTED;
}

// --- Replies.

// The slot's reply fields, to compare before and after a message.
struct Fields {
    // One member for each reply-written value of CDevInfo, plus the event list's size, so a single
    // comparison shows whether a message touched any of them.
    int record, quality, motion, env, mode, wifi, streams, play;
    uint32_t total;
    bool devInfo, done, answered, accepted;
    uint8_t playChannel;
    size_t events;
    bool motionAlarm;
    // The defaulted comparison checks every member in order, so adding a member needs no change
    // here.
    bool operator==(const Fields&) const = default;
};
// Aggregate initialisation is positional, so each load must stay in the same order as the members
// of Fields, or values would be compared under the wrong names.
Fields Snapshot(const CDevInfo& s) {
    return {s.m_nRecordType.load(), s.m_nVideoQuality.load(), s.m_nMotionLevel.load(), s.m_nEnvMode.load(),
            s.m_nVideoMode.load(),  s.m_nWifiApCount.load(),  s.m_nStreamCount.load(), s.m_nPlayState.load(),
            s.m_nEventTotal.load(), s.m_bDevInfoRecv.load(),  s.m_bEventListDone.load(), s.m_bPasswdAnswered.load(),
            s.m_bPasswdAccepted.load(), s.m_byPlayChannel.load(), s.EventList().size(), s.m_bMotionAlarm.load()};
}

// Takes the first vector by value and returns it with b appended; the caller's vectors are left
// unchanged.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ManagerTest, EachReplyWritesItsSlotField) {
    CVideoWndMgr& m = Make();
    CDevInfo& s = *m.GetDevInfoBy(4);
    s.SetDevInfo(QStringLiteral("Cam"), QStringLiteral("UID-4"), QStringLiteral("admin"), QStringLiteral("pw"), -1);
    // Slot 4's channel 0.
    const unsigned tag = 4 * 8;
    auto send = [&](int type, const std::vector<uint8_t>& bytes) { m.DispatchReply(Node(tag, type, bytes)); };

    // The value sits in the second four-byte word; the first word is 0 here.
    send(io::GETRECORD_RESP, U32s({0, 3}));
    EXPECT_EQ(s.m_nRecordType.load(), 3);
    send(io::GETRECORD_RESP, U32s({0, 5}));
    EXPECT_EQ(s.m_nRecordType.load(), 3) << "5 is no record type";

    struct Motion {
        uint32_t sensitivity;
        int level;
    } motions[] = {{0, 0}, {25, 1}, {26, 2}, {50, 2}, {75, 3}, {76, 4}, {100, 4}, {101, 4}};
    // The pairs mark the band edges: 25 still gives 1 and 26 gives 2, 75 gives 3 and 76 gives 4,
    // and 101, above 100, stays at 4 instead of being refused.
    for (const Motion& c : motions) {
        send(io::GETMOTIONDETECT_RESP, U32s({0, c.sensitivity}));
        EXPECT_EQ(s.m_nMotionLevel.load(), c.level) << c.sensitivity;
    }
    // Each of these three replies carries its value in bytes 4 to 7. The 9s in the environment
    // reply's first word show that this word is not read as the mode.
    send(io::GETSTREAMCTRL_RESP, {0, 0, 0, 0, 4, 0, 0, 0});
    send(io::GETENVIRONMENT_RESP, {9, 9, 9, 9, 2, 0, 0, 0});
    send(io::GETVIDEOMODE_RESP, {0, 0, 0, 0, 3, 0, 0, 0});
    EXPECT_EQ(s.m_nVideoQuality.load(), 4);
    EXPECT_EQ(s.m_nEnvMode.load(), 2);
    EXPECT_EQ(s.m_nVideoMode.load(), 3);

    io::DeviceInfoResp d;
    std::memcpy(d.model.data(), "MODEL-0123456789", 16);  // fills the field: no zero byte
    // The three characters take 9 bytes in UTF-8, and the vendor must come back as the same text.
    std::memcpy(d.vendor.data(), "ホロミ", 9);
    d.firmware = 0x01020304;
    d.sdTotalMB = 32000;
    d.sdFreeMB = 1234;
    send(io::DEVICEINFO_RESP, io::WriteDeviceInfoResp(d));
    EXPECT_TRUE(s.m_bDevInfoRecv.load());
    EXPECT_EQ(s.DevInfoRecord().Model(), "MODEL-0123456789");
    EXPECT_EQ(s.DevInfoRecord().Vendor(), "ホロミ");
    EXPECT_EQ(s.DevInfoRecord().firmware, 0x01020304u);
    EXPECT_EQ(s.DevInfoRecord().sdFreeMB, 1234u);

    // 0xFFFFFFFF marks the change as answered but refused; a later 0 accepts it.
    send(io::SETPASSWD_RESP, U32s({0xFFFFFFFF}));
    EXPECT_TRUE(s.m_bPasswdAnswered.load());
    EXPECT_FALSE(s.m_bPasswdAccepted.load());
    send(io::SETPASSWD_RESP, U32s({0}));
    EXPECT_TRUE(s.m_bPasswdAccepted.load());

    // Each access-point entry is 36 bytes, with the SSID at its start and byte 34 set. The entry
    // with an empty SSID is left out, so two of the three whole entries are kept.
    std::vector<uint8_t> aps = U32s({3});
    for (const char* ssid : {"first", "", "third"}) {
        std::vector<uint8_t> e(36, 0);
        std::memcpy(e.data(), ssid, std::strlen(ssid));
        e[34] = 80;
        aps = Cat(aps, e);
    }
    aps[0] = 0xE8;  // the count claims 1000: only the whole entries count,
    aps[1] = 0x03;  // and the half entry at the end is not one
    aps.resize(aps.size() + 20, 'x');
    send(io::LISTWIFIAP_RESP, aps);
    ASSERT_EQ(s.m_nWifiApCount.load(), 2);
    EXPECT_EQ(s.WifiAps()[0].Ssid(), "first");
    EXPECT_EQ(s.WifiAps()[1].Ssid(), "third");

    // The event list: a first page of two, a page whose count claims more
    // than it carries, and an empty last page.
    auto page = [](uint32_t total, uint8_t index, uint8_t end, uint8_t count, int carried) {
        // A page is the channel (7) and the total as two words, then one byte each for index, end
        // flag and count, and one pad byte. After that come 12-byte entries whose fourth byte is
        // the day: 1, 2 and so on.
        std::vector<uint8_t> b = U32s({7, total});
        b.insert(b.end(), {index, end, count, 0});
        for (int i = 0; i < carried; ++i) b.insert(b.end(), {0xEA, 0x07, 12, static_cast<uint8_t>(i + 1), 0, 10, 0, 0, 1, 0, 0, 0});
        return b;
    };
    send(io::LISTEVENT_RESP, page(3, 0, 0, 2, 2));
    EXPECT_FALSE(s.m_bEventListDone.load());
    // This page claims nine entries but carries one. Only the carried entry is kept, so the total
    // of three is reached exactly.
    send(io::LISTEVENT_RESP, page(3, 1, 0, 9, 1));
    send(io::LISTEVENT_RESP, page(3, 2, 1, 0, 0));
    EXPECT_TRUE(s.m_bEventListDone.load());
    EXPECT_EQ(s.m_nEventTotal.load(), 3u);
    const auto list = s.EventList();
    ASSERT_EQ(list.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].number, i + 1);
        EXPECT_EQ(list[i].channel, 7u);
    }
    // Elements are looked up by number, starting at 1. Number 2 is the first page's second entry,
    // dated day 2, and number 4 does not exist among three.
    EXPECT_EQ(s.GetEventLinkListElement(2)->event.time.day, 2);
    EXPECT_FALSE(s.GetEventLinkListElement(4).has_value());

    // Playback answers count only while a start is awaited.
    send(io::PLAYRECORD_RESP, U32s({16, 5}));
    EXPECT_EQ(s.m_byPlayChannel.load(), 0) << "no start awaited: a late answer";
    EXPECT_EQ(s.m_nPlayState.load(), 0);
    // With a start awaited, the answer's second word, 5, becomes the play channel and the state
    // becomes 1. A later answer whose first word is 7 moves the state to 3.
    s.m_bPlayStartPending = true;
    send(io::PLAYRECORD_RESP, U32s({16, 5}));
    EXPECT_EQ(s.m_byPlayChannel.load(), 5);
    EXPECT_EQ(s.m_nPlayState.load(), 1);
    EXPECT_FALSE(s.m_bPlayStartPending.load());
    EXPECT_FALSE(s.m_bPlayStartRefused.load());
    EXPECT_EQ(s.m_nPlayConnState.load(), DEVSTATE_DISCONNECTED) << "not connected, no playback object: no connect";
    send(io::PLAYRECORD_RESP, U32s({7, 0}));
    EXPECT_EQ(s.m_nPlayState.load(), 3);
    send(io::PLAYRECORD_RESP, U32s({16, 9}));
    EXPECT_EQ(s.m_byPlayChannel.load(), 5);
    EXPECT_EQ(s.m_nPlayState.load(), 3) << "a second answer is no one's";
    s.m_nPlayState = 0;
    send(io::PLAYRECORD_RESP, U32s({7, 0}));
    EXPECT_EQ(s.m_nPlayState.load(), 0) << "an end while nothing plays";

    // A stream list on a slot that is not connected is counted, nothing connects.
    send(io::GETSUPPORTSTREAM_RESP, Cat(U32s({3}), std::vector<uint8_t>(24, 0)));
    // 3 is taken as the stream count although the 24 bytes after it are zeros. Channel 1's session
    // id stays -1, so no session was opened for the extra streams.
    EXPECT_EQ(s.m_nStreamCount.load(), 3);
    int32_t sid = 0;
    apiGetObjInfo(s.GetP2PHandle(1), HB_INFO_SESSION_ID, &sid);
    EXPECT_EQ(sid, -1);

    // A new camera in the slot forgets the last one's values.
    s.SetDevInfo(QStringLiteral("New"), QStringLiteral("UID-NEW"), QStringLiteral("a"), QStringLiteral("p"), -1);
    // SetDevInfo clears the reply fields: the device info counts as not received, the model is
    // empty and the quality is back to -1.
    EXPECT_FALSE(s.m_bDevInfoRecv.load());
    EXPECT_EQ(s.DevInfoRecord().Model(), "");
    EXPECT_EQ(s.m_nVideoQuality.load(), -1);
}


// The refused results are 0, the live channel, and 32 and above, past the 32 channels. The whole
// word is checked: 0x105 has a low byte of 5, which would be usable if cut to a byte, yet it is
// refused like 0xFFFFFFFF. A refusal clears the pending flag and leaves the channel and state at
// 0.
TEST_F(ManagerTest, AStartAnswerWithoutAUsableChannelIsRefusedAndConnectsNothing) {
    CVideoWndMgr& m = Make();
    CDevInfo& s = *m.GetDevInfoBy(2);
    s.SetDevInfo(QStringLiteral("Cam"), QStringLiteral("UID-2"), QStringLiteral("admin"), QStringLiteral("pw"), -1);
    // Channel 0 is the live one; the platform has 32 channels.
    for (uint32_t result : {0u, 32u, 200u, 0x105u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(result);
        s.m_bPlayStartPending = true;
        s.m_bPlayStartRefused = false;
        m.DispatchReply(Node(2 * kSlotChannels, io::PLAYRECORD_RESP, U32s({16, result})));
        EXPECT_TRUE(s.m_bPlayStartRefused.load());
        EXPECT_FALSE(s.m_bPlayStartPending.load());
        EXPECT_EQ(s.m_byPlayChannel.load(), 0);
        EXPECT_EQ(s.m_nPlayState.load(), 0);
    }
    // 1 and 31, the first and last usable channels, are accepted and stored as the play channel.
    for (uint32_t result : {1u, 31u}) {
        SCOPED_TRACE(result);
        s.m_byPlayChannel = 0;
        s.m_bPlayStartPending = true;
        s.m_bPlayStartRefused = false;
        m.DispatchReply(Node(2 * kSlotChannels, io::PLAYRECORD_RESP, U32s({16, result})));
        EXPECT_FALSE(s.m_bPlayStartRefused.load());
        EXPECT_EQ(s.m_byPlayChannel.load(), result);
    }
}

// The claimed total is 70000, and every page carries 84 entries, always at index 0. So 70000 / 84
// + 1 = 834 pages bring 70056 events, more than kMaxEventNodes, before a last full page sets the
// end flag.
TEST_F(ManagerTest, OneSearchKeepsAtMost65535Events) {
    CVideoWndMgr& m = Make();
    CDevInfo& s = *m.GetDevInfoBy(1);
    s.SetDevInfo(QStringLiteral("Cam"), QStringLiteral("UID-1"), QStringLiteral("admin"), QStringLiteral("pw"), -1);
    // Full pages of 84 events until past the cap, then the last page.
    std::vector<uint8_t> page = U32s({0, 70000});
    page.insert(page.end(), {0, 0, 84, 0});
    for (int i = 0; i < 84; ++i) page.insert(page.end(), {0xE8, 0x07, 3, 1, 0, 10, 0, 0, 1, 0, 0, 0});
    for (int p = 0; p < 70000 / 84 + 1; ++p) m.DispatchReply(Node(kSlotChannels, io::LISTEVENT_RESP, page));
    // Byte 9 is the end flag; it follows the two header words and the index byte.
    page[9] = 1;
    m.DispatchReply(Node(kSlotChannels, io::LISTEVENT_RESP, page));
    EXPECT_EQ(s.EventCount(), kMaxEventNodes);
    EXPECT_TRUE(s.m_bEventListDone.load());
    // The numbering stops at the cap too: the last kept event has number kMaxEventNodes.
    EXPECT_EQ(s.EventList().back().number, kMaxEventNodes);
    // ClearEventLinkList empties the list and also resets the end flag and the total.
    s.ClearEventLinkList();
    EXPECT_EQ(s.EventCount(), 0u);
    EXPECT_FALSE(s.m_bEventListDone.load());
    EXPECT_EQ(s.m_nEventTotal.load(), 0u);
}

TEST_F(ManagerTest, BadRepliesChangeNothing) {
    CVideoWndMgr& m = Make();
    CDevInfo& s = *m.GetDevInfoBy(6);
    s.SetDevInfo(QStringLiteral("Cam"), QStringLiteral("UID-6"), QStringLiteral("admin"), QStringLiteral("pw"), -1);
    // Slot 6's channel 2; a reply on any channel of a slot writes that slot's fields, as the
    // stream count below shows.
    const unsigned tag = 6 * 8 + 2;
    const Fields before = Snapshot(s);
    io::CamEventMsg motion;
    motion.time = {2026, 5, 1, 0, 10, 0, 0};
    motion.eventType = 1;
    // A well-formed camera event, cut to 19 bytes in one case and given a negative size further
    // down.
    const auto event = io::WriteCamEvent(motion);
    struct Case {
        const char* what;
        unsigned tag;
        int type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"negative type", tag, -1, U32s({0, 3})},
        {"type above 0x1FFF", tag, 0x2000, U32s({0, 3})},
        {"unhandled type", tag, 0x32B, U32s({0, 3})},
        {"timezone reply", tag, 0x3A1, std::vector<uint8_t>(268, 1)},
        {"tag of no slot", 200, io::GETRECORD_RESP, U32s({0, 3})},
        {"record type, 7 bytes", tag, io::GETRECORD_RESP, {0, 0, 0, 0, 3, 0, 0}},
        {"quality, 4 bytes", tag, io::GETSTREAMCTRL_RESP, U32s({0})},
        {"motion, empty", tag, io::GETMOTIONDETECT_RESP, {}},
        {"device info, 47 bytes", tag, io::DEVICEINFO_RESP, std::vector<uint8_t>(47, 'A')},
        {"password, 3 bytes", tag, io::SETPASSWD_RESP, {0, 0, 0}},
        {"access points, 3 bytes", tag, io::LISTWIFIAP_RESP, {1, 0, 0}},
        {"event list, 10 bytes", tag, io::LISTEVENT_RESP, std::vector<uint8_t>(10, 1)},
        {"play start answer, 4 bytes", tag, io::PLAYRECORD_RESP, U32s({16})},
        {"play answer, 3 bytes", tag, io::PLAYRECORD_RESP, {7, 0, 0}},
        {"stream list, 3 bytes", tag, io::GETSUPPORTSTREAM_RESP, {3, 0, 0}},
        {"camera event, 19 bytes", tag, io::CAM_EVENT, std::vector<uint8_t>(event.begin(), event.begin() + 19)},
    };
    // Each size case sits just under what its reply needs; for example, 7 bytes where the record
    // type is read from bytes 4 to 7. After each case, Snapshot must still equal the state taken
    // before the first.
    for (const Case& c : cases) {
        m.DispatchReply(Node(c.tag, c.type, c.bytes));
        EXPECT_EQ(Snapshot(s), before) << c.what;
    }
    // A node whose size claims more than it holds is read within its room.
    ST_QUEUE_SENDIO claims = Node(tag, io::GETSUPPORTSTREAM_RESP, U32s({1000}));
    // nIOSize claims 1 MiB. The handler reads only within pIOData, so the first word still gives a
    // count of 1000.
    claims.nIOSize = 1 << 20;
    m.DispatchReply(claims);
    EXPECT_EQ(s.m_nStreamCount.load(), 1000);
    claims = Node(tag, io::CAM_EVENT, event);
    // A negative size counts as no data, so the motion event does not set the alarm.
    claims.nIOSize = -5;
    m.DispatchReply(claims);
    EXPECT_FALSE(s.m_bMotionAlarm.load());

    // Through the worker: a bad message, then a good one, is handled in turn.
    const uint64_t handled = m.HandledReplies();
    m.AppendIOCtrl(io::DEVICEINFO_RESP, "short", 5, nullptr, tag);
    std::vector<uint8_t> big(5000, 0);
    big[4] = 2;  // a reply larger than a record is kept to the record
    m.AppendIOCtrl(io::GETRECORD_RESP, reinterpret_cast<const char*>(big.data()), 5000, nullptr, tag);
    ASSERT_TRUE(WaitFor([&] { return m.HandledReplies() == handled + 2; }));
    EXPECT_FALSE(s.m_bDevInfoRecv.load());
    EXPECT_EQ(s.m_nRecordType.load(), 2);
}

// --- The alarm.

class AlarmTest : public ManagerTest {
protected:
    // Reads the Event table's rows for DevName 'Hall' in insertion (rowid) order, keeping
    // DevChannel, EventID and DateTime.
    static std::vector<std::array<int64_t, 3>> EventRows() {  // channel, id, time
        std::vector<std::array<int64_t, 3>> rows;
        CppSQLite3DB db;
        db.open(EventDbPath());
        auto q = db.execQuery(QStringLiteral("select * from Event where DevName='Hall' order by rowid"));
        for (; !q.eof(); q.nextRow())
            rows.push_back({q.fieldValue(QStringLiteral("DevChannel")).toLongLong(),
                            q.fieldValue(QStringLiteral("EventID")).toLongLong(),
                            q.fieldValue(QStringLiteral("DateTime")).toLongLong()});
        return rows;
    }
    // Builds a camera event dated day 1 of the given year and month and queues its 24 bytes on tag
    // 24, slot 3's channel 0. It then waits until the worker has handled at least one more
    // message; a failed wait ends only this helper, not the test that called it.
    void Push(CVideoWndMgr& m, uint16_t year, uint32_t type, uint32_t channel = 0, uint8_t month = 5) {
        io::CamEventMsg e;
        e.time = {year, month, 1, 5, 10, 20, 30};
        e.channel = channel;
        e.eventType = type;
        const auto bytes = io::WriteCamEvent(e);
        const uint64_t handled = m.HandledReplies();
        m.AppendIOCtrl(io::CAM_EVENT, reinterpret_cast<const char*>(bytes.data()), 24, nullptr, 3 * 8);
        ASSERT_TRUE(WaitFor([&] { return m.HandledReplies() > handled; }));
    }
};

// Type 1 sets the slot's motion alarm and type 4 clears it, even when the year (1999, 3000) is out
// of range and no row is written. Type 9 writes a row and leaves the alarm alone. A row's channel
// comes from the event itself, not from the tag, which is always channel 0.
TEST_F(AlarmTest, EventsAreLoggedInRangeAndSetOrClearTheMotionAlarm) {
    CVideoWndMgr& m = Make();
    CDevInfo& s = *m.GetDevInfoBy(3);
    s.SetDevInfo(QStringLiteral("Hall"), QStringLiteral("UID-H"), QStringLiteral("admin"), QStringLiteral("pw"), -1);
    Push(m, 2026, 1, 2);
    EXPECT_TRUE(s.m_bMotionAlarm.load());
    EXPECT_TRUE(m.GetDeviceAlarmStat());
    Push(m, 2026, 4, 2);
    EXPECT_FALSE(s.m_bMotionAlarm.load());
    Push(m, 1999, 1);
    EXPECT_TRUE(s.m_bMotionAlarm.load()) << "out of range: no row, the alarm all the same";
    Push(m, 3000, 4);
    EXPECT_FALSE(s.m_bMotionAlarm.load());
    Push(m, 2026, 9, 1);  // another type: only its row
    EXPECT_FALSE(s.m_bMotionAlarm.load());
    // Month 14 is no date: logged at the moment it came.
    const int64_t received = 1765880430;
    // The instant source is fixed to received while the month-14 event is handled; passing an
    // empty function afterwards resets it.
    quillon::SetInstantSource([&] { return quillon::Instant(std::chrono::seconds(received)); });
    Push(m, 2026, 9, 0, 14);
    quillon::SetInstantSource({});
    int64_t t = 0;
    // Valid dates are stored as the Unix time of their UTC fields, computed here in the same way.
    ASSERT_TRUE(UtcTimeDayToUnix({2026, 5, 1, 5, 10, 20, 30}, &t));
    const auto rows = EventRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::array<int64_t, 3>{2, 1, t}));
    EXPECT_EQ(rows[1], (std::array<int64_t, 3>{2, 4, t}));
    EXPECT_EQ(rows[2], (std::array<int64_t, 3>{1, 9, t}));
    EXPECT_EQ(rows[3], (std::array<int64_t, 3>{0, 9, received}));
}

// Mail and sound are turned on through ctrl_bit. The sound lasts for sound_duration seconds, but
// it stops only when a message is handled after that time.
TEST_F(AlarmTest, MailAndSoundFollowTheirBitsAndTheSoundStopsAfterItsDuration) {
    quillon_test::SmtpTestServer smtp;
    ASSERT_TRUE(smtp.started());
    const std::string played = world_->root() + "/played.raw";
    // The audio backend is sent to a file, so playing writes played.raw instead of using a device.
    setenv("QUILLON_AUDIO_BACKEND", ("file:" + played).c_str(), 1);
    const std::string wav = world_->root() + "/missing.wav";  // plays the built-in tone... too short
    // A three-second sound, so that its own end never stops it first.
    {
        std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                  1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
        // The data chunk's length word, 48000, matches the 48000 sample bytes appended after it.
        const auto n = U32s({48000});
        b.insert(b.end(), n.begin(), n.end());
        b.resize(b.size() + 48000, 0x10);
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    CSysSettings& g = g_objSysSettings;
    g.ctrl_bit = g.ctrl_bit.load() | CTRL_BIT_MAIL_ALARM | CTRL_BIT_ALARM_SOUND;
    g.sound_duration = 1;
    g.SetText(&CSysSettings::sound_file_path, QString::fromStdString(wav));
    g.web_port = smtp.port();
    g.SetText(&CSysSettings::mail_host, QStringLiteral("127.0.0.1"));
    g.SetText(&CSysSettings::mail_to, QStringLiteral("ops@example.org"));
    // The placeholders [DevName] and [Event] are filled for each message, giving "Hall: Motion
    // Detection" for type 1 and "Hall: Motion Detection End" for type 4.
    g.SetText(&CSysSettings::mail_subject, QStringLiteral("[DevName]: [Event]"));
    g.SetText(&CSysSettings::mail_body, QStringLiteral("[UID]"));

    CVideoWndMgr& m = Make();
    m.GetDevInfoBy(3)->SetDevInfo(QStringLiteral("Hall"), QStringLiteral("UID-H"), QStringLiteral("admin"),
                                  QStringLiteral("pw"), -1);
    Push(m, 2026, 1);
    // Type 1 starts the sound and records in m_dwAlarmSoundTick the tick at which it began.
    EXPECT_TRUE(platform::media::SoundPlaying());
    EXPECT_NE(m.m_dwAlarmSoundTick.load(), 0u);
    Push(m, 2026, 9);  // a message before the duration: the sound goes on
    EXPECT_TRUE(platform::media::SoundPlaying());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_TRUE(platform::media::SoundPlaying()) << "only a message stops it";
    // This message comes after the one-second duration, so it stops the sound.
    Push(m, 2026, 9);
    EXPECT_FALSE(platform::media::SoundPlaying());
    Push(m, 2026, 4);
    // Types 1 and 4 each send one mail and type 9 sends none, so two arrive. The subjects are
    // compared as a set because their order is not checked.
    ASSERT_TRUE(smtp.waitForMessages(2, 10000));
    std::set<std::string> subjects;
    for (const auto& mail : smtp.messages()) subjects.insert(mail.subject);
    EXPECT_EQ(subjects, (std::set<std::string>{"Hall: Motion Detection", "Hall: Motion Detection End"}));
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(played, ec), 0u);

    // A negative status of a slot when no slot is alarmed any more stops it too.
    Push(m, 2026, 1);
    ASSERT_TRUE(platform::media::SoundPlaying());
    CDevInfo& other = *m.GetDevInfoBy(9);
    other.SetDevInfo(QStringLiteral("X"), QStringLiteral("UID-X"), QStringLiteral("a"), QStringLiteral("p"), -1);
    CVideoWndMgr::OnStatus(1, -20013, other.GetP2PHandle(0), 9 * 8, &m);
    EXPECT_TRUE(platform::media::SoundPlaying()) << "slot 3 is still alarmed";
    CVideoWndMgr::OnStatus(1, -20013, m.GetDevInfoBy(3)->GetP2PHandle(0), 3 * 8, &m);
    EXPECT_FALSE(platform::media::SoundPlaying());
    // Stops any sound that is left and removes the backend variable, so later tests use the
    // default backend.
    platform::media::StopSound();
    unsetenv("QUILLON_AUDIO_BACKEND");
}

// Setting m_bStopThread as the destructor does makes OnRecvIOCtrl drop the message instead of
// queuing it, so nothing is added for a worker that is being joined.
TEST_F(ManagerTest, DestructionStopsTheWorkerAndLateMessagesAreNotQueued) {
    CVideoWndMgr& m = Make();
    m.m_bStopThread = 1;  // as the destructor's first step does
    const char rec[8] = {0, 0, 0, 0, 3, 0, 0, 0};
    // An 8-byte record-type reply on tag 0, slot 0's channel 0.
    CVideoWndMgr::OnRecvIOCtrl(io::GETRECORD_RESP, const_cast<char*>(rec), 8, nullptr, 0, &m);
    EXPECT_EQ(m.QueuedReplies(), 0u);
    mgr_.reset();  // joins the worker, releases 128 sessions
}

}  // namespace
