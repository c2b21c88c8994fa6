// The main frame in process, offscreen: its sizes, the status bar, the exit
// confirmation, the command route and the docking bar; and the application
// object's ways out (a cancelled login, a termination signal while a box is
// open).
#include "app/AboutDlg.h"
#include "app/FullScreenHandler.h"
#include "app/MainFrm.h"
#include "app/QuillonApp.h"
#include "app_resources.h"
#include "exit_cases.h"
#include "fit_check.h"
#include "core/DlgSysLogin.h"
#include "core/sys_settings.h"
#include "gui_env.h"
#include "live_world.h"
#include "devicelist/CtrlPanel1.h"
#include "liveview/QuillonView.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/sys/string_table.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/tooltip.h"
#include "widgets/ButtonPv.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <vector>

using namespace platform::ui;

namespace {

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        ASSERT_TRUE(world_.ok());
        SetResourceRoot(QString::fromStdString(quillon::test::AppResources()));
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        g_csLoginUser = QStringLiteral("kenji");
        // A deployment configuration with a lock name of this test's own.
        config_ = world_.root() + "/quillon.ini";
        std::ofstream(config_) << "[app]\ninstance_name=quillon-frame-test-" << getpid() << "\n";
        setenv("QUILLON_CONFIG", config_.c_str(), 1);
    }
    void TearDown() override {
        SetResourceRoot(QString());
        unsetenv("QUILLON_CONFIG");
    }

    // A created frame, shown, with layouts done.
    std::unique_ptr<CMainFrame> MakeFrame() {
        auto f = std::make_unique<CMainFrame>();
        EXPECT_TRUE(f->Create()) << qPrintable(f->CreateError());
        f->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
        QCoreApplication::processEvents();
        return f;
    }

    quillon::test::LiveWorld world_;
    std::string config_;
};

QRect Geometry(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

}  // namespace

TEST_F(Frame, FixedSizesWithTheListShownAndHidden) {
    g_objSysSettings.ShowList = 0;
    auto f = MakeFrame();
    EXPECT_EQ(f->size(), QSize(400, 548));
    EXPECT_EQ(f->minimumSize(), f->maximumSize()) << "the user cannot resize it";
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Geometry(f->View()), QRect(0, 0, 400, 450));
    EXPECT_EQ(f->DockPageBar().height(), 98);

    f->move(37, 41);
    QCoreApplication::processEvents();
    const QPoint topLeft = f->geometry().topLeft();
    g_objSysSettings.ShowList = 1;
    f->SwitchWindowType();
    QCoreApplication::processEvents();
    EXPECT_EQ(f->size(), QSize(400, 718));
    EXPECT_EQ(f->geometry().topLeft(), topLeft);
    EXPECT_EQ(f->minimumSize(), QSize(400, 718));
    EXPECT_EQ(f->maximumSize(), QSize(400, 718));
    EXPECT_EQ(Geometry(f->View()), QRect(0, 0, 400, 450));
    EXPECT_EQ(f->DockPageBar().height(), 268);
    EXPECT_EQ(Geometry(&f->DockPageBar()).top(), 450);

    // The view raises the minimum before it goes full screen: the frame is
    // not resized for that; a normal form again fixes its size at once.
    f->SetMinTrackSize(QSize(1940, 1180));
    EXPECT_EQ(f->size(), QSize(400, 718));
    EXPECT_EQ(f->GetMinTrackSize(), QSize(1940, 1180));
    f->SetMinTrackSize(QSize(400, 548));
    EXPECT_EQ(f->size(), QSize(400, 548));
    EXPECT_EQ(f->minimumSize(), f->maximumSize());
}

TEST_F(Frame, StatusBarHiddenByTheProfileShownWithItsPanes) {
    g_objSysSettings.ctrl_bit = g_objSysSettings.ctrl_bit | CTRL_BIT_HIDE_STATUSBAR;
    auto f = MakeFrame();
    EXPECT_FALSE(f->StatusBar()->isVisible());

    g_objSysSettings.ctrl_bit = g_objSysSettings.ctrl_bit & ~CTRL_BIT_HIDE_STATUSBAR;
    f->ShowStatusBarByPara();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->StatusBar()->isVisible());
    EXPECT_EQ(f->StatusBar()->objectName(), "59393");
    EXPECT_EQ(f->PaneText(0), "Ready");
    EXPECT_EQ(f->PaneText(1), "");
    EXPECT_EQ(f->PaneText(2), "kenji");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Login date: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(f->PaneText(3))
                    .hasMatch())
        << qPrintable(f->PaneText(3));
    const int widths[] = {120, 140, 190, 165};
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(f->PaneWidth(i), widths[i - 1]) << i;
    for (int i = 4; i < CMainFrame::kPaneCount; ++i) EXPECT_EQ(f->PaneText(i), "") << i;
    EXPECT_EQ(f->size(), g_objSysSettings.ShowList ? QSize(400, 718) : QSize(400, 548)) << "the frame keeps its size";
}

// What the window manager's close (its close button, Alt+F4) delivers: a
// close event on the widget's native window, as from the window system.
void WindowManagerClose(QWidget* w) {
    ASSERT_NE(w->windowHandle(), nullptr);
    QCloseEvent e;
    QCoreApplication::sendEvent(w->windowHandle(), &e);
    QCoreApplication::processEvents();
}

// The frame's own close, and the window manager's on the frame as shown and
// full screen: each asks first when the profile says so.
TEST_F(Frame, ExitConfirmation) {
    using quillon::test::ExitCase;
    enum class How { kFrameClose, kWindowManager, kWindowManagerFullScreen };
    for (const auto& [how, c] : [&] {
             std::vector<std::pair<How, ExitCase>> all;
             for (How h : {How::kFrameClose, How::kWindowManager, How::kWindowManagerFullScreen})
                 for (const ExitCase& one : quillon::test::kExitCases) all.push_back({h, one});
             return all;
         }()) {
        SCOPED_TRACE(testing::Message() << c.name << ", way " << static_cast<int>(how));
        quillon::test::ExitCaseScope scope(c);
        const std::vector<MessageBoxRequest>& asked = scope.asked;
        auto f = MakeFrame();
        int closed = 0;
        QObject::connect(f.get(), &CMainFrame::closed, [&] { ++closed; });
        if (how == How::kWindowManagerFullScreen) {
            f->Maximize(f->View());
            QCoreApplication::processEvents();
            ASSERT_TRUE(f->IsFullScreen());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
        }
        if (how == How::kFrameClose) f->SendMessage(WM_CLOSE);
        else WindowManagerClose(f.get());
        EXPECT_EQ(f->isVisible(), !c.closes);
        EXPECT_EQ(closed, c.closes ? 1 : 0);
        ASSERT_EQ(asked.size(), c.confirmBit ? 1u : 0u);
        if (c.confirmBit) {
            EXPECT_EQ(asked[0].text, "Are you sure to close this software ?");
            EXPECT_EQ(asked[0].caption, "Note");
            EXPECT_EQ(asked[0].type, MB_YESNO | MB_ICONQUESTION);
        }
        if (how == How::kWindowManagerFullScreen) f->Restore();  // the handler is the program's one
    }
}

TEST_F(Frame, TheWindowManagersCloseOnADialogClosesOnlyItAndTheFloatingBarStays) {
    // On a dialog of the program only the dialog goes; on the floating bar
    // nothing, its Close stays greyed.
    g_objSysSettings.ShowList = 1;
    auto f = MakeFrame();
    int closed = 0;
    QObject::connect(f.get(), &CMainFrame::closed, [&] { ++closed; });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            closer.stop();
            WindowManagerClose(w);
        }
    });
    closer.start(10);
    CAboutDlg about;
    EXPECT_EQ(about.DoModal(), IDCANCEL);
    EXPECT_TRUE(f->isVisible());

    CMyDockPageBar& bar = f->DockPageBar();
    bar.setFloating(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(bar.isWindow());
    WindowManagerClose(&bar);
    EXPECT_TRUE(bar.isVisible()) << "the floating bar cannot be closed";
    EXPECT_EQ(bar.m_bCloseGreyed, 1);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(closed, 0);
}

TEST_F(Frame, CommandsGoToThePanelFirstThenViewDocumentFrameApplication) {
    CQuillonApp app;
    CCmdTarget doc;
    auto f = MakeFrame();
    f->SetDocument(&doc);
    f->SetApplication(&app);
    CWnd* view = CWnd::FromWidget(f->View());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(f->GetActiveView(), view);

    std::vector<std::string> calls;
    auto bind = [&](CCmdTarget* t, int id, const char* who) {
        t->BindCommandFn(id, CN_COMMAND, [&calls, who](int) { calls.push_back(who); });
    };
    bind(f->CtrlPanel(), 5001, "panel");
    bind(view, 5001, "view");
    bind(view, 5002, "view");
    bind(&doc, 5002, "doc");
    bind(&doc, 5003, "doc");
    bind(f.get(), 5003, "frame");
    bind(f.get(), 5004, "frame");
    for (int id : {5001, 5002, 5003, 5004}) EXPECT_TRUE(f->OnCmdMsg(id, CN_COMMAND)) << id;
    EXPECT_EQ(calls, (std::vector<std::string>{"panel", "view", "doc", "frame"}));
    EXPECT_FALSE(f->OnCmdMsg(5999, CN_COMMAND));

    // The standard About command reaches the application, which opens the box.
    QString seen;
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (auto* about = dynamic_cast<CAboutDlg*>(w)) {
            seen = about->GetDlgItemText(32125);
            about->EndDialog(IDOK);
        }
    });
    EXPECT_TRUE(f->OnCmdMsg(CQuillonApp::ID_APP_ABOUT, CN_COMMAND));
    EXPECT_EQ(seen, "Zelvin Version 1.0.0.6");
}

TEST_F(Frame, TheCameraListFileCommandsReachTheListPage) {
    world_.addDevice({QStringLiteral("Porch"), QStringLiteral("PORCHUID000000000001"), QStringLiteral("admin"),
                      QStringLiteral("pw-1"), 0});
    auto f = MakeFrame();
    // The cameras as start-up loads and lists them.
    auto* panel = dynamic_cast<CCtrlPanel1*>(f->CtrlPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->ListPage(), nullptr);
    ASSERT_NE(g_QuillonView, nullptr);
    g_QuillonView->GetVideoWndMgr().ReadDevInfosFromDB();
    panel->ListPage()->FillDevInfo();
    ASSERT_EQ(panel->ListPage()->Grid()->GetItemText(0, 2), QStringLiteral("PORCHUID000000000001"));
    const QString target = QString::fromStdString(world_.root()) + QStringLiteral("/cameras.csv");
    int asked = 0;
    ScopedFileDialogAnswerer files([&](const FileDialogRequest& r) -> std::optional<QString> {
        ++asked;
        if (r.kind == FileDialogRequest::kSaveFile) return target;
        return std::nullopt;  // the import is cancelled at its file
    });
    ScopedMessageBoxAnswerer boxes([](const MessageBoxRequest&) { return IDYES; });
    // Export (1275): the registered camera's line, in a file for its owner only.
    EXPECT_TRUE(f->OnCmdMsg(1275, CN_COMMAND));
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << "nothing exported";
    EXPECT_TRUE(out.readAll().contains("PORCHUID000000000001"));
    struct stat st {};
    ASSERT_EQ(stat(target.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Import (1277) cancelled at the file: the camera stays.
    EXPECT_TRUE(f->OnCmdMsg(1277, CN_COMMAND));
    EXPECT_EQ(asked, 2);
    ASSERT_NE(g_QuillonView, nullptr);
    EXPECT_EQ(g_QuillonView->GetVideoWndMgr().GetDevInfoBy(0)->GetUID(), QStringLiteral("PORCHUID000000000001"));
}

TEST_F(Frame, TheDockFloatsAndDocksAgainAndCannotBeClosed) {
    g_objSysSettings.ShowList = 1;
    auto f = MakeFrame();
    CMyDockPageBar& bar = f->DockPageBar();
    EXPECT_EQ(f->dockWidgetArea(&bar), Qt::BottomDockWidgetArea);
    EXPECT_EQ(bar.TitleText(), "Panel");
    EXPECT_FALSE(bar.TitleIcon().isNull());
    EXPECT_EQ(bar.Page(0), f->CtrlPanel());
    EXPECT_FALSE(bar.features() & QDockWidget::DockWidgetClosable);
    EXPECT_TRUE(bar.features() & QDockWidget::DockWidgetFloatable);
    EXPECT_TRUE(bar.features() & QDockWidget::DockWidgetMovable);
    EXPECT_EQ(bar.m_bCloseGreyed, 0);

    bar.close();
    EXPECT_TRUE(bar.isVisible()) << "docked, a close is ignored";

    bar.setFloating(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.isFloating());
    EXPECT_TRUE(bar.isWindow());
    EXPECT_EQ(bar.m_bCloseGreyed, 1);
    bar.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.isVisible()) << "floating, a close is ignored too";
    EXPECT_TRUE(f->CtrlPanel()->isVisible());

    bar.setFloating(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.isFloating());
    EXPECT_EQ(bar.m_bCloseGreyed, 0);
    EXPECT_EQ(f->dockWidgetArea(&bar), Qt::BottomDockWidgetArea);
    EXPECT_EQ(bar.height(), 268);
    EXPECT_EQ(Geometry(f->View()), QRect(0, 0, 400, 450));
}

TEST_F(Frame, ACancelledLoginEndsTheStartWithoutWindowAndFreesTheLock) {
    CQuillonApp app;
    app.m_fnAfterSettingsRead = [] {
        g_objSysSettings.ctrl_bit = g_objSysSettings.ctrl_bit | CTRL_BIT_LOGIN_FORM;
    };
    bool loginShown = false;
    QTimer::singleShot(0, [&] {
        if (auto* login = dynamic_cast<CDlgSysLogin*>(QApplication::activeModalWidget())) {
            loginShown = login->isVisible();
            // Esc does not cancel; the Cancel button does.
            QTest::keyClick(login, Qt::Key_Escape);
            if (auto* cancel = qobject_cast<QAbstractButton*>(login->GetDlgItem(IDCANCEL))) cancel->click();
        }
    });
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app.Run(1, argv), 0);
    EXPECT_TRUE(loginShown);
    EXPECT_EQ(app.MainFrame(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMainWindow*>(w) && w->isVisible());
    EXPECT_FALSE(app.HoldsInstanceLock());
    platform::SingleInstanceLock again(CMultiInstanceCheck::ConfiguredName());
    EXPECT_TRUE(again.held());
}

TEST_F(Frame, ASignalEndsAnOpenBoxAndClosesWithoutAsking) {
    CQuillonApp app;
    app.m_fnAfterSettingsRead = [] {
        g_objSysSettings.ctrl_bit = (g_objSysSettings.ctrl_bit | CTRL_BIT_CONFIRM_EXIT) & ~CTRL_BIT_LOGIN_FORM;
    };
    bool boxWasOpen = false;
    // Once the window is up, ask to close it: the confirmation box opens
    // (a real one) and stays open until the signal comes. Each step waits
    // for what it needs, looking again every 10 ms; a box that never opens
    // gets the signal all the same at the deadline, and the test fails.
    bool closeAsked = false;
    QElapsedTimer waited;
    waited.start();
    QTimer steps;
    steps.setInterval(10);
    QObject::connect(&steps, &QTimer::timeout, [&] {
        if (!closeAsked) {
            if (app.MainFrame() == nullptr) return;
            app.MainFrame()->PostMessage(WM_CLOSE);
            closeAsked = true;
            return;
        }
        boxWasOpen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        if (!boxWasOpen && waited.elapsed() < 60000) return;
        steps.stop();
        ::raise(SIGTERM);
    });
    steps.start();
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app.Run(1, argv), 0);
    EXPECT_TRUE(boxWasOpen);
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(app.HoldsInstanceLock());
}

TEST_F(Frame, CtrlEnableMakesEditsReadOnlyAndDisablesTheRest) {
    CDialog dlg(CDlgSysLogin::IDD);
    ASSERT_TRUE(dlg.Create(nullptr)) << qPrintable(dlg.TemplateError());
    auto* edit = dlg.DlgItem<QLineEdit>(CDlgSysLogin::IDC_EDIT_PASSWORD);
    ASSERT_NE(edit, nullptr);
    CQuillonApp::CtrlEnable(&dlg, CDlgSysLogin::IDC_EDIT_PASSWORD, false);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->isEnabled());
    CQuillonApp::CtrlEnable(&dlg, CDlgSysLogin::IDC_EDIT_PASSWORD, true);
    EXPECT_FALSE(edit->isReadOnly());
    CQuillonApp::CtrlEnable(&dlg, IDOK, false);
    EXPECT_FALSE(dlg.IsDlgItemEnabled(IDOK));
    CQuillonApp::CtrlEnable(&dlg, IDOK, true);
    EXPECT_TRUE(dlg.IsDlgItemEnabled(IDOK));
    CQuillonApp::CtrlEnable(&dlg, 4242, false);  // no such control
    CQuillonApp::CtrlEnable(nullptr, IDOK, false);
    dlg.DestroyWindow();
}

// With the list shown and hidden, in Japanese and in English: every visible
// control of the panel lies inside the frame's client area (the list button
// that brings the list back included), none over another, every text whole.
TEST_F(Frame, EveryVisiblePanelControlFitsTheFrameInBothForms) {
    for (uint16_t lang : {platform::kLangJapanese, platform::kLangEnglish}) {
        platform::StringTable::SetThreadUILanguage(lang);
        for (int list : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "language " << lang << ", list shown " << list);
            g_objSysSettings.ShowList = list;
            auto f = MakeFrame();
            f->SwitchWindowType();
            QCoreApplication::processEvents();
            ASSERT_EQ(f->size(), list ? QSize(400, 718) : QSize(400, 548));
            ASSERT_EQ(f->DockPageBar().height(), list ? 268 : 98);
            QWidget* button = f->CtrlPanel()->GetDlgItem(1523);
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isVisibleTo(f.get()));
            EXPECT_TRUE(f->rect().contains(fit_check::RectIn(button, f.get())))
                << "the list button at " << fit_check::RectIn(button, f.get()).y() << ", "
                << button->height() << " high";
            EXPECT_EQ(fit_check::Report(f.get()).toStdString(), "");
            const QString folder = QStringLiteral(QUILLON_BINARY_DIR "/artifacts");
            QDir().mkpath(folder);
            const QImage shot = f->grab().toImage();
            EXPECT_EQ(shot.size(), f->size());
            EXPECT_TRUE(shot.save(folder + QStringLiteral("/main_window_list_%1_%2.png")
                                               .arg(list ? QStringLiteral("shown") : QStringLiteral("hidden"))
                                               .arg(lang)));
        }
    }
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}

TEST_F(Frame, HoveringThreeButtonsLeavesOnlyTheLastTip) {
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    g_objSysSettings.ShowList = 1;
    auto f = MakeFrame();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    // Three buttons that stay enabled without a camera on: snapshot view,
    // the list page's Add, and show/hide list.
    std::vector<CButtonPv*> buttons;
    for (unsigned id : {1516u, 1524u, 1523u})
        for (CButtonPv* b : f->findChildren<CButtonPv*>())
            if (b->ControlId() == id && b->ToolTip() && b->isVisible()) buttons.push_back(b);
    ASSERT_EQ(buttons.size(), 3u);
    auto shownTips = [&] {
        std::vector<CToolTipCtrl*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<CToolTipCtrl*>(w); t && t->isVisible()) shown.push_back(t);
        return shown;
    };
    for (CButtonPv* b : buttons) {
        SCOPED_TRACE(b->ToolTipText().toStdString());
        ASSERT_TRUE(b->isEnabled());
        QTest::mouseMove(b, b->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return b->ToolTip()->IsTipShown(); }, 10000));
        EXPECT_EQ(shownTips(), std::vector<CToolTipCtrl*>{b->ToolTip()});
    }
    CToolTipCtrl* last = buttons.back()->ToolTip();
    // A short tip keeps its lines at their own width, not a narrow column.
    const int lines = static_cast<int>(buttons.back()->ToolTipText().count(QLatin1Char('\n'))) + 1;
    EXPECT_LT(last->height(), (lines + 1) * last->fontMetrics().lineSpacing()) << last->width() << " px wide";

    // The window with what shows over it: the screen itself on a real X
    // server, else the frame with its one tip painted where it is.
    const QPoint origin = f->mapToGlobal(QPoint(0, 0));
    const QRect area = QRect(origin, f->size()).united(last->geometry());
    const QRect tipAt = last->geometry().translated(-area.topLeft());
    const QColor tipColour = ToQColor(last->GetTipBkColor());
    QImage shot;
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // The X server paints the new tip window when it gets to it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(last));
        // The picture is checked below, whether or not the wait saw the tip.
        (void)QTest::qWaitFor(
            [&] {
                shot = QGuiApplication::primaryScreen()
                           ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                           .toImage();
                return shot.pixelColor(tipAt.left() + 2, tipAt.center().y()) == tipColour;
            },
            5000);
    } else {
        shot = QImage(area.size(), QImage::Format_RGB32);
        shot.fill(Qt::white);
        QPainter p(&shot);
        p.drawPixmap(origin - area.topLeft(), f->grab());
        for (CToolTipCtrl* t : shownTips()) p.drawPixmap(t->pos() - area.topLeft(), t->grab());
    }
    ASSERT_EQ(shot.size(), area.size());
    EXPECT_EQ(shot.pixelColor(tipAt.left() + 2, tipAt.center().y()), tipColour) << "the last tip shows in the picture";
    int tipColoured = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!tipAt.contains(x, y) && shot.pixelColor(x, y) == tipColour) ++tipColoured;
    EXPECT_EQ(tipColoured, 0) << "something of a tip's colour shows outside the last tip";
    const QString folder = QStringLiteral(QUILLON_BINARY_DIR "/artifacts");
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/main_window_three_tips_%1.png").arg(QGuiApplication::platformName())));
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}
