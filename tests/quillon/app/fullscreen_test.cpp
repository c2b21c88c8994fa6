// Full screen of the main frame on a real X server (Xvfb, 1920 × 1080, no
// window manager): the frame covers the screen, Restore puts back exactly
// what was there, a missing frame or view does nothing, and GetMaxSize is
// the screen grown by 10 on the sides and 50 at top and bottom.
#include "app/FullScreenHandler.h"
#include "app/MainFrm.h"
#include "app_resources.h"
#include "core/sys_settings.h"
#include "live_world.h"
#include "platform/sys/string_table.h"
#include "platform/ui/resources.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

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

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
