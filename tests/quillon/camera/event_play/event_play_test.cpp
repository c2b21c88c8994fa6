// The SD-card event dialog on a real slot, manager and reply worker,
// connected to simulated cameras over the real platform: the search request
// by time zone, the result pages, the playback controls against the
// camera's command log, the sink and the wave-out file, the watchdog, the
// refused starts, an offline camera, full screen, and a stress of random
// moments. The window clock runs faster (CWnd::SetTimerScale) for the
// notices' and the watchdog's waits.
#include "manager_fixture.h"
#include "fit_check.h"
#include "modal_full_screen.h"

#include "camera/DlgEventPlay.h"
#include "camera/remote_event_rows.h"
#include "core/clock.h"
#include "liveview/ioctrl_catalogue.h"
#include "liveview/video.h"
#include "platform/sys/string_table.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <map>

#include <cstdlib>
#include <random>

using namespace mgrtest;
using namespace platform::ui;
using quillon::test::WorldCamera;
namespace io = ioctrl;

namespace {

// Arguments for every camera started through Camera(): 160x120 pictures at 10 frames a second.
const std::vector<std::string> kSmallVideo = {"--size", "160x120", "--fps", "10"};

// A calendar day for the date pickers; the search widens it to whole local days.
struct Day {
    int year, month, day;
};

// Formats an STimeDay as "YYYY-MM-DD hh:mm:ss" with zero padding, the form the expected UTC and
// clip times are written in; 32 bytes hold the 19 characters even with a five-digit year.
std::string TimeText(const STimeDay& t) {
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return b;
}

// A sent play request as the camera logged it.
struct PlayCmd {
    uint32_t channel, command, param;
    std::string time;
};
// Decodes each logged play request of at least 24 bytes: channel, command and parameter as 32-bit
// values at offsets 0, 4 and 8, and the clip time at offset 12. Shorter payloads are skipped
// rather than read past their end.
std::vector<PlayCmd> PlayCommands(const WorldCamera& cam) {
    std::vector<PlayCmd> out;
    for (const auto& c : cam.commandsOfType(io::PLAYRECORD_REQ)) {
        if (c.payload.size() < 24) continue;
        const uint8_t* p = c.payload.data();
        out.push_back({io::GetU32(p), io::GetU32(p + 4), io::GetU32(p + 8), TimeText(io::GetTimeDay(p + 12))});
    }
    return out;
}
// Only the command field of each play request, in logged order; the tests expect 16 for a start, 0
// for both pause and resume, and 1 for a stop.
std::vector<uint32_t> CommandsSent(const WorldCamera& cam) {
    std::vector<uint32_t> out;
    for (const auto& c : PlayCommands(cam)) out.push_back(c.command);
    return out;
}

// Message boxes answered OK; every request is kept.
struct Boxes {
    // Each box is answered IDOK at once and its text appended to asked. Only boxes raised while
    // the object lives are recorded, so create it just before the step whose boxes a test
    // compares.
    Boxes()
        : scope([this](const MessageBoxRequest& r) {
              asked.push_back(r.text);
              return IDOK;
          }) {}
    QStringList asked;
    ScopedMessageBoxAnswerer scope;
};

// TZ is overwritten before the zone is reloaded, so every local-day conversion after the call uses
// the new zone.
void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    quillon::ReloadTimeZone();
}

// Each test holds at most one dialog in dlg_; opening another destroys the one before, and
// TearDown destroys whatever a failed assertion left open.
class EventPlayTest : public ManagerTest {
protected:
    // Every test starts in UI language 1033 with timers at 0.05 of their length, so a 30 s wait
    // lasts 1.5 s; tests needing other waits set their own scale.
    void SetUp() override {
        ManagerTest::SetUp();
        platform::StringTable::SetThreadUILanguage(1033);
        CWnd::SetTimerScale(0.05);
    }
    // The dialog is destroyed before the timer scale goes back to 1.0 and the zone is set to
    // Asia/Tokyo, so whatever runs next starts from those settings.
    void TearDown() override {
        dlg_.reset();
        CWnd::SetTimerScale(1.0);
        SetZone("Asia/Tokyo");
        ManagerTest::TearDown();
    }
    // A failed start is reported through EXPECT but still returns null, so every caller also
    // asserts on the result.
    WorldCamera* Camera(const std::map<std::string, std::string>& state) {
        WorldCamera* cam = world_->startCamera(state, kSmallVideo);
        EXPECT_NE(cam, nullptr);
        return cam;
    }
    // Slot 0 holds the camera "Front"; connected with live video unless told.
    CDevInfo& Slot(WorldCamera& cam, bool connect = true) {
        // The manager is made and slot 0 placed only on the first call; later calls reuse the same
        // slot for the new camera.
        if (!mgr_) {
            Make();
            Place(0);
        }
        CDevInfo& s = *mgr_->GetDevInfoBy(0);
        // Disconnecting first keeps an earlier camera's session from carrying over to the new uid
        // and credentials.
        s.DisconnectDev(0);
        s.SetDevInfo(QStringLiteral("Front"), QString::fromStdString(cam.uid), QString::fromStdString(cam.account),
                     QString::fromStdString(cam.password), -1);
        // ConnectDev must return 0, and the slot counts as ready only once it is both connected
        // and sending live video.
        if (connect) {
            EXPECT_EQ(s.ConnectDev(0, true), 0);
            EXPECT_TRUE(WaitFor([&] { return s.IsConnected() && s.IsStartVideo(); }));
        }
        return s;
    }
    // Assigning dlg_ destroys any dialog still held; the new one is told the manager and the
    // device name it looks up, and is created without a parent.
    CDlgEventPlay& Open(const QString& name = QStringLiteral("Front")) {
        dlg_ = std::make_unique<CDlgEventPlay>();
        dlg_->m_pMgr = mgr_.get();
        dlg_->m_csDevName = name;
        EXPECT_TRUE(dlg_->Create(nullptr));
        return *dlg_;
    }
    // The dialog's own Close handler runs before the window is destroyed, so closing behaves as a
    // user's click does, including stopping a playback. Does nothing when no dialog is open.
    void Close() {
        if (!dlg_) return;
        dlg_->OnBnClickedClose();
        dlg_->DestroyWindow();
        dlg_.reset();
    }
    // Both pickers get midnight of their day.
    static void SetDays(CDlgEventPlay& d, Day from, Day to) {
        d.DlgItem<CDateTimeCtrl>(CDlgEventPlay::IDC_DATE_FROM)->SetTime({from.year, from.month, from.day, 0, 0, 0});
        d.DlgItem<CDateTimeCtrl>(CDlgEventPlay::IDC_DATE_TO)->SetTime({to.year, to.month, to.day, 0, 0, 0});
    }
    // Each row as four texts: number, local date and time, event type, and the play mark, ">" for
    // a playable clip and empty otherwise.
    static std::vector<QStringList> Rows(CDlgEventPlay& d) {
        std::vector<QStringList> rows;
        auto* list = d.DlgItem<CListCtrl>(CDlgEventPlay::IDC_LIST);
        for (int i = 0; i < list->GetItemCount(); ++i)
            rows.push_back({list->GetItemText(i, 0), list->GetItemText(i, 1), list->GetItemText(i, 2),
                            list->GetItemText(i, 3)});
        return rows;
    }
    // Index -1 clears the selection on every item first, so exactly one row ends up selected.
    static void Select(CDlgEventPlay& d, int row) {
        auto* list = d.DlgItem<CListCtrl>(CDlgEventPlay::IDC_LIST);
        list->SetItemState(-1, 0, LVIS_SELECTED);
        list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
    // The controls a user can use now: list, Play, Pause, Stop, Search, Close.
    static std::string Controls(CDlgEventPlay& d) {
        // One character per control, '1' when enabled; for example "110011" means Pause and Stop
        // are disabled.
        std::string out;
        for (int id : {int(CDlgEventPlay::IDC_LIST), int(CDlgEventPlay::IDC_BTN_PLAY), int(CDlgEventPlay::IDC_BTN_PAUSE),
                       int(CDlgEventPlay::IDC_BTN_STOP), int(CDlgEventPlay::IDC_BTN_SEARCH),
                       int(CDlgEventPlay::IDC_BTN_CLOSE)})
            out += d.IsDlgItemEnabled(id) ? '1' : '0';
        return out;
    }
    // Idle with rows: list, Play, Search and Close usable. Playing: Pause and Stop only. Paused:
    // Play and Stop. A search with no rows gives "000011", and just after Stop all six read
    // "000000" until the next tick.
    static constexpr const char* kIdle = "110011";
    static constexpr const char* kPlaying = "001100";
    static constexpr const char* kPaused = "010100";

    // Changes the camera's state through its test control.
    static void SetState(CDevInfo& s, const std::string& lines) {
        // The lines are key=value settings, each ending in a newline, sent as raw bytes; a
        // negative result fails the test but returns only from SetState.
        ASSERT_GE(s.SendIOCtrl(0xFF31, reinterpret_cast<const uint8_t*>(lines.data()), static_cast<int>(lines.size())),
                  0);
    }
    // Frame total of the live session on channel 0, left at 0 if the query writes nothing; it
    // proves live video keeps flowing after a playback.
    static int32_t LiveFrames(CDevInfo& s) {
        int32_t n = 0;
        apiGetObjInfo(s.GetP2PHandle(0), HB_INFO_TOTAL_FRAMES, &n);
        return n;
    }
    static int32_t PlaybackSid(CDevInfo& s) {
        // Starting at -2 keeps a query that writes nothing from passing as the -1 expected once
        // the playback channel is gone.
        int32_t sid = -2;
        apiGetObjInfo(s.GetEventPlayHandle(), HB_INFO_SESSION_ID, &sid);
        return sid;
    }
    // Size of the wave-out file named by QUILLON_EVENT_PLAY_PCM; growth shows the clip's sound
    // reached the sink.
    static qint64 PlayedBytes() { return QFileInfo(QString::fromLocal8Bit(std::getenv("QUILLON_EVENT_PLAY_PCM"))).size(); }

    std::unique_ptr<CDlgEventPlay> dlg_;
};

// ------------------------------------------------------------------ search

struct ZoneCase {
    const char* zone;
    Day from, to;
    // The range the request must carry, from the first to the last second of the local days, as
    // UTC text.
    const char* startUtc;
    const char* endUtc;
    std::vector<const char*> shown;  // the rows' local times, in order
};

TEST_F(EventPlayTest, TheSearchAsksForWholeLocalDaysInUtcAndShowsLocalTimes) {
    // A second inside and outside each end of every case's range (UTC).
    const char* const events[] = {
        "2018-11-04 02:59:59", "2018-11-04 03:00:00", "2018-11-05 01:59:59", "2018-11-05 02:00:00",
        "2024-02-29 14:59:59", "2024-02-29 15:00:00", "2024-03-01 14:59:59", "2024-03-01 15:00:00",
        "2024-03-10 07:59:59", "2024-03-10 08:00:00", "2024-03-11 06:59:59", "2024-03-11 07:00:00",
        "2024-10-26 21:59:59", "2024-10-26 22:00:00", "2024-10-27 00:30:00", "2024-10-27 01:30:00",
        "2024-10-27 22:59:59", "2024-10-27 23:00:00", "2024-12-30 14:59:59", "2024-12-30 15:00:00",
        "2024-12-31 15:00:00", "2025-01-01 14:59:59", "2025-01-01 15:00:00"};
    std::map<std::string, std::string> state;
    // Events are stored as event.1 to event.23, each with type 1.
    for (size_t i = 0; i < std::size(events); ++i) state["event." + std::to_string(i + 1)] = std::string(events[i]) + ",1";
    WorldCamera* cam = Camera(state);
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Slot(*cam);

    // Tokyo is UTC+9, so local 2024-03-01 00:00 is 2024-02-29 15:00 UTC. Los Angeles: midnight PST
    // (UTC-8) is 08:00 UTC, and 23:59:59 PDT (UTC-7) is 06:59:59 UTC the next day. Berlin:
    // midnight CEST is 22:00 UTC the day before, and the 00:30 and 01:30 UTC events both read
    // 02:30 local. Sao Paulo moves from UTC-3 to UTC-2, so 03:00 UTC is the day's first second.
    const ZoneCase cases[] = {
        {"Asia/Tokyo", {2024, 3, 1}, {2024, 3, 1}, "2024-02-29 15:00:00", "2024-03-01 14:59:59",
         {"2024/03/01 00:00:00", "2024/03/01 23:59:59"}},
        // 23 hours: the clocks go forward at 02:00.
        {"America/Los_Angeles", {2024, 3, 10}, {2024, 3, 10}, "2024-03-10 08:00:00", "2024-03-11 06:59:59",
         {"2024/03/10 00:00:00", "2024/03/10 23:59:59"}},
        // 25 hours: 02:30 comes twice.
        {"Europe/Berlin", {2024, 10, 27}, {2024, 10, 27}, "2024-10-26 22:00:00", "2024-10-27 22:59:59",
         {"2024/10/27 00:00:00", "2024/10/27 02:30:00", "2024/10/27 02:30:00", "2024/10/27 23:59:59"}},
        // Summer time begins at midnight: the day begins at 01:00.
        {"America/Sao_Paulo", {2018, 11, 4}, {2018, 11, 4}, "2018-11-04 03:00:00", "2018-11-05 01:59:59",
         {"2018/11/04 01:00:00", "2018/11/04 23:59:59"}},
        {"Asia/Tokyo", {2024, 12, 31}, {2025, 1, 1}, "2024-12-30 15:00:00", "2025-01-01 14:59:59",
         {"2024/12/31 00:00:00", "2025/01/01 00:00:00", "2025/01/01 23:59:59"}},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.startUtc);
        SetZone(c.zone);
        CDlgEventPlay& d = Open();
        SetDays(d, c.from, c.to);
        // Counting before and after proves this click sends exactly one list request, though
        // earlier cases logged theirs too.
        const size_t before = cam->commandsOfType(io::LISTEVENT_REQ).size();
        d.OnBnClickedOk();
        const auto requests = cam->commandsOfType(io::LISTEVENT_REQ);
        ASSERT_EQ(requests.size(), before + 1);
        const auto& req = requests.back().payload;
        // The request is 24 bytes: a 32-bit 0, the UTC start at offset 4, the UTC end at offset
        // 12, and byte 20; the messages call byte 8 the start's weekday and byte 20 the type
        // filter, and both must be 0.
        ASSERT_EQ(req.size(), 24u);
        EXPECT_EQ(io::GetU32(req.data()), 0u);
        EXPECT_EQ(TimeText(io::GetTimeDay(req.data() + 4)), c.startUtc);
        EXPECT_EQ(TimeText(io::GetTimeDay(req.data() + 12)), c.endUtc);
        EXPECT_EQ(req[4 + 4], 0) << "weekday";
        EXPECT_EQ(req[20], 0) << "all types";
        std::vector<std::string> shown;
        // Only events inside the range may appear, in local time; the Berlin day therefore shows
        // local 02:30 twice.
        for (const auto& r : Rows(d)) shown.push_back(r[1].toStdString());
        EXPECT_EQ(shown, std::vector<std::string>(c.shown.begin(), c.shown.end()));
        EXPECT_EQ(Controls(d), kIdle);
        Close();
    }
    EXPECT_TRUE(s.IsConnected()) << "a camera with live video stays connected";
}

TEST_F(EventPlayTest, RangesKeepToBeforeFromAndOnlyTimesWithALocalDateCanBePlayed) {
    SetZone("UTC");
    // The days are kept as given: a from day after the to day still yields start from the first
    // and end from the second, unswapped. A day that does not exist, such as February 30, yields
    // no range.
    auto r = remote_events::SearchRangeOfDays({2024, 5, 2}, {2024, 5, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(TimeText(r->startUtc), "2024-05-02 00:00:00");
    EXPECT_EQ(TimeText(r->endUtc), "2024-05-01 23:59:59");
    EXPECT_FALSE(remote_events::SearchRangeOfDays({2024, 2, 30}, {2024, 3, 1}));

    struct TimeCase {
        STimeDay t;
        const char* shown;
    };
    // Every case but the first lacks a valid local date: February 29 in a non-leap year, a year
    // before 1900, hour 24, and year 10000.
    const TimeCase times[] = {
        {{2024, 2, 29, 0, 23, 59, 59}, "2024/02/29 23:59:59"},
        {{2023, 2, 29, 0, 0, 0, 0}, ""},
        {{1899, 12, 31, 0, 0, 0, 0}, ""},
        {{2024, 1, 1, 0, 24, 0, 0}, ""},
        {{10000, 1, 1, 0, 0, 0, 0}, ""},  // a calendar time, but no local date
    };
    for (const TimeCase& c : times) {
        SCOPED_TRACE(TimeText(c.t));
        // The row number is the given 7 as text whatever the time; the play mark must be empty
        // exactly when the date text is.
        const remote_events::Row row = remote_events::RowOf({7, 0, {c.t, 1, 0}});
        EXPECT_EQ(row.number, QStringLiteral("7"));
        EXPECT_EQ(row.dateTime.toStdString(), c.shown);
        EXPECT_EQ(row.playMark.isEmpty(), *c.shown == 0);
    }
}

struct PageCase {
    const char* name;
    std::map<std::string, std::string> state;
    Day from, to;
    // Receives the list rows after one search of the case's camera over its days.
    std::function<void(const std::vector<QStringList>&)> check;
};

// Returns more plus n type-1 events on 2024-03-01, one a minute from 01:00:00. Event i+1 falls at
// hour 1 + i/60, minute i%60, so 200 events run to 04:19:00, and an event key given in more is
// overwritten.
std::map<std::string, std::string> Events(int n, const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> s = more;
    for (int i = 0; i < n; ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "2024-03-01 %02d:%02d:00,1", 1 + i / 60, i % 60);
        s["event." + std::to_string(i + 1)] = b;
    }
    return s;
}

TEST_F(EventPlayTest, ThePagesOfTheReplyFillTheListInOrder) {
    const Day day{2024, 3, 1};
    // Builds a check for n rows numbered 1 to n, each Motion Detect and playable, with strictly
    // rising date texts; string comparison orders them because the texts are zero-padded.
    auto numbered = [](size_t n) {
        return [n](const std::vector<QStringList>& rows) {
            ASSERT_EQ(rows.size(), n);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(rows[i][0], QString::number(i + 1));
                EXPECT_EQ(rows[i][2], QStringLiteral("Motion Detect"));
                EXPECT_EQ(rows[i][3], QStringLiteral(">"));
                if (i > 0) {
                    EXPECT_LT(rows[i - 1][1], rows[i][1]);
                }
            }
        };
    };
    // However the camera splits its reply into pages, or whatever count a page claims, each case
    // must list every event once and in order.
    const PageCase cases[] = {
        {"200 in pages of 84", Events(200), day, day, numbered(200)},
        {"3 in pages of 2", Events(3, {{"event_page_size", "2"}}), day, day, numbered(3)},
        {"a count that claims more than the page holds", Events(3, {{"event_page_size", "2"}, {"event_count_extra", "5"}}),
         day, day, numbered(3)},
        {"types and an unplayable event",
         {{"event.1", "2024-03-01 01:00:00,0"}, {"event.2", "2024-03-01 01:00:01,2"}, {"event.3", "2024-03-01 01:00:02,3"},
          {"event.4", "2024-03-01 01:00:03,4"}, {"event.5", "2024-03-01 01:00:04,5"}, {"event.6", "2024-03-01 01:00:05,6"},
          {"event.7", "2024-03-01 01:00:06,16"}, {"event.8", "2024-03-01 01:00:07,17"},
          {"event.9", "2024-03-01 01:00:08,9"}, {"event.10", "2024-03-01 01:00:09,1,2"}},
         day, day,
         [](const std::vector<QStringList>& rows) {
             // Types 0, 2, 3, 4, 5, 6, 16, 17, 9 and 1 must show these texts in row order, with
             // type 9 shown as Unknown.
             const char* texts[] = {"ALL",          "Video Lost Alarm",        "IO Alarm",
                                    "Motion Detect End", "Video Resume",        "IO Alarm End",
                                    "System Exception Reboot", "SDCard Record Exception", "Unknown", "Motion Detect"};
             ASSERT_EQ(rows.size(), std::size(texts));
             for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][2].toStdString(), texts[i]);
             EXPECT_EQ(rows[0][3], QStringLiteral(">"));
             EXPECT_EQ(rows[9][3], QString()) << "status 2: nothing recorded";
             EXPECT_EQ(rows[9][1], QStringLiteral("2024/03/01 10:00:09")) << "but it has its date";
         }},
        // Month 13 sorts after December at the camera.
        {"a month 13", {{"event.1", "2024-13-01 00:00:00,1"}, {"event.2", "2024-12-31 00:00:00,1"}}, {2024, 12, 31},
         {2025, 1, 1},
         [](const std::vector<QStringList>& rows) {
             // The month-13 event still becomes a row, first as the camera sorted it, but with
             // neither date nor play mark.
             ASSERT_EQ(rows.size(), 2u);
             EXPECT_EQ(rows[0][1], QString()) << "no date";
             EXPECT_EQ(rows[0][3], QString()) << "cannot be played";
             EXPECT_EQ(rows[1][1], QStringLiteral("2024/12/31 09:00:00"));
             EXPECT_EQ(rows[1][3], QStringLiteral(">"));
         }},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorldCamera* cam = Camera(c.state);
        ASSERT_NE(cam, nullptr);
        Slot(*cam);
        CDlgEventPlay& d = Open();
        SetDays(d, c.from, c.to);
        d.OnBnClickedOk();
        c.check(Rows(d));
        EXPECT_EQ(Controls(d), kIdle);
        Close();
    }
}

TEST_F(EventPlayTest, ASearchWithoutEventsIsEmptyOneWithoutItsLastPageShowsWhatCameAndSaysSo) {
    const QString incomplete = QStringLiteral(
        "The search did not complete: the camera stopped answering. The events received until then are shown.");
    struct Case {
        const char* what;
        std::map<std::string, std::string> state;
        size_t rows;
        QStringList boxes;
        const char* controls;
    };
    // With no rows, the list and Play stay disabled. A list that never ends still shows the pages
    // that came and warns exactly once.
    const Case cases[] = {
        {"no events", Events(0), 0, {}, "000011"},
        {"no end flag", Events(3, {{"event_no_end", "1"}}), 3, {incomplete}, kIdle},
        {"no end flag and no page", Events(0, {{"event_no_end", "1"}}), 0, {incomplete}, "000011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldCamera* cam = Camera(c.state);
        ASSERT_NE(cam, nullptr);
        Slot(*cam);
        CDlgEventPlay& d = Open();
        SetDays(d, {2024, 3, 1}, {2024, 3, 1});
        // Created after Open, just before the click, so only the search's boxes are recorded.
        Boxes boxes;
        QElapsedTimer t;
        t.start();
        d.OnBnClickedOk();
        // The searching notice waits its 30 s (1.5 s on this clock) only when
        // the list never ends.
        if (c.boxes.isEmpty()) EXPECT_LT(t.elapsed(), 1200);
        else EXPECT_GE(t.elapsed(), 1200);
        EXPECT_EQ(Rows(d).size(), c.rows);
        EXPECT_EQ(boxes.asked, c.boxes);
        EXPECT_EQ(Controls(d), c.controls);
        Close();
    }
}

TEST_F(EventPlayTest, AnOfflineCameraIsConnectedWithoutVideoAndDisconnectedOnClose) {
    CWnd::SetTimerScale(1.0);  // the connecting notice's 8 s as they are
    WorldCamera* cam = Camera(Events(2));
    ASSERT_NE(cam, nullptr);
    // Left disconnected, so the search itself must connect the slot, and it does so without
    // starting live video.
    CDevInfo& s = Slot(*cam, false);
    ASSERT_TRUE(s.IsDisconnected());
    CDlgEventPlay& d = Open();
    SetDays(d, {2024, 3, 1}, {2024, 3, 1});
    QElapsedTimer t;
    t.start();
    d.OnBnClickedOk();
    EXPECT_LT(t.elapsed(), 7000) << "the notice closes once the camera is connected";
    EXPECT_TRUE(s.IsConnected());
    EXPECT_FALSE(s.IsStartVideo());
    EXPECT_EQ(Rows(d).size(), 2u);
    Close();
    EXPECT_TRUE(s.IsDisconnected()) << "closing disconnects what the search connected";

    // A camera that cannot be reached: the notice runs out, the slot is
    // disconnected again and the user is told.
    CWnd::SetTimerScale(0.25);
    // A uid no simulated camera answers; at scale 0.25 the notice's 8 s wait lasts 2 s.
    s.SetDevInfo(QStringLiteral("Front"), QStringLiteral("QLCAM-NOBODY-HOME"), QStringLiteral("admin"),
                 QStringLiteral("pw"), -1);
    Boxes boxes;
    CDlgEventPlay& d2 = Open();
    d2.OnBnClickedOk();
    EXPECT_EQ(boxes.asked, QStringList{QStringLiteral("Connect failed, please try again!")});
    // The slot goes back to disconnected only after the box, so the test waits for it rather than
    // checking at once.
    EXPECT_TRUE(WaitFor([&] { return s.IsDisconnected(); }));
    EXPECT_TRUE(Rows(d2).empty());
    Close();

    // An unknown name finds no slot: nothing is connected or asked.
    CDlgEventPlay& d3 = Open(QStringLiteral("front"));
    d3.OnBnClickedOk();
    EXPECT_TRUE(boxes.asked.size() == 1);
    EXPECT_TRUE(s.IsDisconnected());
    Close();
}

// ---------------------------------------------------------------- playback

TEST_F(EventPlayTest, PlayPauseResumeStopAndTheDoubleClickDriveTheCameraAndTheSink) {
    // At scale 0.5 the waits are halved. clip_seconds 60 keeps the clip running through the test,
    // and event.2's third field 2 makes its row unplayable.
    CWnd::SetTimerScale(0.5);
    WorldCamera* cam = Camera({{"event.1", "2024-03-01 03:04:05,1"}, {"event.2", "2024-03-01 04:00:00,1,2"},
                               {"play_channel", "3"}, {"clip_seconds", "60"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Slot(*cam);
    // Kept to prove that playback runs on the live session and leaves it intact.
    const int liveSid = s.GetSID();
    CDlgEventPlay& d = Open();
    SetDays(d, {2024, 3, 1}, {2024, 3, 1});
    d.OnBnClickedOk();
    ASSERT_EQ(Rows(d).size(), 2u);

    // Nothing to play: no row, then the unplayable row.
    d.OnBnClickedBtnPlay();
    Select(d, 1);
    d.OnBnClickedBtnPlay();
    d.OnBnClickedBtnPause();
    EXPECT_EQ(Controls(d), kIdle);
    // None of these attempts may arm the watchdog timer.
    EXPECT_FALSE(d.HasTimer(CDlgEventPlay::kTimerWatchdog));

    Select(d, 0);
    const qint64 playedBefore = PlayedBytes();
    d.OnBnClickedBtnPlay();
    EXPECT_EQ(Controls(d), kPlaying);
    ASSERT_TRUE(WaitFor([&] { return !PlayCommands(*cam).empty(); }));
    // The start request names channel 0 with command 16, parameter 0 and the selected row's time.
    const PlayCmd start = PlayCommands(*cam)[0];
    EXPECT_EQ(start.channel, 0u);
    EXPECT_EQ(start.command, 16u);
    EXPECT_EQ(start.param, 0u);
    EXPECT_EQ(start.time, "2024-03-01 03:04:05");

    // The clip's channel starts on the live session: its pictures reach the
    // surface and its sound the wave-out.
    ASSERT_TRUE(WaitFor([&] { return d.FramesShown() > 20 && !d.Video()->GetShownFrame().image.isNull(); }));
    EXPECT_EQ(s.m_nPlayState.load(), 1);
    // Play state 1 means playing; the tests expect 2 when paused and 0 once a clip ends.
    EXPECT_EQ(PlaybackSid(s), liveSid) << "no second platform session";
    ASSERT_TRUE(WaitFor([&] { return PlayedBytes() > playedBefore; }));
    // Each of these three command types must have been sent at least once on the clip's channel 3;
    // only the channel is checked.
    for (uint32_t type : {0x32Au, 0x1FFu, 0x300u}) {
        bool onClipChannel = false;
        for (const auto& c : cam->commandsOfType(type)) onClipChannel |= c.channel == 3;
        EXPECT_TRUE(onClipChannel) << std::hex << type;
    }
    // The camera logs exactly one start for this clip.
    EXPECT_EQ(cam->process.logLines("clip 3 2024-03-01 03:04:05").size(), 1u);

    // Pause: command 0, no frames, the watchdog does not end it.
    d.OnBnClickedBtnPause();
    EXPECT_EQ(Controls(d), kPaused);
    ASSERT_TRUE(WaitFor([&] { return CommandsSent(*cam).size() == 2; }));
    EXPECT_EQ(CommandsSent(*cam)[1], 0u);
    (void)WaitFor([] { return false; }, 600);  // frames under way arrive
    // frozen is read only after frames already under way have landed; then neither the frame count
    // nor paused state 2 may change.
    const uint64_t frozen = d.FramesShown();
    (void)WaitFor([] { return false; }, 1500);  // three watchdog ticks
    EXPECT_EQ(d.FramesShown(), frozen);
    EXPECT_EQ(s.m_nPlayState.load(), 2);

    // Play resumes with command 0.
    d.OnBnClickedBtnPlay();
    EXPECT_EQ(Controls(d), kPlaying);
    ASSERT_TRUE(WaitFor([&] { return d.FramesShown() > frozen + 5; }));
    // Resume sends the same command 0 as pause, so the log reads start, pause, resume.
    EXPECT_EQ(CommandsSent(*cam), (std::vector<uint32_t>{16, 0, 0}));

    // Stop: command 1, the channel gone, live video goes on; the controls
    // come back on the next tick.
    d.OnBnClickedBtnStop();
    // Straight after Stop every control is off, the playback connection is disconnected, and its
    // handle reports session -1; the stop command reaches the camera slightly later.
    EXPECT_EQ(Controls(d), "000000");
    EXPECT_EQ(s.m_nPlayConnState.load(), DEVSTATE_DISCONNECTED);
    EXPECT_EQ(PlaybackSid(s), -1);
    ASSERT_TRUE(WaitFor([&] { return CommandsSent(*cam).size() == 4; }));
    EXPECT_EQ(CommandsSent(*cam)[3], 1u);
    ASSERT_TRUE(WaitFor([&] { return Controls(d) == kIdle; }));
    // The dialog's frame count must freeze while the live count grows by more than 5 and the live
    // SID stays the same.
    const uint64_t stopped = d.FramesShown();
    const int32_t live = LiveFrames(s);
    ASSERT_TRUE(WaitFor([&] { return LiveFrames(s) > live + 5; }));
    EXPECT_EQ(d.FramesShown(), stopped);
    EXPECT_EQ(s.GetSID(), liveSid);

    // The double-click stops and plays again, on a channel of its own.
    d.OnCmdMsg(CDlgEventPlay::IDC_LIST, NM_DBLCLK, NotifyInfo(0));
    EXPECT_EQ(Controls(d), kPlaying);
    ASSERT_TRUE(WaitFor([&] { return d.FramesShown() > stopped + 5; }));
    EXPECT_EQ(CommandsSent(*cam), (std::vector<uint32_t>{16, 0, 0, 1, 16}));
    EXPECT_EQ(cam->process.logLines("clip 3 2024-03-01 03:04:05").size(), 2u);

    // Closing while playing stops the playback; the live camera stays.
    Close();
    // Closing mid-play sends a stop as the sixth command.
    ASSERT_TRUE(WaitFor([&] { return CommandsSent(*cam).size() == 6; }));
    EXPECT_EQ(CommandsSent(*cam)[5], 1u);
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(s.GetSID(), liveSid);
    EXPECT_EQ(PlaybackSid(s), -1);
}

struct EndCase {
    const char* name;
    std::map<std::string, std::string> knobs;
    const char* logLine;  // what the camera did
};

TEST_F(EventPlayTest, AClipThatEndsStallsOrLosesItsChannelEndsIdle) {
    // clip_seconds 1 makes the clip short. Whichever way it ends, the dialog must send exactly
    // start then stop, return to idle without a box, reset play state to 0, and drop the watchdog,
    // while the live connection stays.
    CWnd::SetTimerScale(0.5);
    const EndCase cases[] = {
        {"end", {}, "clip end"},
        {"stall", {{"clip_stall", "1"}}, "clip 3"},
        {"dropped channel", {{"clip_drop", "1"}}, "clip dropped"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's knob goes in first; the event and clip settings are the same for all three.
        std::map<std::string, std::string> state = c.knobs;
        state["event.1"] = "2024-03-01 03:04:05,1";
        state["play_channel"] = "3";
        state["clip_seconds"] = "1";
        WorldCamera* cam = Camera(state);
        ASSERT_NE(cam, nullptr);
        CDevInfo& s = Slot(*cam);
        Boxes boxes;
        CDlgEventPlay& d = Open();
        SetDays(d, {2024, 3, 1}, {2024, 3, 1});
        d.OnBnClickedOk();
        Select(d, 0);
        d.OnBnClickedBtnPlay();
        ASSERT_TRUE(WaitFor([&] { return d.FramesShown() > 0; }));
        ASSERT_TRUE(WaitFor([&] { return Controls(d) == kIdle; }));
        EXPECT_EQ(CommandsSent(*cam), (std::vector<uint32_t>{16, 1}));
        // The camera's log shows which of the three endings actually happened.
        EXPECT_FALSE(cam->process.logLines(c.logLine).empty());
        EXPECT_EQ(s.m_nPlayState.load(), 0);
        EXPECT_FALSE(d.HasTimer(CDlgEventPlay::kTimerWatchdog));
        EXPECT_TRUE(boxes.asked.isEmpty());
        EXPECT_TRUE(s.IsConnected());
        Close();
    }
}

TEST_F(EventPlayTest, EachRefusedOrUnansweredStartEndsIdleAndTellsTheUser) {
    // At 0.1, the 10 s wait for an unanswered start lasts 1 s.
    CWnd::SetTimerScale(0.1);
    const std::map<std::string, std::string> cases[] = {
        {{"play_channel", "0"}}, {{"play_channel", "-1"}}, {{"play_channel", "200"}},
        {{"fault.0x31B", "silent"}},  // no answer at all: 10 s
        {{"event.1", "2024-03-01 03:04:06,1"}},  // the camera finds no such event
    };
    for (const auto& knobs : cases) {
        SCOPED_TRACE(knobs.begin()->first + "=" + knobs.begin()->second);
        std::map<std::string, std::string> state = knobs;
        // emplace leaves a case's own event.1 in place, so in the last case the camera holds
        // 03:04:06 and the list shows that time.
        state.emplace("event.1", "2024-03-01 03:04:05,1");
        WorldCamera* cam = Camera(state);
        ASSERT_NE(cam, nullptr);
        CDevInfo& s = Slot(*cam);
        CDlgEventPlay& d = Open();
        SetDays(d, {2024, 3, 1}, {2024, 3, 1});
        d.OnBnClickedOk();
        ASSERT_EQ(Rows(d).size(), 1u);
        // The camera is told of another event than the one it keeps.
        if (knobs.count("event.1")) SetState(s, "event.1=2024-03-01 03:04:07,1\n");
        // Created after the search, so only the failed start's box is compared.
        Boxes boxes;
        Select(d, 0);
        d.OnBnClickedBtnPlay();
        ASSERT_TRUE(WaitFor([&] { return !boxes.asked.isEmpty(); }));
        EXPECT_EQ(boxes.asked, QStringList{QStringLiteral("Connect failed, please try again!")});
        EXPECT_EQ(Controls(d), kIdle);
        // A failed start leaves nothing behind: no pending start, no playback connection, play
        // channel 0, and no frames shown.
        EXPECT_FALSE(s.m_bPlayStartPending.load());
        EXPECT_EQ(s.m_nPlayConnState.load(), DEVSTATE_DISCONNECTED);
        EXPECT_EQ(s.m_byPlayChannel.load(), 0);
        EXPECT_EQ(d.FramesShown(), 0u);
        Close();
    }
}

// ----------------------------------------------------------- full screen

TEST_F(EventPlayTest, FullScreenInPlaceInTheModalDialogAndTheMainWindowTakesInputAfterIt) {
    WorldCamera* cam = Camera(Events(1));
    ASSERT_NE(cam, nullptr);
    Slot(*cam);
    modal_full_screen::MainWindow main;
    main.show();
    // A dialog on the stack with the main window as its parent; its fields are set before DoModal
    // creates it.
    CDlgEventPlay d(&main);
    d.m_pMgr = mgr_.get();
    d.m_csDevName = QStringLiteral("Front");
    // True when every listed control is visible; hidden requires every listed control to be
    // invisible.
    auto shown = [&](std::initializer_list<int> ids) {
        for (int id : ids)
            if (!d.IsDlgItemVisible(id)) return false;
        return true;
    };
    auto hidden = [&](std::initializer_list<int> ids) {
        for (int id : ids)
            if (d.IsDlgItemVisible(id)) return false;
        return true;
    };
    const auto playButtons = {int(CDlgEventPlay::IDC_BTN_PLAY), int(CDlgEventPlay::IDC_BTN_PAUSE),
                              int(CDlgEventPlay::IDC_BTN_STOP)};
    const auto windowedOnly = {int(CDlgEventPlay::IDC_LIST), int(CDlgEventPlay::IDC_BTN_CLOSE),
                               int(CDlgEventPlay::IDC_BTN_SEARCH), int(CDlgEventPlay::IDC_DATE_FROM),
                               int(CDlgEventPlay::IDC_DATE_TO), int(CDlgEventPlay::IDC_STATIC_DEVNAME)};
    // Run gets the full-screen flag, the picture's rectangle, and checks for the full-screen
    // layout (picture and play buttons only) and the windowed layout (everything shown).
    modal_full_screen::Player p{
        [&] { return d.IsFullScreen(); },
        [&] { return d.VideoRect(); },
        [&] { return d.IsPictureVisible() && shown(playButtons) && hidden(windowedOnly); },
        [&] { return d.IsPictureVisible() && shown(playButtons) && shown(windowedOnly); },
    };
    // The modal loop must end with IDCANCEL.
    EXPECT_EQ(modal_full_screen::Run(main, &d, p, [&] { return d.DoModal(); }), IDCANCEL);
}

// Every search lays the dialog out as it opened, control by control.
TEST_F(EventPlayTest, SearchesLeaveTheLayoutAsItOpened) {
    WorldCamera* cam = Camera(Events(3));
    ASSERT_NE(cam, nullptr);
    Slot(*cam);
    CDlgEventPlay& d = Open();
    // Dialog items by id, numeric where the dialog names no constant; 1134 is read below as the
    // result group's frame.
    const int ids[] = {1130,
                       1203,
                       CDlgEventPlay::IDC_STATIC_DEVNAME,
                       CDlgEventPlay::IDC_BTN_SEARCH,
                       1138,
                       CDlgEventPlay::IDC_DATE_FROM,
                       1140,
                       CDlgEventPlay::IDC_DATE_TO,
                       1134,
                       CDlgEventPlay::IDC_LIST,
                       CDlgEventPlay::IDC_BTN_PLAY,
                       CDlgEventPlay::IDC_BTN_PAUSE,
                       CDlgEventPlay::IDC_BTN_STOP,
                       CDlgEventPlay::IDC_BTN_CLOSE};
    // A missing control maps to an empty QRect and key -1 holds the video rectangle, so one map
    // comparison covers every geometry.
    auto layout = [&] {
        std::map<int, QRect> out;
        for (int id : ids) out[id] = d.GetDlgItem(id) ? d.GetDlgItem(id)->geometry() : QRect();
        out[-1] = d.VideoRect();
        return out;
    };
    const std::map<int, QRect> opened = layout();
    // The list fills its group down to 20 px above the client's bottom.
    EXPECT_EQ(opened.at(CDlgEventPlay::IDC_LIST).bottom() + 1, d.height() - 20);
    SetDays(d, {2024, 3, 1}, {2024, 3, 1});
    for (int search = 1; search <= 3; ++search) {
        d.OnBnClickedOk();
        ASSERT_EQ(Rows(d).size(), 3u);
        const std::map<int, QRect> now = layout();
        for (const auto& [id, r] : opened)
            EXPECT_EQ(now.at(id), r) << "control " << id << " after search " << search;
    }
    // The grab is saved under the build's artifacts folder for a look by eye; a failed save fails
    // the test.
    const QImage shot = d.grab().toImage();
    const QString folder = QStringLiteral(QUILLON_BINARY_DIR "/artifacts");
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/event_play_after_three_searches.png")));
    // No empty band below the result group: its frame runs to 10 px above
    // the bottom, and the Close button sits in the bottom right corner.
    const QRect group = opened.at(1134);
    EXPECT_EQ(group.bottom() + 1, d.height() - 10);
    // Close's top-left must lie 100 px from the right edge and 40 px from the bottom.
    EXPECT_EQ(opened.at(CDlgEventPlay::IDC_BTN_CLOSE).topLeft(), QPoint(d.width() - 100, d.height() - 40));
    Close();
}

// ------------------------------------------------------------------ stress

TEST_F(EventPlayTest, RandomMomentsWithLateAnswersNeverReachAClosedDialogOrTheLiveSession) {
    // A fast clock: the watchdog's silence is 50 ms, so playbacks also end
    // by themselves at random moments.
    CWnd::SetTimerScale(0.05);
    // Pages and start answers come late, so some arrive after a close.
    WorldCamera* cam = Camera(Events(5, {{"play_channel", "3"}, {"clip_seconds", "2"}, {"fault.0x319", "delay:150"},
                                         {"fault.0x31B", "delay:250"}}));
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Slot(*cam);
    const int liveSid = s.GetSID();
    // A fixed seed makes the 30 rounds the same on every run, so a failing round repeats under its
    // trace.
    std::mt19937 rng(20261216);
    // Waits a uniform random 0 to maxMs milliseconds through WaitFor with a condition that never
    // holds.
    auto pause = [&](int maxMs) {
        const int ms = std::uniform_int_distribution<int>(0, maxMs)(rng);
        (void)WaitFor([] { return false; }, ms);
    };
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        CDlgEventPlay& d = Open();
        SetDays(d, {2024, 3, 1}, {2024, 3, 1});
        d.OnBnClickedOk();
        // Three rounds in four play a random row and may then pause or stop before the close; the
        // rest close straight after the search.
        if (!Rows(d).empty() && (rng() % 4) != 0) {
            Select(d, static_cast<int>(rng() % Rows(d).size()));
            d.OnBnClickedBtnPlay();
            pause(400);
            if (rng() % 2) {
                d.OnBnClickedBtnPause();
                pause(150);
            }
            if (rng() % 2) d.OnBnClickedBtnStop();
            pause(150);
        }
        Close();
        pause(50);
    }
    // The late answers have come and gone: nothing is connected for a
    // closed dialog, and the live camera never lost its session.
    (void)WaitFor([] { return false; }, 600);
    EXPECT_EQ(s.m_nPlayConnState.load(), DEVSTATE_DISCONNECTED);
    EXPECT_EQ(PlaybackSid(s), -1);
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(s.GetSID(), liveSid);
    // Live frames must still grow after all the rounds.
    const int32_t live = LiveFrames(s);
    EXPECT_TRUE(WaitFor([&] { return LiveFrames(s) > live + 5; }));
}

// -------------------------------------------------------------- screenshot

class EventPlayScreenshot : public EventPlayTest {};

TEST_F(EventPlayScreenshot, JapaneseRowsAndAPlayingClip) {
    CWnd::SetTimerScale(0.5);
    // Set before the dialog opens, so its texts and rows come out in this language.
    platform::StringTable::SetThreadUILanguage(1041);
    WorldCamera* cam = world_->startCamera({{"event.1", "2024-03-01 03:04:05,1"}, {"event.2", "2024-03-01 03:10:00,4"},
                                            {"event.3", "2024-03-01 05:00:00,2"}, {"event.4", "2024-03-01 06:30:00,1,2"},
                                            {"play_channel", "3"}, {"clip_seconds", "60"}},
                                           {"--size", "320x240", "--fps", "10", "--label", "SD CLIP"});
    ASSERT_NE(cam, nullptr);
    Slot(*cam);
    CDlgEventPlay& d = Open(QStringLiteral("Front"));
    d.show();
    SetDays(d, {2024, 3, 1}, {2024, 3, 1});
    d.OnBnClickedOk();
    ASSERT_EQ(Rows(d).size(), 4u);
    EXPECT_EQ(Rows(d)[0][2], QStringLiteral("動体検知"));
    Select(d, 0);
    d.OnBnClickedBtnPlay();
    ASSERT_TRUE(WaitFor([&] { return d.FramesShown() > 20 && !d.Video()->GetShownFrame().image.isNull(); }));
    (void)WaitFor([] { return false; }, 300);
    // fit_check must report nothing for the shown dialog while a clip frame is on the surface.
    EXPECT_EQ(fit_check::Report(&d).toStdString(), "");
    const QImage shot = d.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // QUILLON_SCREENSHOT names the file when set; otherwise it is event_play.png under the world's
    // root. The folder is made if it is missing.
    const char* target = std::getenv("QUILLON_SCREENSHOT");
    const QString path = target ? QString::fromLocal8Bit(target)
                                : QString::fromStdString(world_->root()) + QStringLiteral("/event_play.png");
    QFileInfo(path).dir().mkpath(QStringLiteral("."));
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
    Close();
}

}  // namespace
