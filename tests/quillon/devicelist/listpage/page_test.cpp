// The list page on registered rows whose cameras do not exist: the grid and
// buttons, clicks and keys, the vendor gate, the lock-out, add, move, the
// timers' decisions and the recording plan store. A connect that starts is
// seen as the slot leaving DISCONNECTED; crafted states stand for cameras
// that are connected or connecting.
#include "listpage_fixture.h"

#include "core/clock.h"
#include "core/ctrl_enable.h"
#include "core/output_folders.h"
#include "devicelist/modal_runner.h"
#include "devicelist/recording_plan.h"
#include "camera/DlgDevSchRec.h"
#include "devicelist/DlgDevInfo.h"
#include "widgets/ButtonPv.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

using namespace listpagetest;
using namespace platform::ui;

namespace {

const int kButtonIds[] = {CPanelLocalDev::IDC_BTN_ADD, CPanelLocalDev::IDC_BTN_DELETE, CPanelLocalDev::IDC_BTN_EDIT,
                          CPanelLocalDev::IDC_BTN_UP, CPanelLocalDev::IDC_BTN_DOWN};

class PageTest : public ListPageTest {
protected:
    // Rows 0 and 1 registered; row 0 selected.
    CPanelLocalDev& TwoRows() {
        AddFake(0, QStringLiteral("Front"));
        AddFake(1, QStringLiteral("Back"));
        return Make();
    }
    std::vector<bool> Enabled() {
        std::vector<bool> out;
        for (int id : kButtonIds) out.push_back(page_->Button(id)->isEnabled());
        return out;
    }
};

TEST_F(PageTest, FillShowsTheSlotsInTheirRowsWithHiddenColumnsAndTheButtons) {
    AddFake(0, QStringLiteral("Front"));
    AddFake(3, QStringLiteral("Garage"));
    CPanelLocalDev& page = Make();
    CGridCtrl* g = page.GetGrid();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetRowCount(), 16);
    EXPECT_EQ(g->GetColumnCount(), 4);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(g->GetItemText(r, 0), QString::number(r + 1));
    EXPECT_EQ(g->GetItemText(0, 1), "Front");
    EXPECT_EQ(g->GetItemText(3, 1), "Garage");
    EXPECT_EQ(g->GetItemText(3, 2), Slot(3).GetUID());
    EXPECT_EQ(page.RowDevice(3), &Slot(3));
    EXPECT_EQ(page.RowDevice(1), nullptr);
    EXPECT_TRUE(g->GetItemText(1, 2).isEmpty());

    // Widths from the panel's rectangle inset 5, 50, 5, 5.
    const int w = panel_->width() - 10;
    EXPECT_EQ(g->GetColumnWidth(0), w / 15);
    EXPECT_EQ(g->GetColumnWidth(1), w - w / 15 - 20);
    EXPECT_EQ(g->GetColumnWidth(2), 0);
    EXPECT_EQ(g->GetColumnWidth(3), 0);
    EXPECT_EQ(g->geometry(), QRect(5, 50, w, panel_->height() - 55));
    EXPECT_EQ(g->GetFocusCell(), (CCellID{0, 2}));
    EXPECT_EQ(g->GetSelectedCellRange(), (CCellRange{0, 0, 0, 3}));
    EXPECT_TRUE(g->GetTitleTips());
    EXPECT_EQ(g->GetGridLines(), GVL_VERT);

    // The page follows the panel's size; the widths stay.
    panel_->resize(500, 800);
    page.OnSize();
    EXPECT_EQ(g->geometry(), QRect(5, 50, 490, 745));
    EXPECT_EQ(g->GetColumnWidth(0), w / 15);

    // Registered row 0: edit and delete on after the fill. Each button has
    // its bitmaps and its tooltip (the Japanese table holds them).
    EXPECT_TRUE(page.Button(CPanelLocalDev::IDC_BTN_EDIT)->isEnabled());
    EXPECT_TRUE(page.Button(CPanelLocalDev::IDC_BTN_DELETE)->isEnabled());
    for (int id : kButtonIds) {
        CButtonPv* b = page.Button(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_TRUE(b->IsReady()) << id;
        EXPECT_FALSE(b->BitmapSize().isEmpty()) << id;
        EXPECT_EQ(b->ToolTipText(), CDialog::LoadStr(2013 + (id - CPanelLocalDev::IDC_BTN_ADD))) << id;
    }
    // The two timers run from the start.
    EXPECT_TRUE(page.HasTimer(CPanelLocalDev::kTimerPass));
    EXPECT_TRUE(page.HasTimer(CPanelLocalDev::kTimerReconnect));
}

TEST_F(PageTest, ButtonsFollowTheRowAndFreeRowsAreFoundFromTheTop) {
    CPanelLocalDev& page = TwoRows();
    struct Case {
        int row;
        std::vector<bool> enabled;  // add, delete, edit, up, down
    } cases[] = {
        {-1, {false, false, false, false, false}},
        {0, {false, true, true, true, true}},
        {1, {false, true, true, true, true}},
        {2, {true, false, false, true, true}},
        {15, {true, false, false, true, true}},
    };
    for (auto& c : cases) {
        page.UpdateTbtnStatus(c.row);
        EXPECT_EQ(Enabled(), c.enabled) << "row " << c.row;
    }
    EXPECT_EQ(page.GetEmptyRow(5), 5);
    EXPECT_EQ(page.GetEmptyRow(0), 2);
    EXPECT_EQ(page.GetEmptyRow(-1), -1);

    // A tile click's selection moves the grid and the buttons.
    page.SelectRowOfTile(7);
    EXPECT_EQ(page.GetGrid()->GetFocusCell(), (CCellID{7, 2}));
    EXPECT_EQ(page.GetGrid()->GetSelectedCellRange(), (CCellRange{7, 0, 7, 3}));
    EXPECT_EQ(Enabled(), (std::vector<bool>{true, false, false, true, true}));
}

TEST_F(PageTest, ClicksAndEnterSelectAsThePolicySays) {
    enum Action { kClick, kEnter };
    struct Case {
        const char* name;
        Action action;
        int row;          // 0 is the selected row
        int state;        // of that row's camera
        bool videoOn;
        bool selects;     // ConnectVideo ran (the panel's ResetStatus)
        bool connects;    // a connect started on that row
    } cases[] = {
        {"click selected, connected", kClick, 0, DEVSTATE_CONNECTED, true, false, false},
        {"click selected, connecting", kClick, 0, DEVSTATE_CONNECTING, false, false, false},
        {"click selected, disconnected", kClick, 0, DEVSTATE_DISCONNECTED, false, true, true},
        {"click other, disconnected", kClick, 1, DEVSTATE_DISCONNECTED, false, true, true},
        {"click other, connected", kClick, 1, DEVSTATE_CONNECTED, true, true, false},
        {"click free row", kClick, 5, DEVSTATE_DISCONNECTED, false, false, false},
        {"enter selected, disconnected", kEnter, 0, DEVSTATE_DISCONNECTED, false, false, false},
        {"enter other, disconnected", kEnter, 1, DEVSTATE_DISCONNECTED, false, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        world_->execCameraDb(QStringLiteral("delete from device_info"));
        TwoRows();
        CDevInfo& s = Slot(c.row);
        s.m_nState = c.state;
        s.m_bVideoOn = c.videoOn;
        if (c.action == kClick) {
            Click(c.row);
        } else {
            SetCurrentRow(c.row);
            Key(Qt::Key_Return);
        }
        EXPECT_EQ(panel_->resetStatus, c.selects ? 1 : 0);
        EXPECT_EQ(mgr_->m_nSelDevIndex.load(), c.selects ? c.row : 0);
        if (c.connects) {
            EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTING);
        } else {
            EXPECT_EQ(s.m_nState.load(), c.state);
        }
        if (c.selects) {
            EXPECT_TRUE(s.IsUserWantConnected());
            EXPECT_EQ(Tile(c.row).m_bFocused.load(), 1);
        }
        // No update server is configured: nothing to check against.
        EXPECT_FALSE(page_->HasTimer(CPanelLocalDev::kTimerFwCheck));
        s.m_bVideoOn = false;
        Destroy();
    }
}

TEST_F(PageTest, StillConnectingSelectionStartsVideoOnceConnected) {
    TwoRows();
    Slot(1).m_nState = DEVSTATE_CONNECTING;
    Slot(1).m_bStartVideoOnConn = false;
    Click(1);
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 1);
    EXPECT_TRUE(Slot(1).m_bStartVideoOnConn.load());
}

TEST_F(PageTest, TheVendorGateRefusesOtherVendorsAndKeepsTheLiveCamera) {
    struct Case {
        const char* word;  // configured; nullptr: the default
        const char* stored;
        bool passes;
        bool storeArmed;
    } cases[] = {
        {nullptr, "TOVRIK", true, false}, {nullptr, "tovrik", true, false}, {nullptr, "acme", false, false},
        {nullptr, "", true, true},        {"Zeta", "zETA", true, false},    {"Zeta", "tovrik", false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.word ? c.word : "(default)") + " / " + c.stored);
        world_->execCameraDb(QStringLiteral("delete from device_info"));
        SetVendorWord(c.word ? c.word : "");
        TwoRows();
        SetStoredVendor(Slot(1).GetUID(), QString::fromUtf8(c.stored));
        Slot(0).m_nState = DEVSTATE_CONNECTED;  // the live camera
        asked_.clear();
        Click(1);
        EXPECT_EQ(mgr_->m_nSelDevIndex.load(), c.passes ? 1 : 0);
        EXPECT_EQ(Slot(1).m_nState.load(), c.passes ? DEVSTATE_CONNECTING : DEVSTATE_DISCONNECTED);
        EXPECT_EQ(page_->HasTimer(CPanelLocalDev::kTimerVendor), c.storeArmed);
        if (!c.passes) {
            ASSERT_EQ(asked_.size(), 1u);
            EXPECT_EQ(asked_[0].text, CDialog::LoadStr(2018));
            EXPECT_EQ(asked_[0].caption, CDialog::LoadStr(105));
            EXPECT_EQ(asked_[0].type, MB_OK | MB_ICONERROR);
            EXPECT_EQ(Slot(0).m_nState.load(), DEVSTATE_CONNECTED);
            EXPECT_EQ(panel_->resetStatus, 0);
            EXPECT_FALSE(page_->HasTimer(CPanelLocalDev::kTimerFwCheck));
            // The box came after the database was closed.
            EXPECT_FALSE(g_SQLite3DB.isOpen());
        } else {
            EXPECT_TRUE(asked_.empty());
        }
        if (!c.passes) Slot(0).m_nState = DEVSTATE_DISCONNECTED;
        Destroy();
    }
}

TEST_F(PageTest, ASelectionArmsTheFirmwareCheckWhenAnUpdateServerIsConfigured) {
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "update server" : "none");
        SetConfigExtra(configured ? "[http]\nupdate_host=127.0.0.1\n" : "");
        world_->execCameraDb(QStringLiteral("delete from device_info"));
        TwoRows();
        Click(1);
        ASSERT_EQ(mgr_->m_nSelDevIndex.load(), 1);
        EXPECT_EQ(page_->HasTimer(CPanelLocalDev::kTimerFwCheck), configured);
        // The check's own timers are the page's: its tick reaches the check
        // (which waits for the camera's video and looks again later).
        if (configured) {
            page_->OnTimer(CPanelLocalDev::kTimerFwCheck);
            EXPECT_TRUE(page_->HasTimer(CPanelLocalDev::kTimerFwCheck));
        }
        Destroy();
    }
    SetConfigExtra("");
}

TEST_F(PageTest, ACameraWithoutRowPassesTheGateAndArmsNoStore) {
    Make();
    // A camera the command line named: in a slot, no device_info row.
    Slot(2).SetDevInfo(QStringLiteral("Cmd"), QStringLiteral("NOROWXXXXXXXXXXXXXXX"), QStringLiteral("admin"),
                       QStringLiteral("pw"), -1);
    page_->FillDevInfo();
    Click(2);
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 2);
    EXPECT_EQ(Slot(2).m_nState.load(), DEVSTATE_CONNECTING);
    EXPECT_FALSE(page_->HasTimer(CPanelLocalDev::kTimerVendor));
    EXPECT_TRUE(asked_.empty());
}

TEST_F(PageTest, RecordingTheLiveCameraLocksTheListUntilTheRequestEnds) {
    CPanelLocalDev& page = TwoRows();
    SetCurrentRow(1);
    Slot(0).m_bVideoOn = true;
    Slot(0).m_bManualRec = 1;
    panel_->RouteUpdate(page);
    EXPECT_FALSE(page.GetGrid()->isEnabled());
    EXPECT_EQ(Enabled(), (std::vector<bool>(5, false)));

    // Video alone, or a request without video, does not lock.
    Slot(0).m_bManualRec = 0;
    panel_->RouteUpdate(page);
    EXPECT_TRUE(page.GetGrid()->isEnabled());
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, true, true, true, true}));
    Slot(0).m_bVideoOn = false;
    Slot(0).m_bManualRec = 1;
    SetCurrentRow(4);
    panel_->RouteUpdate(page);
    EXPECT_TRUE(page.GetGrid()->isEnabled());
    EXPECT_EQ(Enabled(), (std::vector<bool>{true, false, false, true, true}));
    Slot(0).m_bManualRec = 0;
}

TEST_F(PageTest, AddGoesIntoTheCurrentOrFirstFreeRowOrShows153) {
    TwoRows();
    // Current row free: the camera goes there and is selected.
    SetCurrentRow(4);
    AnswerAddWith("ADDEDAAAAAAAAAAAAAAA", "pw", QStringLiteral("Four"));
    page_->OnTbtnAdd();
    EXPECT_EQ(page_->GetGrid()->GetItemText(4, 1), "Four");
    EXPECT_EQ(page_->RowDevice(4), &Slot(4));
    EXPECT_EQ(StoredOrder(QStringLiteral("ADDEDAAAAAAAAAAAAAAA")), 4);
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 4);
    EXPECT_EQ(Slot(4).m_nState.load(), DEVSTATE_CONNECTING);

    // Current row registered: the first free row from the top.
    SetCurrentRow(1);
    AnswerAddWith("ADDEDBBBBBBBBBBBBBBB", "pw", QStringLiteral("Two"));
    page_->OnTbtnAdd();
    EXPECT_EQ(page_->GetGrid()->GetItemText(2, 1), "Two");
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 2);

    // A cancelled dialog changes nothing.
    SetDevInfoDialogRunner([](DevInfoDialogRequest&) { return IDCANCEL; });
    SetCurrentRow(9);
    page_->OnTbtnAdd();
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 2);
    EXPECT_TRUE(page_->GetGrid()->GetItemText(9, 2).isEmpty());

    // All sixteen rows taken: box 153 and no dialog.
    for (int r = 0; r < 16; ++r)
        if (page_->GetGrid()->GetItemText(r, 2).isEmpty())
            page_->GetGrid()->SetItemText(r, 2, QStringLiteral("TAKEN"));
    dialogRuns_ = 0;
    AnswerAddWith("ADDEDCCCCCCCCCCCCCCC", "pw", QStringLiteral("None"));
    page_->OnTbtnAdd();
    EXPECT_EQ(dialogRuns_, 0);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, CDialog::LoadStr(153));
    EXPECT_EQ(asked_[0].type, MB_OK | MB_ICONINFORMATION);
}

TEST_F(PageTest, AddShowsSelectsAndConnectsTheRowTheDialogChose) {
    TwoRows();
    // Slot 4 holds a camera its grid row does not show (the command line
    // named it): the row looks free, the dialog puts the camera into the
    // first free slot, 2.
    Slot(4).SetDevInfo(QStringLiteral("Cmd"), QStringLiteral("NOROWXXXXXXXXXXXXXXX"), QStringLiteral("admin"),
                       QStringLiteral("pw"), -1);
    SetCurrentRow(4);
    devicelist::ScopedModalRunner typed([](CDialog& d) {
        auto& dlg = static_cast<CDlgDevInfo&>(d);
        EXPECT_EQ(dlg.m_nSlot, 4);
        EXPECT_TRUE(dlg.Create(nullptr));
        dlg.SetDlgItemText(CDlgDevInfo::IDC_EDIT_NAME, QStringLiteral("Typed"));
        dlg.SetDlgItemText(CDlgDevInfo::IDC_EDIT_UID, QStringLiteral("TYPEDAAAAAAAAAAAAAAA"));
        dlg.SetDlgItemText(CDlgDevInfo::IDC_EDIT_PASSWD, QStringLiteral("pw"));
        dlg.setResult(0);
        dlg.OnBnClickedBtn1();
        return dlg.result();
    });
    page_->OnTbtnAdd();
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(StoredOrder(QStringLiteral("TYPEDAAAAAAAAAAAAAAA")), 2);
    EXPECT_EQ(page_->GetGrid()->GetItemText(2, 1), "Typed");
    EXPECT_EQ(page_->RowDevice(2), &Slot(2));
    EXPECT_TRUE(page_->GetGrid()->GetItemText(4, 2).isEmpty());
    EXPECT_EQ(page_->CurrentRow(), 2);
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 2);
    EXPECT_EQ(Slot(2).m_nState.load(), DEVSTATE_CONNECTING);
    EXPECT_EQ(Slot(4).m_nState.load(), DEVSTATE_DISCONNECTED);
    EXPECT_EQ(Tile(2).m_bFocused.load(), 1);
}

TEST_F(PageTest, MovesSwapRowsSlotsTilesAndStoredOrderAndTheSelectionFollows) {
    TwoRows();
    const QString front = Slot(0).GetUID(), back = Slot(1).GetUID();
    CDevInfo* frontSlot = &Slot(0);
    CVideoWnd* frontTile = &Tile(0);

    // Up on row 0 and Down on row 15 do nothing.
    SetCurrentRow(0);
    page_->OnTbtnUp();
    SetCurrentRow(15);
    page_->OnTbtnDown();
    EXPECT_EQ(&Slot(0), frontSlot);
    EXPECT_EQ(StoredOrder(front), 0);

    // The selected camera moves down and stays selected, under the cursor.
    SetCurrentRow(0);
    page_->OnTbtnDown();
    EXPECT_EQ(&Slot(1), frontSlot);
    EXPECT_EQ(&Tile(1), frontTile);
    EXPECT_EQ(frontTile->FixChnNo(), 1);
    EXPECT_EQ(Tile(0).FixChnNo(), 0);
    EXPECT_EQ(page_->GetGrid()->GetItemText(1, 1), "Front");
    EXPECT_EQ(page_->GetGrid()->GetItemText(0, 1), "Back");
    EXPECT_EQ(page_->RowDevice(1), frontSlot);
    EXPECT_EQ(page_->GetGrid()->GetFocusCell(), (CCellID{1, 1}));
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 1);
    EXPECT_EQ(StoredOrder(front), 1);
    EXPECT_EQ(StoredOrder(back), 0);

    // Its upper neighbour moves down: the selection follows the selected
    // camera up.
    SetCurrentRow(0);
    page_->OnTbtnDown();
    EXPECT_EQ(mgr_->m_nSelDevIndex.load(), 0);
    EXPECT_EQ(&Slot(0), frontSlot);

    // A free row moves like a registered one and carries its empty slot.
    SetCurrentRow(1);
    page_->OnTbtnDown();
    EXPECT_TRUE(page_->GetGrid()->GetItemText(1, 2).isEmpty());
    EXPECT_NE(page_->RowDevice(1), nullptr);
    EXPECT_FALSE(page_->IsRowRegistered(1));
    EXPECT_EQ(StoredOrder(back), 2);

    // A restart keeps the order.
    Restart();
    EXPECT_EQ(page_->GetGrid()->GetItemText(0, 2), front);
    EXPECT_EQ(page_->GetGrid()->GetItemText(2, 2), back);
    EXPECT_TRUE(page_->GetGrid()->GetItemText(1, 2).isEmpty());
}

TEST_F(PageTest, ArrowKeysMoveTheTileFocusAndEscIsSwallowed) {
    TwoRows();
    SetCurrentRow(0);
    Key(Qt::Key_Down);
    EXPECT_EQ(Tile(1).m_bFocused.load(), 1);
    EXPECT_EQ(Tile(0).m_bFocused.load(), 0);
    SetCurrentRow(0);
    Key(Qt::Key_Up);
    EXPECT_EQ(Tile(0).m_bFocused.load(), 1);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(page_->PreTranslateMessage(page_->GetGrid(), &esc));
}

TEST_F(PageTest, TheSixtySecondPassConnectsOnceAtStartThenByPlan) {
    quillon::test::DeviceRow plan;
    plan.name = QStringLiteral("Planned");
    plan.uid = QStringLiteral("PLANXXXXXXXXXXXXXXXX");
    plan.password = QStringLiteral("pw");
    plan.recMode = QStringLiteral("001");
    // Wednesday: 10:00-10:30 planned, 10:30-11:00 not.
    QString wed(48, QLatin1Char('0'));
    wed[20] = QLatin1Char('1');
    plan.plan = QStringList{QString(), QString(), QString(), wed};
    world_->addDevice(plan);
    Make();
    CDevInfo& s = Slot(0);
    auto at = [](int hour, int minute) {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 16;  // a Wednesday
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_isdst = -1;
        const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
        quillon::SetInstantSource([when] { return when; });
    };
    struct Restore {
        ~Restore() { quillon::SetInstantSource({}); }
    } restore;

    // Start pass: connects, marks, wants.
    at(10, 45);
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTING);
    EXPECT_TRUE(s.IsAlreadyConnWhenStart());
    EXPECT_TRUE(s.IsUserWantConnected());
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }, 30000));

    // Afterwards only the plan connects, and leaves the wanted flag alone.
    s.SetUserConnWantConnected(false);
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    EXPECT_TRUE(s.IsDisconnected()) << "10:45 is not planned";
    at(10, 30);  // still the first half of the hour
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTING);
    EXPECT_FALSE(s.IsUserWantConnected());
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }, 30000));

    // Full time ("010") connects at any hour.
    s.SetRecType(QStringLiteral("010"));
    at(3, 0);
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTING);
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }, 30000));

    // A camera that the relay limit ended waits for the user: neither the
    // pass nor the 8-second timer connects it, and that timer clears the
    // wanted flag and the count.
    s.m_bRelayTimeout = true;
    s.SetUserConnWantConnected(true);
    s.m_nReconnCount = 3;
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    page_->OnTimer(CPanelLocalDev::kTimerReconnect);
    EXPECT_TRUE(s.IsDisconnected());
    EXPECT_FALSE(s.IsUserWantConnected());
    EXPECT_EQ(s.m_nReconnCount.load(), 0);
    EXPECT_EQ(panel_->stopRecording, 0);
    // The user selects it: it connects again.
    Click(0);
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_CONNECTING);
}

TEST_F(PageTest, ThePlanEditorsResultGoesIntoTheSlotAndTheRow) {
    AddFake(0, QStringLiteral("Front"));
    Make();
    QString day(48, QLatin1Char('0'));
    day[7] = QLatin1Char('1');
    devicelist::ScopedModalRunner answer([&](CDialog& dlg) {
        auto& ed = static_cast<CDlgDevSchRec&>(dlg);
        EXPECT_EQ(ed.m_csPlan[0], QString(48, QLatin1Char('0')));
        ed.m_csPlan[2] = day;
        ed.m_bRecEvent = 1;
        ed.m_bRecFullTime = 0;
        ed.m_bRecSchedule = 1;
        // What Save does once it read the grid and the switches.
        EXPECT_TRUE(ed.m_store);
        return ed.m_store && ed.m_store(ed) == 0 ? IDOK : IDCANCEL;
    });
    EXPECT_EQ(EditRecordingPlan(&Slot(0), nullptr), IDOK);
    EXPECT_EQ(Slot(0).GetRecPlan(2), day);
    EXPECT_EQ(Slot(0).m_bEventRec.load(), 1);
    EXPECT_EQ(Slot(0).m_bScheduleRec.load(), 1);
    CppSQLite3DB db;
    db.open(CameraDbPath());
    auto q = db.execQuery(QStringLiteral("select RecMode, record_plan_w2 from device_info where dev_uid = ?"),
                          {Slot(0).GetUID()});
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fieldValue(0), "101");
    EXPECT_EQ(q.fieldValue(1), day);

    // Cancel stores nothing.
    devicelist::ScopedModalRunner cancel([](CDialog&) { return IDCANCEL; });
    Slot(0).SetRecType(QStringLiteral("000"));
    EXPECT_EQ(EditRecordingPlan(&Slot(0), nullptr), IDCANCEL);
    EXPECT_EQ(Slot(0).m_bEventRec.load(), 0);
}

TEST_F(PageTest, AFailedPlanSaveKeepsTheEditorOpenAndTheSlotsPlan) {
    AddFake(0, QStringLiteral("Front"));
    Make();
    world_->execCameraDb(QStringLiteral(
        "create trigger refuse_update before update on device_info begin select raise(abort, 'refused'); end"));
    std::vector<int> results;
    devicelist::ScopedModalRunner save([&](CDialog& dlg) {
        auto& ed = static_cast<CDlgDevSchRec&>(dlg);
        EXPECT_TRUE(ed.Create(nullptr));
        ed.OnLButtonDown(CellRect(ed.m_rcGrid, 1, 3).center());
        ed.CheckDlgButton(CDlgDevSchRec::IDC_CHECK_EVENT, 1);
        ed.setResult(0);
        ed.OnBnClickedBtn1();
        results.push_back(ed.result());
        if (ed.result() == IDOK) return IDOK;
        // Still open: the user saves again once the database takes it.
        world_->execCameraDb(QStringLiteral("drop trigger refuse_update"));
        ed.OnBnClickedBtn1();
        results.push_back(ed.result());
        return ed.result();
    });
    EXPECT_EQ(EditRecordingPlan(&Slot(0), nullptr), IDOK);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(results[0], IDOK);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, QStringLiteral("Setting failed(19)"));
    EXPECT_EQ(asked_[0].type, MB_OK | MB_ICONINFORMATION);
    // The second Save stored it, into the row and then the slot.
    EXPECT_EQ(Slot(0).m_bEventRec.load(), 1);
    EXPECT_EQ(Slot(0).GetRecPlan(1)[3], QLatin1Char('1'));
    CppSQLite3DB db;
    db.open(CameraDbPath());
    auto q = db.execQuery(QStringLiteral("select RecMode from device_info where dev_uid = ?"), {Slot(0).GetUID()});
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fieldValue(0), "100");
}

TEST(CtrlEnableTest, EditsBecomeReadOnlyOtherControlsDisabled) {
    CDialog dlg(257);
    ASSERT_TRUE(dlg.Create(nullptr));
    CtrlEnable(&dlg, CPanelLocalDev::IDC_BTN_ADD, false);
    EXPECT_FALSE(dlg.GetDlgItem(CPanelLocalDev::IDC_BTN_ADD)->isEnabled());
    CtrlEnable(&dlg, CPanelLocalDev::IDC_BTN_ADD, true);
    EXPECT_TRUE(dlg.GetDlgItem(CPanelLocalDev::IDC_BTN_ADD)->isEnabled());
    CtrlEnable(&dlg, 4242, false);  // no such control: nothing
    CtrlEnable(nullptr, 1, false);

    CDialog edits(111);
    ASSERT_TRUE(edits.Create(nullptr));
    for (const auto& c : edits.Template().controls) {
        if (c.kind != QLatin1String("edit")) continue;
        auto* e = edits.DlgItem<QLineEdit>(c.id);
        ASSERT_NE(e, nullptr);
        CtrlEnable(&edits, c.id, false);
        EXPECT_TRUE(e->isReadOnly());
        EXPECT_TRUE(e->isEnabled());
        CtrlEnable(&edits, c.id, true);
        EXPECT_FALSE(e->isReadOnly());
        break;
    }
}

}  // namespace

TEST_F(PageTest, OfTwoRowsOnOneSlotTheOlderIsLoadedAndTheOtherNamedNothingWritten) {
    const auto add = [&](const QString& name, int gridOrder) {
        quillon::test::DeviceRow r;
        r.name = name;
        r.uid = (name.toUpper() + QString(20, u'X')).left(20);
        r.password = QStringLiteral("pw");
        r.gridOrder = gridOrder;
        world_->addDevice(r);
    };
    add(QStringLiteral("Older"), 2);
    add(QStringLiteral("Newer"), 2);
    add(QStringLiteral("Beyond"), 16);
    add(QStringLiteral("Below"), -1);
    add(QStringLiteral("Zero"), 0);
    world_->execCameraDb(QStringLiteral("update device_info set GridOrder = 'abc' where dev_name = 'Zero'"));
    add(QStringLiteral("Again"), 0);  // 'abc' reads as 0: the integer row sorts first
    CPanelLocalDev& page = Make();
    EXPECT_EQ(mgr_->LeftOutCameras(), (QStringList{QStringLiteral("Newer"), QStringLiteral("Zero")}));
    EXPECT_EQ(page.GetGrid()->GetItemText(2, 1), QStringLiteral("Older"));
    EXPECT_EQ(page.GetGrid()->GetItemText(0, 1), QStringLiteral("Again"));
    for (int r = 0; r < 16; ++r)
        if (r != 0 && r != 2) {
            EXPECT_FALSE(page.IsRowRegistered(r)) << r;
        }
    EXPECT_EQ(StoredOrder(QStringLiteral("NEWERXXXXXXXXXXXXXXX")), 2) << "nothing is written";
    EXPECT_EQ(StoredOrder(QStringLiteral("BEYONDXXXXXXXXXXXXXX")), 16);
}

// A delete or a move that finds the database held by another program says
// so and changes nothing: not the rows, not the slots, not the stored order.
TEST_F(PageTest, ADeleteOrMoveThatFindsTheDatabaseBusySaysSoAndChangesNothing) {
    struct Case {
        const char* what;
        void (CPanelLocalDev::*act)();
    } cases[] = {{"delete", &CPanelLocalDev::OnTbtnDel}, {"up", &CPanelLocalDev::OnTbtnUp},
                 {"down", &CPanelLocalDev::OnTbtnDown}};
    CPanelLocalDev& page = TwoRows();
    const QString front = Slot(0).GetUID(), back = Slot(1).GetUID();
    CDevInfo* frontSlot = &Slot(0);
    CDevInfo* backSlot = &Slot(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCurrentRow(c.act == &CPanelLocalDev::OnTbtnDown ? 0 : 1);
        CppSQLite3DB holder;
        holder.open(CameraDbPath());
        holder.execDML(QStringLiteral("begin exclusive"));
        g_SQLite3DB.setBusyTimeout(200);
        asked_.clear();
        answer_ = platform::ui::IDYES;
        (page.*c.act)();
        g_SQLite3DB.setBusyTimeout(CppSQLite3DB::kDefaultBusyTimeoutMs);
        holder.execDML(QStringLiteral("rollback"));
        EXPECT_TRUE(Asked(2121));
        EXPECT_TRUE(page.IsRowRegistered(0));
        EXPECT_TRUE(page.IsRowRegistered(1));
        EXPECT_EQ(&Slot(0), frontSlot);
        EXPECT_EQ(&Slot(1), backSlot);
        EXPECT_EQ(page.GetGrid()->GetItemText(0, 2), front);
        EXPECT_EQ(page.GetGrid()->GetItemText(1, 2), back);
        EXPECT_EQ(StoredOrder(front), 0);
        EXPECT_EQ(StoredOrder(back), 1);
    }
}

// An output root on a drive that is not mounted (its mount point an empty
// folder): not made, the default output folder used meanwhile, the user told
// once in the run with 2000, and the root used again once the 60-second pass
// finds it.
TEST_F(PageTest, AMissingOutputRootIsToldOnceAndUsedAgainAfterThePassFindsIt) {
    const QString mountPoint = world_->outputRoot() + QStringLiteral("/mnt");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QString root = mountPoint + QStringLiteral("/out");
    g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, root);
    g_objSysSettings.m_bOutputRootNoticeGiven = false;  // a fresh start
    asked_.clear();
    Make();
    QApplication::processEvents();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, CDialog::LoadStr(2000));
    EXPECT_EQ(OutputRoot(), DefaultOutputFolder());
    EXPECT_EQ(PrepareOutputFolder(RecordingFolderName()), RecordingFolder(DefaultOutputFolder()));
    QApplication::processEvents();
    EXPECT_EQ(asked_.size(), 1u) << "told once per run";
    EXPECT_TRUE(QDir(mountPoint).isEmpty());

    ASSERT_TRUE(QDir().mkpath(root));  // the drive is back
    page_->OnTimer(CPanelLocalDev::kTimerPass);
    EXPECT_EQ(PrepareOutputFolder(RecordingFolderName()), RecordingFolder(root));
    EXPECT_EQ(g_objSysSettings.Text(&CSysSettings::snap_rec_file_path), root);
    QApplication::processEvents();
    EXPECT_EQ(asked_.size(), 1u);
}
