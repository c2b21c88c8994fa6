// The main frame on a real X server (Xvfb, 1920 × 1080, no window manager).
// Full screen: the frame covers the screen, Restore puts back exactly what
// was there, a missing frame or view does nothing, and GetMaxSize is the
// screen grown by 10 on the sides and 50 at top and bottom. The window
// manager's close on the frame while a dialog is open, shown or full
// screen: asked as any close, it ends the dialog and the frame.
#include "app/AboutDlg.h"
#include "app/FullScreenHandler.h"
#include "app/MainFrm.h"
#include "app_resources.h"
#include "build_scale.h"
#include "exit_cases.h"
#include "core/sys_settings.h"
#include "live_world.h"
#include "platform/sys/string_table.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "wm_close.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace platform::ui;

namespace {

QRect Geometry(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

bool WaitForGeometry(QWidget* w, const QRect& want) {
    return QTest::qWaitFor([&] { return w->geometry() == want; }, 5000);
}

}  // namespace

TEST(FullScreen, CoversTheScreenAndRestoresExactly) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 1920, 1080)) << "run under Xvfb at 1920x1080";
    quillon::test::LiveWorld world;
    ASSERT_TRUE(world.ok());
    SetResourceRoot(QString::fromStdString(quillon::test::AppResources()));
    g_objSysSettings.ShowList = 1;

    CMainFrame frame;
    ASSERT_TRUE(frame.Create()) << qPrintable(frame.CreateError());
    frame.setGeometry(QRect(QPoint(300, 200), frame.GetMinTrackSize()));
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(WaitForGeometry(&frame, QRect(300, 200, 400, 718)));
    const QRect before = frame.geometry();
    const Qt::WindowFlags flagsBefore = frame.windowFlags();

    EXPECT_EQ(g_objFullScrnHandle.GetMaxSize(), QSize(1940, 1180));

    g_objFullScrnHandle.Maximize(nullptr, frame.View());
    g_objFullScrnHandle.Maximize(&frame, nullptr);
    EXPECT_FALSE(g_objFullScrnHandle.IsFullScreen());
    EXPECT_EQ(frame.geometry(), before);

    // As the view does it: the minimum raised, the bar hidden, then full screen.
    frame.SetMinTrackSize(frame.GetMaxSize());
    frame.ShowDockBar(false);
    frame.Maximize(frame.View());
    EXPECT_TRUE(frame.IsFullScreen());
    EXPECT_EQ(g_objFullScrnHandle.SavedRect(), before);
    EXPECT_TRUE(WaitForGeometry(&frame, QRect(0, 0, 1920, 1080))) << frame.geometry().width() << "x"
                                                                 << frame.geometry().height();
    EXPECT_TRUE(frame.windowFlags() & Qt::FramelessWindowHint) << std::hex << int(frame.windowFlags());
    EXPECT_EQ(Geometry(frame.View()), QRect(0, 0, 1920, 1080)) << "the view covers the screen";
    EXPECT_EQ(g_objFullScrnHandle.GetMaxSize(), QSize(1940, 1180)) << "GetMaxSize keeps its value";

    frame.SetMinTrackSize(QSize(400, 718));
    frame.ShowDockBar(true);
    frame.Restore();
    EXPECT_FALSE(g_objFullScrnHandle.IsFullScreen());
    EXPECT_TRUE(g_objFullScrnHandle.SavedRect().isEmpty());
    EXPECT_TRUE(WaitForGeometry(&frame, before)) << frame.geometry().x() << "," << frame.geometry().y() << " "
                                                << frame.geometry().width() << "x" << frame.geometry().height();
    EXPECT_EQ(frame.windowFlags(), flagsBefore);
    EXPECT_EQ(frame.minimumSize(), QSize(400, 718));
    EXPECT_EQ(frame.maximumSize(), QSize(400, 718));
    EXPECT_TRUE(frame.isVisible());
    SetResourceRoot(QString());
}

TEST(WindowManagerClose, OnTheFrameWhileADialogIsOpenAsksAndEndsBoth) {
    // The toolkit drops input to a window that a modal dialog blocks; the
    // frame's close must still end the program, as its own close does.
    quillon::test::LiveWorld world;
    ASSERT_TRUE(world.ok());
    SetResourceRoot(QString::fromStdString(quillon::test::AppResources()));
    for (const bool fullScreen : {false, true}) {
        for (const quillon::test::ExitCase& c : quillon::test::kExitCases) {
            SCOPED_TRACE(testing::Message() << c.name << (fullScreen ? ", full screen" : ", shown"));
            quillon::test::ExitCaseScope scope(c);
            const std::vector<MessageBoxRequest>& asked = scope.asked;
            CMainFrame frame;
            ASSERT_TRUE(frame.Create()) << qPrintable(frame.CreateError());
            frame.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
            if (fullScreen) {
                frame.Maximize(frame.View());
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
            }
            int closed = 0;
            QObject::connect(&frame, &CMainFrame::closed, [&] { ++closed; });

            // Once the dialog is up, the close on the frame; the dialog is
            // ended here only when the close did not end it in time, or
            // once the user said No.
            CAboutDlg about(&frame);
            bool sent = false, openAfterNo = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(quillon::test::scaledMs(5000));
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (QApplication::activeModalWidget() != &about) return;
                if (!sent) {
                    sent = true;
                    EXPECT_TRUE(quillon::test::SendWindowManagerClose(static_cast<uint32_t>(frame.winId())));
                } else if (!asked.empty()) {
                    openAfterNo = true;
                    about.EndDialog(IDOK);
                } else if (std::chrono::steady_clock::now() > deadline) {
                    about.EndDialog(IDOK);
                }
            });
            closer.start(10);
            const int result = about.DoModal();
            closer.stop();
            EXPECT_TRUE(sent);
            EXPECT_EQ(result, c.closes ? IDCANCEL : IDOK) << "the close ends the dialog";
            if (c.closes) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, quillon::test::scaledMs(5000)));
            }
            QCoreApplication::processEvents();
            EXPECT_EQ(closed, c.closes ? 1 : 0);
            EXPECT_EQ(frame.isVisible(), !c.closes);
            EXPECT_EQ(openAfterNo, !c.closes) << "No leaves the dialog open";
            ASSERT_EQ(asked.size(), c.confirmBit ? 1u : 0u);
            if (c.confirmBit) {
                EXPECT_EQ(asked[0].text, "Are you sure to close this software ?");
            }
            if (fullScreen) frame.Restore();  // the handler is the program's one
        }
    }
    SetResourceRoot(QString());
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
