/*
 * Exercises how commands, update requests, keys and timers travel through the toolkit's windows.
 * The fixture nests a page inside a panel inside a frame. Each window's OnCmdMsg asks its inner
 * window first and then its own handlers, and the frame's base then tries its view, document and
 * application targets. All three override PreTranslateMessage to count key presses in one shared
 * HookLog. Further tests cover dialog-item ints, radio ranges, links, top-most switching, how the
 * icon and string lookup follow the resource root, and what reaches a handler while a dialog is
 * being destroyed.
 */
#include "platform/sys/string_table.h"
#include "platform/ui/cmd_ui.h"
#include "platform/ui/frame_wnd.h"
#include "platform/ui/grid_ctrl.h"
#include "platform/ui/link_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "toolkit_fixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWindow>
#include <map>

using namespace platform::ui;
using toolkit_test::kFixtures;
using toolkit_test::Seen;
using toolkit_test::ToolkitDialog;

namespace {

// Waits until cond holds, at most a generous while.
template <class F>
bool eventually(F cond, int ms = 5000) {
    // Polls every 10 ms while letting events run, so timers and posted messages are handled
    // meanwhile; the final cond() reports the state at the deadline.
    QElapsedTimer clock;
    clock.start();
    while (!cond() && clock.elapsed() < ms) QTest::qWait(10);
    return cond();
}

// Counts the key presses each window's hook sees, by key.
struct HookLog {
    // The key is (window name, Qt key code). Only KeyPress events are counted, so key releases and
    // other events passing a hook leave the map unchanged.
    std::map<std::pair<QString, int>, int> presses;
    void note(const QString& who, QEvent* e) {
        if (e->type() == QEvent::KeyPress) ++presses[{who, static_cast<QKeyEvent*>(e)->key()}];
    }
    int of(const QString& who, int key) const {
        auto it = presses.find({who, key});
        // A pair that was never pressed reads 0.
        return it == presses.end() ? 0 : it->second;
    }
};

// A page that locks its controls while the camera records, checked on every
// command or update request routed through it.
class CPageTest : public CDialog {
public:
    // Command 32780 is bound on the page, so a WM_COMMAND sent to the frame can show that it
    // reaches this page through the panel.
    explicit CPageTest(HookLog* log) : CDialog(9005), log_(log) { BindCommand(32780, &CPageTest::OnPageCommand); }
    bool OnCmdMsg(int id, int code, const NotifyInfo& info) override {
        // These enables run on every routed call, update passes included, before the base
        // dispatch. Flipping recording therefore takes effect on the next pass without any handler
        // bound to 3101 or 3102.
        EnableDlgItem(3101, !recording);
        EnableDlgItem(3102, !recording);
        return CDialog::OnCmdMsg(id, code, info);
    }
    bool PreTranslateMessage(QObject* t, QEvent* e) override {
        // Logs the event, then returns the base result, so the key is handled as usual.
        log_->note("page", e);
        return CDialog::PreTranslateMessage(t, e);
    }
    void OnPageCommand() { ++pageCommands; }
    bool recording = false;
    int pageCommands = 0;

private:
    HookLog* log_;
};

class CPanelTest : public CDialog {
public:
    explicit CPanelTest(HookLog* log) : CDialog(9004), page(log), log_(log) {
        // The update pass calls these two update handlers. OnFillDevInfo does nothing; its binding
        // gives a posted WM_USER + 1 a handler to reach.
        BindUpdateCommandUI(3001, &CPanelTest::OnUpdateSnapShot);
        BindUpdateCommandUI(3002, &CPanelTest::OnUpdateTopMost);
        BindMessage(WM_USER + 1, &CPanelTest::OnFillDevInfo);
    }
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        // The page is created inside tab widget 3003, so it exists only once the panel's controls
        // are built; the return value is whether the page's Create succeeded.
        return page.Create(DlgItem<QTabWidget>(3003));
    }
    bool OnCmdMsg(int id, int code, const NotifyInfo& info) override {
        // Page first: a command bound in both places is taken by the page and never reaches the
        // panel's own handlers.
        if (page.OnCmdMsg(id, code, info)) return true;
        return CDialog::OnCmdMsg(id, code, info);
    }
    bool PreTranslateMessage(QObject* t, QEvent* e) override {
        log_->note("panel", e);
        return CDialog::PreTranslateMessage(t, e);
    }
    void OnUpdateSnapShot(CCmdUI* ui) { ui->Enable(videoOn); }
    // SetCheck runs on every pass, so it overrides whatever a click did to 3002.
    void OnUpdateTopMost(CCmdUI* ui) { ui->SetCheck(topMost ? 1 : 0); }
    LRESULT OnFillDevInfo(WPARAM, LPARAM) { return 0; }

    CPageTest page;
    bool videoOn = true, topMost = false;

private:
    HookLog* log_;
};

class CViewTest : public QWidget, public CWnd {
public:
    // CWnd is given this same widget; the bound lambda records that the view took 32800.
    CViewTest() : CWnd(this) { BindCommandFn(32800, 0, [this](int) { handled.push_back("view"); }); }
    std::vector<QString> handled;
};

class CTargetTest : public CCmdTarget {
public:
    CTargetTest(std::vector<QString>* log, QString name, std::vector<int> ids) {
        // Every given id appends name to the shared log, so the log shows which target took each
        // command and in what order.
        for (int id : ids) BindCommandFn(id, 0, [log, name](int) { log->push_back(name); });
    }
};

class CMainFrameTest : public CFrameWnd {
public:
    explicit CMainFrameTest(HookLog* log) : panel(log), log_(log) {
        // Only the central widget is built here; the fixture creates the panel into it afterwards.
        auto* central = new QWidget(this);
        setCentralWidget(central);
        resize(400, 300);
    }
    bool OnCmdMsg(int id, int code, const NotifyInfo& info) override {
        // The panel, and through it the page, is asked before the frame's own chain.
        if (panel.OnCmdMsg(id, code, info)) return true;
        return CFrameWnd::OnCmdMsg(id, code, info);
    }
    bool PreTranslateMessage(QObject* t, QEvent* e) override {
        log_->note("frame", e);
        return CFrameWnd::PreTranslateMessage(t, e);
    }
    CPanelTest panel;

private:
    HookLog* log_;
};

class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        // The panel's and page's templates are loaded from kFixtures, so the root must be set
        // before Create.
        SetResourceRoot(kFixtures);
        frame = std::make_unique<CMainFrameTest>(&hooks);
        ASSERT_TRUE(frame->panel.Create(frame->centralWidget())) << qPrintable(frame->panel.TemplateError());
        frame->show();
        frame->activateWindow();
        // The window must be exposed before focus and key clicks can act on it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    void TearDown() override {
        // The frame, whose windows hold a pointer to hooks, is destroyed here before the root is
        // cleared.
        frame.reset();
        SetResourceRoot(QString());
    }

    HookLog hooks;
    std::unique_ptr<CMainFrameTest> frame;
};

}  // namespace

TEST_F(Routing, ACommandTravelsPanelPagesViewDocumentAndApplication) {
    std::vector<QString> log;
    CViewTest view;
    CTargetTest doc(&log, "doc", {32801, 32802});
    // app binds all four ids: 32800 overlaps the view, 32801 and 32802 overlap doc, and only 32803
    // belongs to app alone.
    CTargetTest app(&log, "app", {32800, 32801, 32802, 32803});
    frame->SetActiveView(&view);
    frame->SetDocument(&doc);
    frame->SetApplication(&app);

    // The low word is the command id, the high word the notification code 0.
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(32780, 0));
    EXPECT_EQ(frame->panel.page.pageCommands, 1) << "the panel's page handles its own command";
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(32800, 0));
    EXPECT_EQ(view.handled, std::vector<QString>{"view"}) << "the view comes before the application";
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(32801, 0));
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(32803, 0));
    // 32801 stops at doc, and 32803 reaches app because no one nearer binds it.
    EXPECT_EQ(log, (std::vector<QString>{"doc", "app"}));
    // 4711 is bound nowhere, so OnCmdMsg returns false. The page's count stays at 1 even though
    // the call passed through it.
    EXPECT_FALSE(frame->OnCmdMsg(4711, CN_COMMAND, NotifyInfo())) << "nobody handles an unknown command";
    EXPECT_EQ(frame->panel.page.pageCommands, 1);
}

TEST_F(Routing, TheUpdatePassSetsControlsOnAPanelBehindAPage) {
    CPageTest& page = frame->panel.page;
    ASSERT_TRUE(page.GetDlgItem(3101));
    EXPECT_TRUE(page.IsDlgItemEnabled(3101));

    // Without any input the periodic pass comes by.
    page.recording = true;
    // No message is sent after these changes; only the frame's own timed pass can apply them.
    frame->panel.videoOn = false;
    frame->panel.topMost = true;
    // The page disables 3101 inside OnCmdMsg, which the update pass drives.
    EXPECT_TRUE(eventually([&] { return !page.IsDlgItemEnabled(3101); }));
    EXPECT_FALSE(page.IsDlgItemEnabled(3102));
    EXPECT_FALSE(frame->panel.IsDlgItemEnabled(3001));
    // topMost is true, so the handler calls SetCheck(1).
    EXPECT_EQ(frame->panel.IsDlgButtonChecked(3002), 1);

    // An input burst brings a pass at once, before the period is up.
    page.recording = false;
    frame->panel.videoOn = true;
    // PassCount tells a pass triggered by input apart from the periodic one.
    int before = frame->UpdatePass()->PassCount();
    QTest::mouseClick(frame->panel.GetDlgItem(3002), Qt::LeftButton);
    QCoreApplication::processEvents();
    // A single processEvents is enough only if the click brought on the pass at once.
    EXPECT_GT(frame->UpdatePass()->PassCount(), before);
    EXPECT_TRUE(page.IsDlgItemEnabled(3101));
    EXPECT_TRUE(frame->panel.IsDlgItemEnabled(3001));
    EXPECT_EQ(frame->panel.IsDlgButtonChecked(3002), 1) << "the update handler wins over the click";

    // So does a posted message.
    page.recording = true;
    before = frame->UpdatePass()->PassCount();
    frame->panel.PostMessage(WM_USER + 1);
    QCoreApplication::processEvents();
    // Processed twice, so the posted message and anything it queues are both handled before the
    // count is read.
    QCoreApplication::processEvents();
    EXPECT_GT(frame->UpdatePass()->PassCount(), before);
    EXPECT_FALSE(page.IsDlgItemEnabled(3101));
}

TEST_F(Routing, EachWindowOnThePathSeesAKeyOnce) {
    auto* grid = frame->panel.page.DlgItem<CGridCtrl>(3102);
    grid->SetRowCount(4);
    grid->SetColumnCount(2);
    grid->SetListMode(true);
    // Row 1 is selected and focused so that Up has somewhere to move.
    grid->SetSelectedRange(1, 0, 1, 1);
    grid->SetFocusCell(1, 0);
    auto* add = frame->panel.page.GetDlgItem(3101);
    for (QWidget* target : {static_cast<QWidget*>(grid), add}) {
        // Counts are cleared for each target, so each expected 1 covers one press into one focused
        // control.
        hooks.presses.clear();
        target->setFocus();
        for (int key : {Qt::Key_F5, Qt::Key_Up, Qt::Key_Escape}) {
            QTest::keyClick(target, static_cast<Qt::Key>(key));
            for (const char* who : {"page", "panel", "frame"})
                EXPECT_EQ(hooks.of(who, key), 1) << who << " key " << key << " into " << target->metaObject()->className();
        }
    }
    // Up moved the focus cell from row 1 to row 0.
    EXPECT_EQ(grid->GetFocusCell().row, 0) << "a key no hook consumed still reached the grid";
}

namespace {

// OnCancel only counts and does not close, so Escape can be pressed repeatedly on one open dialog.
class CDlgKeys : public toolkit_test::CDlgToolkit {
public:
    bool PreTranslateMessage(QObject* t, QEvent* e) override {
        log.note("dialog", e);
        return CDialog::PreTranslateMessage(t, e);
    }
    void OnCancel() override { ++cancels; }
    HookLog log;
    int cancels = 0;
};

}  // namespace

TEST(PreTranslate, KeysIntoAnEditAListAndAButtonReachTheDialogsHookOnce) {
    gui_test::App();
    SetResourceRoot(kFixtures);
    {
        CDlgKeys dlg;
        ASSERT_TRUE(dlg.Create(nullptr));
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto* list = dlg.DlgItem<CListCtrl>(2001);
        list->InsertColumn(0, "No", LVCFMT_LEFT, 50);
        for (int i = 0; i < 3; ++i) list->InsertItem(i, QString::number(i));
        // Item 2 is focused, so one Up should land on item 1.
        list->SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        for (int id : {2006, 2001, 2007}) {
            dlg.log.presses.clear();
            QWidget* target = dlg.GetDlgItem(id);
            target->setFocus();
            for (int key : {Qt::Key_F5, Qt::Key_Up, Qt::Key_Escape}) {
                QTest::keyClick(target, static_cast<Qt::Key>(key));
                // A count of 2 would mean the dialog's hook ran twice for one press.
                EXPECT_EQ(dlg.log.of("dialog", key), 1) << "control " << id << " key " << key;
            }
        }
        EXPECT_EQ(list->GetNextItem(-1, LVNI_FOCUSED), 1) << "Up still moved the list";
        EXPECT_EQ(dlg.cancels, 3) << "Esc still cancels, once per press";
        dlg.DestroyWindow();
    }
    SetResourceRoot(QString());
}

namespace {

class CTimerTest : public QWidget, public CWnd {
public:
    CTimerTest() : CWnd(this) {}
    // Tick 7 replaces itself with 8. Tick 8 kills everything, then starts 7 and kills it at once,
    // so after 7 and 8 nothing should remain scheduled.
    void OnTimer(int id) override {
        ticks.push_back(id);
        if (id == 7) {
            // Stop and start others from inside the tick.
            KillTimer(7);
            SetTimer(8, 1);
        } else if (id == 8) {
            KillAllTimers();
            SetTimer(7, 1);
            KillTimer(7);
        }
    }
    std::vector<int> ticks;
};

}  // namespace

TEST(Timers, KillingATimerInsideItsOwnTickIsSafe) {
    gui_test::App();
    CTimerTest w;
    w.SetTimer(7, 1);
    EXPECT_TRUE(eventually([&] { return w.ticks.size() >= 2; }));
    // The extra wait gives any timer still alive time to add ticks to the vector.
    QTest::qWait(50);
    EXPECT_EQ(w.ticks, (std::vector<int>{7, 8})) << "each timer ticked once and stayed dead";
    EXPECT_FALSE(w.HasTimer(7));
    EXPECT_FALSE(w.HasTimer(8));
}

TEST_F(ToolkitDialog, DialogItemIntsReadLikeTheEditShowsThem) {
    // In the cases, surrounding spaces are accepted and a minus sign is refused when unsigned.
    // 4294967296 overflows unsigned and 2147483648 overflows signed. Trailing letters, an inner
    // space, empty text, a lone minus and full-width digits all fail, and every failure returns 0.
    struct Case {
        const char* text;
        bool isSigned;
        bool translated;
        unsigned value;
    } cases[] = {
        {"42", true, true, 42},
        {" -12 ", true, true, static_cast<unsigned>(-12)},
        {"-12", false, false, 0},
        {"4294967295", false, true, 4294967295u},
        {"4294967296", false, false, 0},
        {"2147483647", true, true, 2147483647u},
        {"2147483648", true, false, 0},
        {"-2147483648", true, true, 0x80000000u},
        {"12a", true, false, 0},
        {"1 2", true, false, 0},
        {"", true, false, 0},
        {"-", true, false, 0},
        {"０１", true, false, 0},
    };
    for (const Case& c : cases) {
        dlg.SetDlgItemText(2014, QString::fromUtf8(c.text));
        // Starts as the opposite of the expected flag, so a passing check proves the call wrote
        // it.
        bool translated = !c.translated;
        EXPECT_EQ(dlg.GetDlgItemInt(2014, &translated, c.isSigned), c.value) << c.text;
        EXPECT_EQ(translated, c.translated) << c.text;
    }
    // Id 4711 has no control and reads 0.
    EXPECT_EQ(dlg.GetDlgItemInt(4711), 0u);
    dlg.SetDlgItemInt(2014, static_cast<unsigned>(-5));
    EXPECT_EQ(dlg.GetDlgItemText(2014), "-5");
    // Read as unsigned, the same bits print as 2^32 - 5 = 4294967291.
    dlg.SetDlgItemInt(2014, static_cast<unsigned>(-5), false);
    EXPECT_EQ(dlg.GetDlgItemText(2014), "4294967291");
}

TEST_F(ToolkitDialog, RadioGroupsAreCheckedByRange) {
    // 2010 starts checked in the fixture template.
    EXPECT_EQ(dlg.GetCheckedRadioButton(2010, 2012), 2010);
    dlg.CheckRadioButton(2010, 2012, 2012);
    // 2012 starts a group of its own: checking it clears the other group.
    EXPECT_EQ(dlg.IsDlgButtonChecked(2010), 0);
    EXPECT_EQ(dlg.IsDlgButtonChecked(2012), 1);
    EXPECT_EQ(dlg.GetCheckedRadioButton(2010, 2012), 2012);
    dlg.CheckRadioButton(2010, 2011, 2011);
    EXPECT_EQ(dlg.GetCheckedRadioButton(2010, 2011), 2011);
    EXPECT_EQ(dlg.IsDlgButtonChecked(2012), 1) << "outside the range: untouched";
    dlg.CheckDlgButton(2012, 0);
    EXPECT_EQ(dlg.IsDlgButtonChecked(2012), 0) << "a program may clear the only checked radio of a group";
    // With nothing checked in the range, the result is 0.
    EXPECT_EQ(dlg.GetCheckedRadioButton(2012, 2012), 0);
    // A click keeps the group exclusive.
    QTest::mouseClick(dlg.GetDlgItem(2010), Qt::LeftButton);
    EXPECT_EQ(dlg.GetCheckedRadioButton(2010, 2012), 2010);
    EXPECT_EQ(dlg.IsDlgButtonChecked(2011), 0);
}

TEST_F(ToolkitDialog, LinksShowTextAsTextAndReportWhichWasClicked) {
    auto* link = dlg.DlgItem<CLinkCtrl>(2013);
    ASSERT_TRUE(link);
    // Record starts logging NM_CLICK from 2013 so that SeenOf can list them.
    dlg.Record(2013, NM_CLICK);
    EXPECT_EQ(dlg.GetDlgItemText(2013), QStringLiteral("Android と iOS <b>版</b>"));
    EXPECT_FALSE(link->text().contains("<b>")) << "markup outside the links is shown, not obeyed";
    EXPECT_EQ(link->GetLinkCount(), 2);
    EXPECT_EQ(link->GetItemUrl(0), "store:android");
    EXPECT_EQ(link->GetItemUrl(1), QString());
    // A "#1" activation is reported with 1 in the item field of the recorded notification.
    emit link->linkActivated("#1");
    EXPECT_EQ(dlg.SeenOf(2013, NM_CLICK), (std::vector<Seen>{{2013, NM_CLICK, 1, -1}}));
    emit link->linkActivated("https://example.invalid/");
    EXPECT_EQ(dlg.SeenOf(2013, NM_CLICK).size(), 1u) << "only the control's own links count";

    // A single link with no href.
    dlg.SetDlgItemText(2013, QStringLiteral("<a>ひとつ</a>"));
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_EQ(dlg.SeenOf(2013, NM_CLICK).back().item, 0) << "Enter follows the one link";
}

TEST_F(ToolkitDialog, TopMostChangesInPlace) {
    // The id and geometry are captured so the test can show the switch kept the same native window
    // and its place.
    const WId id = dlg.winId();
    const QRect where = dlg.geometry();
    EXPECT_FALSE(dlg.IsTopMost());
    ASSERT_TRUE(dlg.SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_TRUE(dlg.IsTopMost());
    EXPECT_TRUE(dlg.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dlg.winId(), id) << "the same native window";
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.geometry(), where);
    ASSERT_TRUE(dlg.SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_FALSE(dlg.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dlg.winId(), id);
    // SWP_HIDEWINDOW hides in the same call that moves the window to (30, 40), and SWP_NOSIZE
    // keeps the 0, 0 size from being applied.
    ASSERT_TRUE(dlg.SetWindowPos(HWND_TOP, 30, 40, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW));
    EXPECT_EQ(dlg.pos(), QPoint(30, 40));
    EXPECT_FALSE(dlg.isVisible());
}

TEST(Resources, TheProgramIconIsEveryDialogsAndStringsMoveWithTheRoot) {
    gui_test::App();
    QTemporaryDir root;
    QDir(root.path()).mkpath("dialogs");
    QDir(root.path()).mkpath("strings");
    QFile::copy(kFixtures + "/dialogs/9003.json", root.path() + "/dialogs/9003.json");
    // The images are linked in from the program's tree, so icon 101 is found under the new root.
    QFile::link(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res/images"), root.path() + "/images");
    QFile table(root.path() + "/strings/1041.tsv");
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // This table supplies LoadString(105) once the UI language is Japanese and the root points
    // here.
    table.write("105\t注意（テスト）\n");
    table.close();
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    SetResourceRoot(root.path());
    EXPECT_EQ(LoadString(105), QStringLiteral("注意（テスト）"));
    {
        CDialog dlg(9003);
        ASSERT_TRUE(dlg.Create(nullptr));
        EXPECT_FALSE(dlg.GetIcon(true).isNull()) << "icon 101 without asking";
        EXPECT_TRUE(dlg.GetIcon(false).availableSizes().contains(QSize(16, 16)));
        QPixmap mine(8, 8);
        mine.fill(Qt::red);
        // Replaces the icon stored for true; the next check shows only the 8 x 8 size remains.
        dlg.SetIcon(QIcon(mine), true);
        EXPECT_EQ(dlg.GetIcon(true).availableSizes(), QList<QSize>{QSize(8, 8)});
        dlg.DestroyWindow();
    }
    SetResourceRoot(QString());
    EXPECT_NE(LoadString(105), QStringLiteral("注意（テスト）")) << "back to the default tables";
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}

namespace {

// A dialog of its own class whose handler counts, outside the dialog, what
// reaches it.
class CDlgFocusWatch : public CDialog {
public:
    explicit CDlgFocusWatch(int* reached) : CDialog(9003), reached_(reached) {
        // Binds the list's kill-focus notification, so every focus loss of 2001 is counted.
        BindNotify(2001, NM_KILLFOCUS, &CDlgFocusWatch::OnListKillFocus);
    }

private:
    // Each call adds 1 while name_ still starts with 'a', and 100 otherwise.
    void OnListKillFocus() { *reached_ += name_[0] == 'a' ? 1 : 100; }
    int* reached_;
    std::string name_ = "a member the handler reads";
};

}  // namespace

TEST(DialogEnd, AShownDialogDestroyedWithAFocusedListRoutesNothingIntoItself) {
    gui_test::App();
    SetResourceRoot(kFixtures);
    int reached = 0;
    auto* dlg = new CDlgFocusWatch(&reached);
    ASSERT_TRUE(dlg->Create(nullptr)) << qPrintable(dlg->TemplateError());
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    auto* list = dlg->DlgItem<CListCtrl>(2001);
    ASSERT_TRUE(list);
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    // Focus moving inside the live dialog still reaches the handler.
    dlg->DlgItem<QWidget>(2002)->setFocus();
    // Moving focus to 2002 takes it from the list, which calls the handler once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reached == 1; }));
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    // Destroyed while shown: the list loses its focus as its parent goes,
    // after the dialog's own part is gone.
    delete dlg;
    // The focus loss during destruction must not add to the count.
    EXPECT_EQ(reached, 1);
    SetResourceRoot(QString());
}
