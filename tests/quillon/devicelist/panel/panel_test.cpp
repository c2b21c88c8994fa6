// The control panel: its list toggle across a restart, its layout, the
// texts by language, the hidden commands by id, the split layouts, Enter and
// Esc, and (with a simulated camera) enablement, mute, snapshot, record
// requests, the stop-recording command from another thread, ResetStatus and
// the event button.
#include "panel_fixture.h"

#include "camera/DlgListEvent.h"
#include "camera/DlgVideoPlay.h"
#include "core/DlgSysSettings.h"
#include "core/app_folders.h"
#include "core/disk_guard.h"
#include "core/output_folders.h"
#include "core/sqlite_db.h"
#include "devicelist/KitButton.h"
#include "devicelist/PanelInternetDev.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd.h"
#include "liveview/wave_out_player.h"
#include "platform/sys/string_table.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/message_box.h"
#include "platform/ui/grid_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "widgets/ButtonPv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <set>

using namespace paneltest;
using platform::ui::LoadString;
using quillon::test::WorldCamera;

namespace {

// Reads ShowList straight from the camera database, not from g_objSysSettings, so the check sees
// what was actually stored; -1 means the row with db_id 1 is missing, which no toggle expectation
// accepts.
int StoredShowList() {
    CppSQLite3DB db;
    db.open(CameraDbPath());
    auto q = db.execQuery(QStringLiteral("select ShowList from sys_info where db_id=1"));
    return q.eof() ? -1 : q.fieldValue(QStringLiteral("ShowList")).toInt();
}

// The video records of a recording file: a 92-byte version-2 header, then
// records of 16 bytes of frame information (codec id first, payload length
// at byte 8) and their payload. -1 when the file does not read back whole.
int VideoRecords(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray b = f.readAll();
    // Reads four bytes at the given offset as a little-endian unsigned value, e.g. bytes 0x10 0x00
    // 0x00 0x00 give 16. It does no bounds check of its own, so each call site checks the size
    // first.
    auto u32 = [&](qsizetype at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
    };
    // The file must hold the whole header and its first 32-bit word must be 2; anything else
    // counts as unreadable.
    if (b.size() < 92 || u32(0) != 2) return -1;
    int records = 0;
    // Each pass counts one record and moves past it. Example: a record at 92 whose length field at
    // 100 reads 300 moves the cursor to 92 + 16 + 300 = 408, and a 408-byte file then ends the
    // loop with one record.
    for (qsizetype at = 92; at < b.size(); ++records) {
        // Frame information cut short, even by one byte, makes the whole file fail rather than
        // counting a partial record.
        if (at + 16 > b.size()) return -1;
        const uint16_t codec = static_cast<uint16_t>(u32(at) & 0xFFFF);
        // Only the low 16 bits of the first word are compared, so a record whose codec id is not
        // 78 fails the file however the other 16 bits are set.
        if (codec != 78) return -1;
        at += 16 + static_cast<qsizetype>(u32(at + 8));
        // A payload that ends exactly at the end of the file is accepted; one running past it is
        // not.
        if (at > b.size()) return -1;
    }
    return records;
}

// The tooltip a panel button shows, looked up by control id.
QString Tip(CCtrlPanel1& p, int id) { return p.Button(id)->ToolTipText(); }

}  // namespace

TEST_F(PanelTest, TheListToggleSavesShowListAndARestartComesUpTheSame) {
    // The settings row the world starts with holds ShowList 1, so the panel opens in the long form
    // with the camera list shown.
    ASSERT_EQ(g_objSysSettings.ShowList.load(), 1);
    CCtrlPanel1& p = Open();
    // StandInFrame::SwitchWindowType picks 718 when ShowList is non-zero. The dock was set to 268
    // by Open, so the panel fills the space below the frame's fixed part.
    EXPECT_EQ(frame_->size(), QSize(400, 718));
    EXPECT_EQ(frame_->DockSize().height(), 268);
    EXPECT_FALSE(p.TabPages()->isHidden());
    EXPECT_EQ(p.ListLook(), 1569u);
    EXPECT_EQ(Tip(p, CCtrlPanel1::IDC_BTN_LIST), LoadString(2011));
    const QPoint topLeft = frame_->pos();

    // The click flips ShowList, writes it to the row and resizes both the frame and the dock by
    // the same amount: 718 - 548 = 170 and 268 - 98 = 170.
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_LIST), Qt::LeftButton);
    EXPECT_EQ(g_objSysSettings.ShowList.load(), 0);
    EXPECT_EQ(StoredShowList(), 0);
    EXPECT_EQ(frame_->size(), QSize(400, 548));
    // SwitchWindowType saves pos() before setFixedSize and moves back to it, so the short form
    // keeps its top-left corner.
    EXPECT_EQ(frame_->pos(), topLeft);
    EXPECT_EQ(frame_->DockSize().height(), 98);
    EXPECT_TRUE(p.TabPages()->isHidden());
    EXPECT_EQ(p.ListLook(), 1589u);
    EXPECT_EQ(Tip(p, CCtrlPanel1::IDC_BTN_LIST), LoadString(2012));
    // Without this, two empty strings would make the tooltip comparison pass without proving
    // anything.
    EXPECT_FALSE(LoadString(2012).isEmpty());

    // A restart reads the row again and comes up in the short form.
    Close();
    // Close has destroyed the panel and frame, and LoadSettings resets the globals before reading
    // the row, so only the stored ShowList 0 can bring the short form back.
    LoadSettings();
    CCtrlPanel1& again = Open();
    EXPECT_EQ(frame_->size(), QSize(400, 548));
    EXPECT_EQ(frame_->DockSize().height(), 98);
    EXPECT_TRUE(again.TabPages()->isHidden());
    EXPECT_EQ(again.ListLook(), 1589u);

    // The second click restores ShowList 1 in the row, so the toggle works from either starting
    // form.
    QTest::mouseClick(again.Button(CCtrlPanel1::IDC_BTN_LIST), Qt::LeftButton);
    EXPECT_EQ(StoredShowList(), 1);
    EXPECT_EQ(frame_->size(), QSize(400, 718));
    EXPECT_EQ(frame_->DockSize().height(), 268);
    EXPECT_FALSE(again.TabPages()->isHidden());
    EXPECT_EQ(again.ListLook(), 1569u);
    EXPECT_EQ(Tip(again, CCtrlPanel1::IDC_BTN_LIST), LoadString(2011));
}

TEST_F(PanelTest, TheVisibleButtonsLieInOneRowWithTheListButtonBelowAndEnterAndEscChangeNothing) {
    CCtrlPanel1& p = Open();
    // SetDockSize resizes the panel to the dock as well, so the layout below is measured in a
    // 400x300 panel.
    frame_->SetDockSize(QSize(400, 300));
    const QRect snap = p.Button(CCtrlPanel1::IDC_BTN_SNAPSHOT)->geometry();
    EXPECT_EQ(snap.size(), QSize(90, 61));
    // Positions are taken relative to the snapshot button, so the checks hold wherever the row
    // starts. Each step of 95 is a 90-pixel button plus a 5-pixel gap.
    const int s = snap.x();
    const struct {
        int id;
        int x;
    } row[] = {{CCtrlPanel1::IDC_BTN_SNAPVIEW, s + 95}, {CCtrlPanel1::IDC_BTN_EVENT, s + 190},
               {CCtrlPanel1::IDC_BTN_MUTE, s + 285}};
    for (const auto& r : row) {
        const QRect g = p.Button(r.id)->geometry();
        EXPECT_EQ(g, QRect(r.x, snap.y(), 90, 61)) << r.id;
        EXPECT_FALSE(p.Button(r.id)->isHidden()) << r.id;
    }
    const QRect list = p.Button(CCtrlPanel1::IDC_BTN_LIST)->geometry();
    // QRect::bottom() is inclusive, so +1 gives the first row below the buttons, and 5 more is the
    // gap. The width of 375 spans the four buttons and three gaps: 4 * 90 + 3 * 5.
    EXPECT_EQ(list, QRect(s, snap.bottom() + 1 + 5, 375, 20));
    // These buttons must be both hidden and disabled, so neither a click nor a keyboard path can
    // reach them.
    for (int hidden : {CCtrlPanel1::IDC_BTN_VIDEORECORD, CCtrlPanel1::IDC_BTN_VIDEOSHOW, CCtrlPanel1::IDC_BTN_SETTING}) {
        EXPECT_TRUE(p.Button(hidden)->isHidden()) << hidden;
        EXPECT_FALSE(p.Button(hidden)->isEnabled()) << hidden;
    }
    // The tab frame follows the panel's height; the page fills it.
    QTabWidget* tab = p.TabPages();
    // The tab frame ends 10 pixels above the panel's 300-pixel bottom; with the earlier height of
    // 268 it would end at 258.
    EXPECT_EQ(tab->geometry().bottom() + 1, 300 - 10);
    EXPECT_GE(tab->geometry().right(), list.right());
    // The list page sits inside the tab with a 2,5 offset and is 6 narrower and 10 shorter than
    // the tab.
    EXPECT_EQ(p.ListPage()->Page()->geometry(), QRect(2, 5, tab->width() - 6, tab->height() - 10));
    EXPECT_TRUE(p.ListPage()->Page()->isVisible());
    EXPECT_TRUE(p.InternetPage()->isHidden());

    // Enter and Esc on the panel and on its page neither end nor change it.
    for (QWidget* target : {static_cast<QWidget*>(&p), static_cast<QWidget*>(p.ListPage()->Page())}) {
        // Focus is set first, so the key clicks go to the panel itself and then to its page. The
        // page is a CDialog, whose default keys could otherwise close or accept it.
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    QApplication::processEvents();
    EXPECT_TRUE(p.isVisible());
    EXPECT_TRUE(p.ListPage()->Page()->isVisible());
    EXPECT_EQ(p.ListLook(), 1569u);
    EXPECT_EQ(g_objSysSettings.ShowList.load(), 1);
    // None of the keys may open a dialog either.
    EXPECT_TRUE(dialogs_.calls.empty());
}

TEST_F(PanelTest, TextsFollowTheLanguage) {
    // Without a settings row the program stays in the system's language.
    world_->execCameraDb(QStringLiteral("delete from sys_info"));
    // LANG is saved so it can be put back before the second half of this test and for the tests
    // that follow.
    const std::string oldLang = std::getenv("LANG") ? std::getenv("LANG") : "";
    setenv("LANG", "en_US.UTF-8", 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG in POSIX locale lookup, so they are cleared
    // to make LANG decide.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // The process default language is taken from the environment just set, and it becomes this
    // thread's UI language before the panel loads its texts.
    platform::StringTable::SetThreadUILanguage(platform::StringTable::ProcessDefaultLanguage());
    LoadSettings();
    {
        CCtrlPanel1& p = Open();
        // No tooltip is empty: the English table has its own texts.
        const struct {
            int id;
            const char* tip;
        } english[] = {{1515, "Takes a snapshot."},
                       {1516, "Opens the folder of the snapshots taken."},
                       {1519, "The speaker is off.\nClick to turn it on."},
                       {1521, "Plays the motion-detection videos stored on the camera's SD card."},
                       {1523, "The camera list is shown.\nClick to hide it."}};
        // Literal English texts are compared, not table lookups, so the check would catch a table
        // that fell back to empty or wrong strings.
        for (const auto& e : english) EXPECT_EQ(Tip(p, e.id).toStdString(), e.tip) << e.id;
        EXPECT_EQ(p.KitButton(CCtrlPanel1::IDC_BTN_LANSEARCH)->TooltipText(), QStringLiteral("LAN Search"));
        EXPECT_EQ(p.KitButton(CCtrlPanel1::IDC_CHECK_SPLIT16)->TooltipText(), QStringLiteral("16 Split Panes"));
        EXPECT_EQ(p.KitButton(CCtrlPanel1::IDC_BTN_IMPORT)->TooltipText(), QStringLiteral("Import device"));
        EXPECT_EQ(p.GetDlgItemText(CCtrlPanel1::IDC_GROUP_MAIN), QStringLiteral("Main Function"));
        EXPECT_EQ(p.GetDlgItemText(CCtrlPanel1::IDC_GROUP_IPCAM), QStringLiteral("IPCam Setting"));
        platform::ui::CMenu* menu = p.KitButton(CCtrlPanel1::IDC_BTN_MENU)->Menu();
        ASSERT_NE(menu, nullptr);
        // Command 322 is the same command that opens the snapshot folder in
        // HiddenCommandsReachTheirHandlersById.
        EXPECT_EQ(menu->GetSubMenu(0)->GetMenuString(322, platform::ui::MF_BYCOMMAND), QStringLiteral("Browse Snapshots"));
        Close();
    }
    // LANG is restored before the row is inserted, so the second half depends only on the stored
    // Language value.
    if (oldLang.empty())
        unsetenv("LANG");
    else
        setenv("LANG", oldLang.c_str(), 1);

    // With the row the fixed profile switches to Japanese.
    world_->execCameraDb(QStringLiteral(
        "insert into sys_info (db_id, ctrl_bit, Language, TopMost, ShowList) values (1, 41, 3, 0, 1)"));
    // LoadSettings resets the settings and reads the newly inserted row, so the panel opened next
    // uses that row's language.
    LoadSettings();
    CCtrlPanel1& p = Open();
    const struct {
        int id;
        uint32_t tip;
    } tips[] = {{1515, 2002}, {1516, 2003}, {1518, 2005}, {1517, 2004}, {1519, 2008},
                {1521, 2010}, {1520, 2009}, {1523, 2011}};
    for (const auto& t : tips) {
        // A missing table entry would make both sides empty, so each string is first checked to
        // exist.
        EXPECT_FALSE(LoadString(t.tip).isEmpty()) << t.tip;
        EXPECT_EQ(Tip(p, t.id), LoadString(t.tip)) << t.id;
    }
    EXPECT_EQ(p.KitButton(CCtrlPanel1::IDC_BTN_LANSEARCH)->TooltipText(), LoadString(404));
    // This proves the table in use is no longer the English one, so the equality above is not met
    // by English texts.
    EXPECT_NE(LoadString(404), QStringLiteral("LAN Search"));
    EXPECT_EQ(p.GetDlgItemText(CCtrlPanel1::IDC_GROUP_MAIN), LoadString(1102));
    EXPECT_EQ(p.KitButton(CCtrlPanel1::IDC_BTN_MENU)->Menu()->GetSubMenu(0)->GetMenuString(
                  322, platform::ui::MF_BYCOMMAND),
              QStringLiteral("スナップショットをブラウズ"));
}

// The snapshot-folder button with the desktop's opener missing, unable to
// start, and working: the user is told when the folder cannot be opened.
TEST_F(PanelTest, TheSnapshotFolderButtonSaysWhenNoOpenerCanStart) {
    LiveView();
    CCtrlPanel1& p = Open();
    std::vector<platform::ui::MessageBoxRequest> asked;
    // Every message box is recorded and answered OK at once, so no modal box can block the click.
    platform::ui::ScopedMessageBoxAnswerer boxes([&](const platform::ui::MessageBoxRequest& r) {
        asked.push_back(r);
        return platform::ui::IDOK;
    });
    // PATH is replaced by this folder alone, so only the script written here can be found under
    // the name xdg-open.
    const std::string bin = world_->root() + "/bin";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(bin)));
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin.c_str(), 1);
    const struct {
        const char* what;
        const char* opener;  // the script of bin/xdg-open; null: none
        bool told;
    } cases[] = {
        {"no xdg-open on the PATH", nullptr, true},
        {"an xdg-open that cannot start", "#!/nonexistent/interpreter\n", true},
        {"an xdg-open that runs", "#!/bin/sh\nexit 0\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is never deleted between cases, so the order matters: the no-opener case must
        // come first. Later cases overwrite the file and give it owner-only rights including
        // execute.
        if (c.opener) {
            std::ofstream(bin + "/xdg-open", std::ios::trunc) << c.opener;
            QFile::setPermissions(QString::fromStdString(bin + "/xdg-open"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        asked.clear();
        // Each case clicks the button and expects exactly one error box, or none once an opener
        // can start.
        QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_SNAPVIEW), Qt::LeftButton);
        if (c.told) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].text, LoadString(2105));
            EXPECT_EQ(asked[0].text, QStringLiteral("フォルダーを開くプログラム (xdg-open) が見つかりません。"));
            EXPECT_EQ(asked[0].caption, LoadString(105));
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
    // The PATH saved above is put back so later tests find their programs.
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(PanelTest, HiddenCommandsReachTheirHandlersById) {
    LiveView();
    CCtrlPanel1& p = Open();
    // Slot 0 gets a name, which the event-play command passes on, giving "eventplay:Porch".
    mgr_->GetDevInfoBy(0)->SetDevInfo(QStringLiteral("Porch"), QStringLiteral("ABCDEFGHJKLMNPRSTUV1"),
                                      QStringLiteral("admin"), QStringLiteral("pw"), -1);
    // Shell requests are recorded while the recorder is alive, so the folder command can be
    // checked without launching anything.
    platform::ScopedShellRecorder shell;
    const struct {
        int id;
        std::string call;  // empty: a shell request
    } cases[] = {
        {1275, "export"},     {1277, "import"},        {118, "lansearch"},         {162, "about"},
        {120, "syssettings"}, {321, "videoplay"},      {32779, "listevent:1"},     {32783, "eventplay:Porch"},
        {322, ""},
    };
    // Per command id, either exactly one dialog call and no shell request is expected, or one new
    // shell request of the explore kind and no dialog call. Clearing calls and noting the shell
    // count first keeps each case separate.
    for (const auto& c : cases) {
        dialogs_.calls.clear();
        const size_t shellBefore = shell.requests().size();
        Command(c.id);
        if (c.call.empty()) {
            ASSERT_EQ(shell.requests().size(), shellBefore + 1) << c.id;
            EXPECT_TRUE(shell.requests().back().explore);
            EXPECT_TRUE(dialogs_.calls.empty()) << c.id;
        } else {
            EXPECT_EQ(dialogs_.calls, std::vector<std::string>{c.call}) << c.id;
            EXPECT_EQ(shell.requests().size(), shellBefore) << c.id;
        }
    }
    // The snapshot folder of the output folder, and an empty folder when the
    // output folder is missing.
    EXPECT_EQ(QString::fromStdString(shell.requests().back().target), world_->outputRoot() + "/Snapshot");
    // The output folder is pointed at a path that does not exist. The button then sends a request
    // with an empty target instead of the missing folder.
    g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, world_->outputRoot() + "/gone");
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_SNAPVIEW), Qt::LeftButton);
    EXPECT_EQ(shell.requests().back().target, "");
    // A camera without a name opens no event dialog.
    mgr_->GetDevInfoBy(0)->SetDevInfo(QString(), QStringLiteral("ABCDEFGHJKLMNPRSTUV1"), QStringLiteral("admin"),
                                      QStringLiteral("pw"), -1);
    dialogs_.calls.clear();
    // Command 32783 is the one that gave "eventplay:Porch" above; with the name cleared it must
    // open nothing.
    Command(32783);
    EXPECT_TRUE(dialogs_.calls.empty());
}

// A camera-list page that records what the panel asks of it.
class RecordingListPage : public IListPage {
public:
    // Wraps a real CPanelInternetDev, so Grid returns an actual grid with control id 156 while the
    // panel's other requests are only logged.
    RecordingListPage(QWidget* parent, std::vector<std::string>& log) : page_(new CPanelInternetDev(parent)), log_(log) {
        page_->Create(parent);
    }
    // "gone" is logged before the page is deleted, so the test can see that the panel gave up its
    // list page. The log vector must outlive this object.
    ~RecordingListPage() override {
        log_.push_back("gone");
        delete page_;
    }
    platform::ui::CDialog* Page() override { return page_; }
    void FillDevInfo() override { log_.push_back("fill"); }
    void OnTimer(int id) override { log_.push_back("timer:" + std::to_string(id)); }
    platform::ui::CGridCtrl* Grid() override { return page_->DlgItem<platform::ui::CGridCtrl>(156); }
    void UpdateTbtnStatus(int row) override { log_.push_back("buttons:" + std::to_string(row)); }

private:
    CPanelInternetDev* page_;
    std::vector<std::string>& log_;
};

// The frame is built by hand instead of through Open, because the list page factory must be set
// before Create builds the pages.
TEST_F(PanelTest, TheListPageIsFilledOnceAfterTheViewsFirstUpdateAndGoesWithThePanel) {
    std::vector<std::string> log;
    frame_ = std::make_unique<StandInFrame>();
    frame_->SetDockSize(QSize(StandInFrame::kWidth, 268));
    panel_ = new CCtrlPanel1(frame_->Dock());
    panel_->SetFrame(frame_.get());
    panel_->SetDialogs(&dialogs_);
    // The factory receives the tab widget as parent, which is why the page's parent is checked to
    // be TabPages below.
    panel_->SetListPageFactory([&](QWidget* tab) { return std::make_unique<RecordingListPage>(tab, log); });
    ASSERT_TRUE(panel_->Create(frame_->Dock()));
    frame_->SetPanel(panel_);
    IPanelLink& link = *panel_;
    EXPECT_EQ(link.GetPanelWnd(), panel_);
    ASSERT_NE(link.GetDevGrid(), nullptr);
    EXPECT_EQ(link.GetDevGrid(), panel_->ListPage()->Grid());
    EXPECT_EQ(link.GetDevGrid()->parentWidget(), panel_->ListPage()->Page());
    EXPECT_EQ(panel_->ListPage()->Page()->parentWidget(), panel_->TabPages());

    // The message is posted, not sent, so nothing runs until the event loop turns; the empty log
    // right after proves that.
    EXPECT_TRUE(panel_->PostMessage(platform::ui::WM_USER + 1));
    EXPECT_TRUE(log.empty()) << "posted, not sent";
    // WaitFor runs the event loop until the posted message is handled. The handler fills the page
    // and then forwards timer 1234, in that order.
    ASSERT_TRUE(WaitFor([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"fill", "timer:1234"}));
    link.UpdateTbtnStatus(3);
    EXPECT_EQ(log.back(), "buttons:3");

    // The second page: sixteen numbered rows, never shown.
    auto* second = panel_->InternetPage()->DlgItem<platform::ui::CGridCtrl>(156);
    ASSERT_NE(second, nullptr);
    // The second page numbers its rows from 1, so the row at index 15 reads "16".
    EXPECT_EQ(second->GetRowCount(), 16);
    EXPECT_EQ(second->GetItemText(15, 0), QStringLiteral("16"));
    EXPECT_TRUE(panel_->InternetPage()->isHidden());

    // DestroyWindow deletes the list page and clears the list page, internet page and grid
    // pointers, so nothing held by the panel points at freed widgets.
    panel_->DestroyWindow();
    EXPECT_EQ(log.back(), "gone");
    EXPECT_EQ(panel_->ListPage(), nullptr);
    EXPECT_EQ(panel_->InternetPage(), nullptr);
    EXPECT_EQ(panel_->m_pGridDevList, nullptr);
}

TEST_F(PanelTest, TopMostChangesTheFramesFlagInPlace) {
    // TopMost is set before Open, so the frame is created with the flag.
    g_objSysSettings.TopMost = 1;
    Open();
    EXPECT_TRUE(frame_->IsTopMost());
    // The native window handle is kept to show later that changing the flag did not recreate the
    // window.
    QWindow* native = frame_->windowHandle();
    ASSERT_NE(native, nullptr);
    // After the system settings the flag follows TopMost; the window is the same.
    g_objSysSettings.TopMost = 0;
    // RecordedDialogs does not change the settings, so the frame's flag follows the TopMost value
    // set just before the command.
    Command(CCtrlPanel1::IDC_BTN_PARA);
    EXPECT_EQ(dialogs_.calls, std::vector<std::string>{"syssettings"});
    EXPECT_FALSE(frame_->IsTopMost());
    EXPECT_EQ(frame_->windowHandle(), native);
    EXPECT_TRUE(frame_->isVisible());
}

// The program's own dialog, run modally from the panel's command and saved:
// the panel, as its host, pushes the recording length into every slot,
// reloads its texts in the stored language and has the frame place its
// status bar.
TEST_F(PanelTest, SystemSettingsSaveReloadsTheSlotsThePanelAndTheStatusBar) {
    CVideoWndMgr& m = LiveView();
    // Every slot gets a maximum recording length of 7 first, so the save can be seen to push the
    // profile's value into each of the 16 slots.
    for (int i = 0; i < 16; ++i) {
        CDevInfo& s = *m.GetDevInfoBy(static_cast<unsigned>(i));
        ASSERT_NE(s.GetP2PHandle(s.m_nChannel.load()), nullptr);
        apiSetRecFileMaxTime(s.GetP2PHandle(s.m_nChannel.load()), 7);
    }
    CCtrlPanel1& p = Open();
    // With no dialogs object the panel runs the program's real modal dialog, which the timer below
    // has to close.
    panel_->SetDialogs(nullptr);  // the dialogs the program runs
    // The UI is switched to English first, so a reload in the stored language shows as a change in
    // the group text.
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
    p.LoadUIString();
    ASSERT_EQ(p.GetDlgItemText(CCtrlPanel1::IDC_GROUP_MAIN), QStringLiteral("Main Function"));
    const int shows = frame_->statusBarShows;

    bool saved = false;
    QTimer saver;
    // Command blocks in the dialog's modal loop, but the timer still fires inside that loop every
    // 10 ms, finds the settings dialog and presses its save.
    QObject::connect(&saver, &QTimer::timeout, [&] {
        if (auto* dlg = dynamic_cast<CDlgSysSettings*>(QApplication::activeModalWidget())) {
            saved = true;
            dlg->OnBnClickedButtonSave();
        }
    });
    saver.start(10);
    // This returns only after the dialog has ended, so saver.stop() and the checks below see the
    // saved state.
    Command(CCtrlPanel1::IDC_BTN_PARA);
    saver.stop();
    ASSERT_TRUE(saved);

    for (int i = 0; i < 16; ++i) {
        CDevInfo& s = *m.GetDevInfoBy(static_cast<unsigned>(i));
        // Each slot's handle now reports CSysSettings::kProfileRecFileTime, replacing the 7 set
        // before the panel opened.
        EXPECT_EQ(apiGetRecFileMaxTime(s.GetP2PHandle(s.m_nChannel.load())), CSysSettings::kProfileRecFileTime) << i;
    }
    EXPECT_EQ(p.GetDlgItemText(CCtrlPanel1::IDC_GROUP_MAIN), LoadString(1102));
    EXPECT_NE(LoadString(1102), QStringLiteral("Main Function"));
    EXPECT_EQ(frame_->statusBarShows, shows + 1);
}

// The local player and the event list as the panel's commands open them:
// their camera filters list the live view's cameras.
TEST_F(PanelTest, ThePlayerAndTheEventListFilterByTheLiveViewsCameras) {
    // Only slots 2 and 5 get names and ids. The lists are expected to hold exactly these two, in
    // slot order.
    CVideoWndMgr& m = LiveView();
    m.GetDevInfoBy(2)->SetDevInfo(QStringLiteral("Porch"), QStringLiteral("PORCHXXXXXXXXXXXXXXX"), QStringLiteral("admin"),
                                  QStringLiteral("pw"), -1);
    m.GetDevInfoBy(5)->SetDevInfo(QStringLiteral("Yard"), QStringLiteral("YARDXXXXXXXXXXXXXXXX"), QStringLiteral("admin"),
                                  QStringLiteral("pw"), -1);
    Open();
    panel_->SetDialogs(nullptr);  // the dialogs the program runs

    QStringList devices, uids;
    QTimer reader;
    // As with the settings dialog, the timer runs inside each modal loop, reads the filter lists
    // and closes the dialog, so each Command returns.
    QObject::connect(&reader, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* player = dynamic_cast<CDlgVideoPlay*>(modal)) {
            auto* list = player->DlgItem<platform::ui::CListCtrl>(CDlgVideoPlay::IDC_LIST_DEVICES);
            for (int i = 0; list && i < list->GetItemCount(); ++i) devices << list->GetItemText(i, 0);
            player->OnCancel();
        } else if (auto* events = dynamic_cast<CDlgListEvent*>(modal)) {
            auto* names = events->DlgItem<platform::ui::CComboBox>(CDlgListEvent::IDC_COMBO_DEVICE);
            auto* ids = events->DlgItem<platform::ui::CComboBox>(CDlgListEvent::IDC_COMBO_UID);
            // Both combos start at index 1, so their first entry is never compared.
            for (int i = 1; names && i < names->GetCount(); ++i) devices << names->GetLBText(i);
            for (int i = 1; ids && i < ids->GetCount(); ++i) uids << ids->GetLBText(i);
            events->reject();
        }
    });
    reader.start(10);
    // 321 and 32779 are the ids that reached "videoplay" and "listevent:1" in
    // HiddenCommandsReachTheirHandlersById.
    Command(321);
    EXPECT_EQ(devices, (QStringList{QStringLiteral("Porch"), QStringLiteral("Yard")}));
    devices.clear();
    Command(32779);
    reader.stop();
    EXPECT_EQ(devices, (QStringList{QStringLiteral("Porch"), QStringLiteral("Yard")}));
    EXPECT_EQ(uids, (QStringList{QStringLiteral("PORCHXXXXXXXXXXXXXXX"), QStringLiteral("YARDXXXXXXXXXXXXXXXX")}));
}

TEST_F(PanelTest, ASplitLayoutChecksItselfAloneAndTheActiveOneStays) {
    LiveView();
    CCtrlPanel1& p = Open();
    // Each split button is enabled before use, so clicks reach its handler.
    auto kit = [&](int id) {
        CKitButton* b = p.KitButton(id);
        b->setEnabled(true);  // hidden and disabled in this build; clicked here as the kit would be
        return b;
    };
    const int ids[] = {200, 202, 204, 130};
    EXPECT_TRUE(kit(200)->isChecked());
    EXPECT_EQ(mgr_->m_nVWndMode.load(), 1);

    // Clicking the layout already in use leaves it checked and mode 1 unchanged.
    kit(200)->click();
    EXPECT_TRUE(kit(200)->isChecked());
    EXPECT_EQ(mgr_->m_nVWndMode.load(), 1) << "the active layout sets no mode";

    // Picking another layout unchecks the others and changes the manager's mode. The grid's focus
    // cell moves as well, and processEvents lets the posted updates arrive first.
    kit(202)->click();
    QApplication::processEvents();
    for (int id : ids) EXPECT_EQ(kit(id)->isChecked(), id == 202) << id;
    EXPECT_EQ(mgr_->m_nVWndMode.load(), 6);
    platform::ui::CGridCtrl* grid = p.m_pGridDevList;
    ASSERT_NE(grid, nullptr);
    // Clicking the now-active layout again keeps it checked and mode 6, as with the first layout.
    EXPECT_EQ(grid->GetFocusCell(), (platform::ui::CCellID{5, 2}));

    kit(202)->click();
    for (int id : ids) EXPECT_EQ(kit(id)->isChecked(), id == 202) << id;
    EXPECT_EQ(mgr_->m_nVWndMode.load(), 6);
}

// ---- with a simulated camera ----

namespace {

// Every simulated camera streams 160x120 at 10 fps. The saved snapshot is expected at exactly that
// size.
const std::vector<std::string> kSmallVideo = {"--size", "160x120", "--fps", "10"};

class LivePanelTest : public PanelTest {
protected:
    // Slot 0 of the live view connected to a fresh camera, its tile placed
    // on the view (frames pass) unless told otherwise.
    CDevInfo& Connected(bool video = true, bool place = true, std::vector<std::string> extra = {}) {
        // The small-video options are appended after the caller's options.
        extra.insert(extra.end(), kSmallVideo.begin(), kSmallVideo.end());
        cam_ = world_->startCamera({}, extra);
        EXPECT_NE(cam_, nullptr);
        world_->addDevice(*cam_, 0, QStringLiteral("Porch"));
        LiveView();
        // Unless the tile is placed on the view, frames stop at the tile's gate and no picture is
        // shown, which the snapshot test relies on.
        if (place) mgr_->GetVideoWndBy(0)->SetRect(0, 0, 320, 240);
        CDevInfo& s = *mgr_->GetDevInfoBy(0);
        // ConnectDev returning 0 counts as success; the connection itself completes later, hence
        // the wait.
        EXPECT_EQ(s.ConnectDev(0, video), 0);
        EXPECT_TRUE(WaitFor([&] { return s.IsConnected(); }));
        if (video && place) {
            // More than 3 frames passing the tile means video really flows before any button is
            // pressed.
            EXPECT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() > 3; }));
        }
        return s;
    }
    // How many commands of one type the simulated camera has received. The tests compare these
    // counts, e.g. 0x300 rising by one when sound is turned on.
    size_t Count(uint32_t type) const { return cam_->commandsOfType(type).size(); }

    WorldCamera* cam_ = nullptr;
};

}  // namespace

TEST_F(LivePanelTest, WithoutVideoTheCameraButtonsAreDisabledAndTheirHandlersDoNothing) {
    // Connected without video: the slot is linked but no stream runs.
    CDevInfo& s = Connected(false);
    CCtrlPanel1& p = Open();
    // Enablement is only set by the frame's update pass, so it is run before the buttons are
    // checked.
    UpdatePass();
    const int cameraButtons[] = {1515, 1519, 1521};
    for (int id : cameraButtons) EXPECT_FALSE(p.Button(id)->isEnabled()) << id;
    for (int id : {1516, 1523}) EXPECT_TRUE(p.Button(id)->isEnabled()) << id;

    // Any box is answered at once, so a handler that asks cannot block.
    platform::ui::ScopedMessageBoxAnswerer boxes([](const platform::ui::MessageBoxRequest&) { return 1; });
    // The handlers are called directly, not clicked, because disabled buttons take no clicks. Each
    // must do nothing on its own when there is no video.
    p.OnBnClickedBtnSnapShot();
    p.OnBnClickedBtnMute();
    p.OnBnClickedBtnEvent();
    p.OnBnClickedBtnVideoRecord();
    EXPECT_TRUE(dialogs_.calls.empty());
    EXPECT_FALSE(s.m_bAudioOn.load());
    EXPECT_EQ(s.m_bManualRec.load(), 0);
    EXPECT_EQ(p.MuteLook(), 1579u);
    EXPECT_EQ(p.RecordLook(), 1539u);
    EXPECT_EQ(Count(0x300), 0u);

    // Once video starts, the same update pass must enable the three camera buttons.
    ASSERT_EQ(s.StartVideo(), 0);
    UpdatePass();
    for (int id : cameraButtons) EXPECT_TRUE(p.Button(id)->isEnabled()) << id;
}

TEST_F(LivePanelTest, MuteTurnsTheCameraToneOnAndOff) {
    // The audio backend writes played samples to a file, so the check can see that sound really
    // arrived.
    const QString pcm = QString::fromStdString(world_->root()) + "/played.pcm";
    qputenv("QUILLON_AUDIO_BACKEND", ("file:" + pcm).toUtf8());
    CDevInfo& s = Connected();
    CCtrlPanel1& p = Open();
    CVideoWnd* tile = mgr_->GetVideoWndBy(0);

    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_MUTE), Qt::LeftButton);
    EXPECT_TRUE(s.m_bAudioOn.load());
    EXPECT_EQ(tile->m_bIconAudio.load(), 1);
    EXPECT_EQ(p.MuteLook(), 1549u);
    EXPECT_EQ(Tip(p, CCtrlPanel1::IDC_BTN_MUTE), LoadString(2007));
    EXPECT_TRUE(WaitFor([&] { return Count(0x300) == 1; }));
    // More than 1600 bytes in the file means more than a few samples reached the player.
    EXPECT_TRUE(WaitFor([&] { return QFileInfo(pcm).size() > 1600; })) << "no sound reached the player";

    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_MUTE), Qt::LeftButton);
    EXPECT_FALSE(s.m_bAudioOn.load());
    EXPECT_EQ(tile->m_bIconAudio.load(), 0);
    EXPECT_FALSE(tile->m_bAudioOpened.load());
    const char probe[4] = {};
    // A 4-byte probe returns -1, showing that turning sound off also closed the shared player.
    EXPECT_EQ(WIN_Play_Samples(probe, sizeof probe), -1) << "the player is closed";
    EXPECT_EQ(p.MuteLook(), 1579u);
    EXPECT_EQ(Tip(p, CCtrlPanel1::IDC_BTN_MUTE), LoadString(2008));
    EXPECT_TRUE(WaitFor([&] { return Count(0x301) == 1; }));
    // qputenv is process-wide, so the backend is set back for the tests that follow.
    qputenv("QUILLON_AUDIO_BACKEND", "null");
}

TEST_F(LivePanelTest, ASnapshotBeforeTheFirstPictureFailsAndOneOfTheShownPictureIsSaved) {
    // The tile is not on the wall yet: its frames stop at the gate, so no
    // picture has been shown although the camera's video runs.
    CDevInfo& s = Connected(true, false);
    CCtrlPanel1& p = Open();
    ASSERT_TRUE(s.m_bVideoOn.load());
    const QString folder = world_->outputRoot() + "/Snapshot";
    p.OnBnClickedBtnSnapShot();
    // The snapshot fails with notice text 168 for 2 seconds and writes no file.
    EXPECT_EQ(dialogs_.calls, std::vector<std::string>{"notice:" + LoadString(168).toStdString() + ":2"});
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    CVideoWnd* tile = mgr_->GetVideoWndBy(0);
    // Placing the tile opens the gate. Up to 30 seconds are allowed for the first picture to be
    // shown.
    tile->SetRect(0, 0, 320, 240);
    ASSERT_TRUE(WaitFor([&] { return tile->PictureShown(); }, 30000)) << "no picture shown";
    dialogs_.calls.clear();
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_SNAPSHOT), Qt::LeftButton);
    EXPECT_EQ(dialogs_.calls, std::vector<std::string>{"notice:" + LoadString(165).toStdString() + ":2"});
    // The snapshot is named after the camera, Porch, and only one such file may exist.
    const QStringList files = QDir(folder).entryList({"Porch_*.png"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << QDir(folder).entryList(QDir::Files).join(' ').toStdString();
    QImage shot(folder + "/" + files.first());
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(160, 120));
    // Camsim's colour bars across the upper half, below the text box: several
    // clearly different saturated colours along one row.
    std::set<int> hues;
    // Every fourth pixel along the row at one third of the height is sampled. Saturated, not-dark
    // pixels are sorted into 40-degree hue buckets, so three buckets mean at least three clearly
    // different colours.
    for (int x = 0; x < shot.width(); x += 4) {
        const QColor c = shot.pixelColor(x, shot.height() / 3);
        if (c.hsvSaturation() > 100 && c.value() > 60) hues.insert(c.hsvHue() / 40);
    }
    EXPECT_GE(hues.size(), 3u);
}

TEST_F(LivePanelTest, ARecordRequestChecksTheFolderAndTheDiskAndNeverTouchesAUsersFile) {
    CDevInfo& s = Connected();
    CCtrlPanel1& p = Open();
    std::vector<QString> boxes;
    // Every box must be an error box with caption 105; any other box fails the test inside the
    // answerer.
    platform::ui::ScopedMessageBoxAnswerer answer([&](const platform::ui::MessageBoxRequest& r) {
        EXPECT_EQ(r.caption, LoadString(105));
        EXPECT_EQ(r.type, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
        boxes.push_back(r.text);
        return platform::ui::IDOK;
    });
    const QString recording = world_->recordingFolder();
    // rmdir removes the recording folder only if it is empty, making room for the blocking file.
    QDir().rmdir(recording);

    // A regular file where the folder should be.
    {
        // The file is opened and closed at once, which leaves an empty regular file where the
        // folder belongs.
        QFile blocker(recording);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // The request stops at the folder check: box 2019 appears, no recording is requested and the
    // look stays unchanged.
    Command(CCtrlPanel1::IDC_BTN_VIDEORECORD);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.back(), LoadString(2019));
    EXPECT_EQ(s.m_bManualRec.load(), 0);
    EXPECT_EQ(p.RecordLook(), 1539u);
    ASSERT_TRUE(QFile::remove(recording));

    // Low disk space, measured afresh.
    SetDiskStatsSource([](const QString&) { return DiskStats{true, 0, 1000, 10}; });
    Command(CCtrlPanel1::IDC_BTN_VIDEORECORD);
    // The default source is restored right away, so later requests measure the real disk.
    SetDiskStatsSource({});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes.back(), LoadString(2001));
    EXPECT_EQ(s.m_bManualRec.load(), 0);
    // The low-space flag left by the refused request is cleared, so the next request is judged
    // afresh.
    g_objSysSettings.m_bFreeSpaceLow = 0;

    // A user's dummy.dat in the folder stays as it is.
    ASSERT_TRUE(QDir().mkpath(recording));
    {
        QFile user(recording + "/dummy.dat");
        ASSERT_TRUE(user.open(QIODevice::WriteOnly));
        user.write("the user's own bytes");
    }
    // With the folder back and enough space, the request goes through: manual recording is 1 and
    // no new box appears.
    Command(CCtrlPanel1::IDC_BTN_VIDEORECORD);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(s.m_bManualRec.load(), 1);
    EXPECT_EQ(p.RecordLook(), 1574u);
    EXPECT_EQ(Tip(p, CCtrlPanel1::IDC_BTN_VIDEORECORD), LoadString(2006));
    ASSERT_TRUE(WaitFor([&] { return s.m_bRecording.load(); }));
    // At least two entries must exist: the user's dummy.dat and at least one recording file.
    ASSERT_TRUE(WaitFor([&] { return world_->recordings().size() >= 2; }));
    const uint64_t frames = s.VideoWnd()->m_nFramesPassed.load();
    // Ten more frames are awaited so the recording file holds several video records before it is
    // checked.
    ASSERT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() > frames + 10; }));
    {
        QFile user(recording + "/dummy.dat");
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        EXPECT_EQ(user.readAll(), QByteArray("the user's own bytes"));
    }
    // The folder may hold only the user's file and recording files ending in .bin or .binS.
    for (const QString& f : world_->recordings())
        EXPECT_TRUE(f == "dummy.dat" || f.endsWith(".bin") || f.endsWith(".binS")) << f.toStdString();

    // The stop-recording command from a frame thread only resets the look.
    std::thread poster([&] {
        // The command is posted from another thread and handled on the panel's thread, which
        // WaitFor drives below.
        p.PostMessage(platform::ui::WM_COMMAND, CCtrlPanel1::ID_STOP_RECORDING_BUTTON);
    });
    poster.join();
    // Only the button's look and tooltip go back; the request and the running recording are left
    // as they were.
    ASSERT_TRUE(WaitFor([&] { return p.RecordLook() == 1539u; }));
    EXPECT_EQ(Tip(p, CCtrlPanel1::IDC_BTN_VIDEORECORD), LoadString(2005));
    EXPECT_EQ(s.m_bManualRec.load(), 1);
    EXPECT_TRUE(s.m_bRecording.load());

    // Again while recording: the request is cleared and the recording ends.
    p.OnBnClickedBtnVideoRecord();
    // A second record press while recording clears the request at once, and the recording then
    // ends.
    EXPECT_EQ(s.m_bManualRec.load(), 0);
    EXPECT_EQ(p.RecordLook(), 1539u);
    ASSERT_TRUE(WaitFor([&] { return !s.m_bRecording.load(); }));
    QString video;
    // The last .bin file listed is the one checked.
    for (const QString& f : world_->recordings())
        if (f.endsWith(".bin")) video = recording + "/" + f;
    ASSERT_FALSE(video.isEmpty());
    // More than 5 valid video records show the file was written whole, and the user's file did not
    // get in the way.
    EXPECT_GT(VideoRecords(video), 5);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(LivePanelTest, ResetStatusClearsTheRequestAndStopsTheSound) {
    CDevInfo& s = Connected();
    CCtrlPanel1& p = Open();
    // Recording and sound are both started first, so ResetStatus has to undo both.
    Command(CCtrlPanel1::IDC_BTN_VIDEORECORD);
    ASSERT_EQ(s.m_bManualRec.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return s.m_bRecording.load(); }));
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_MUTE), Qt::LeftButton);
    ASSERT_TRUE(s.m_bAudioOn.load());
    ASSERT_TRUE(WaitFor([&] { return Count(0x300) == 1; }));

    // ResetStatus clears the manual request and the sound and resets both looks. The camera then
    // receives one 0x301 command and the recording stops.
    p.ResetStatus();
    EXPECT_EQ(s.m_bManualRec.load(), 0);
    EXPECT_FALSE(s.m_bAudioOn.load());
    EXPECT_EQ(p.MuteLook(), 1579u);
    EXPECT_EQ(p.RecordLook(), 1539u);
    EXPECT_TRUE(WaitFor([&] { return Count(0x301) == 1; }));
    EXPECT_TRUE(WaitFor([&] { return !s.m_bRecording.load(); }));
}

TEST_F(LivePanelTest, TheEventButtonPausesSoundOnlyWhileTheDialogRuns) {
    CDevInfo& s = Connected();
    CCtrlPanel1& p = Open();
    CVideoWnd* tile = mgr_->GetVideoWndBy(0);
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_MUTE), Qt::LeftButton);
    ASSERT_TRUE(s.m_bAudioOn.load());
    ASSERT_TRUE(WaitFor([&] { return Count(0x300) == 1; }));

    bool audioDuringDialog = true;
    // The callback runs while EventPlay is in progress. It records the sound state then and waits
    // for the camera to receive the 0x301 command.
    dialogs_.onEventPlay = [&] {
        audioDuringDialog = s.m_bAudioOn.load();
        EXPECT_TRUE(WaitFor([&] { return Count(0x301) == 1; }));
    };
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_EVENT), Qt::LeftButton);
    EXPECT_EQ(dialogs_.calls, std::vector<std::string>{"eventplay:Porch"});
    EXPECT_FALSE(audioDuringDialog);
    EXPECT_TRUE(s.m_bAudioOn.load());
    // After the dialog, sound is back on and a second 0x300 command has been sent, with the look
    // and tile icon matching.
    EXPECT_TRUE(WaitFor([&] { return Count(0x300) == 2; }));
    EXPECT_EQ(p.MuteLook(), 1549u);
    EXPECT_EQ(tile->m_bIconAudio.load(), 1);

    // Sound off: nothing is started afterwards.
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_MUTE), Qt::LeftButton);
    ASSERT_FALSE(s.m_bAudioOn.load());
    // With sound off beforehand, the dialog must leave it off and send no new 0x300 command.
    dialogs_.onEventPlay = [&] { audioDuringDialog = s.m_bAudioOn.load(); };
    dialogs_.calls.clear();
    QTest::mouseClick(p.Button(CCtrlPanel1::IDC_BTN_EVENT), Qt::LeftButton);
    EXPECT_EQ(dialogs_.calls, std::vector<std::string>{"eventplay:Porch"});
    EXPECT_FALSE(audioDuringDialog);
    EXPECT_FALSE(s.m_bAudioOn.load());
    EXPECT_EQ(p.MuteLook(), 1579u);
    EXPECT_EQ(tile->m_bIconAudio.load(), 0);
    // The pause gives a late restart time to reach the camera before the count is checked to still
    // be 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(0x300), 2u);
}
