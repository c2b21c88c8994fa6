#include "widgets/DlgFlash.h"

#include "fixture_root.h"
#include "gui_env.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

using platform::ui::CWnd;

namespace {

// Counts the ticks a notice lives through and lets a test look at it open.
class CountingFlash : public CDlgFlash {
public:
    using CDlgFlash::CDlgFlash;
    void OnTimer(int id) override {
        ++ticks;
        CDlgFlash::OnTimer(id);
        // Raised by the tick itself, so that the next tick is the one that
        // must see it, however late the ticks come on a busy machine.
        if (ticks == raiseAfterTick) m_bCloseNow = 1;
    }
    bool OnInitDialog() override {
        bool r = CDlgFlash::OnInitDialog();
        // Raised before the event loop can deliver the first tick.
        if (raiseAfterTick == 0) m_bCloseNow = 1;
        if (whileOpen) QTimer::singleShot(0, this, [this] { whileOpen(*this); });
        // A notice that never closes must not hang the test run.
        QTimer::singleShot(30000, this, [this] { EndDialog(-2); });
        return r;
    }
    int ticks = 0;
    int raiseAfterTick = -1;  // the tick after which the close flag goes up, -1: never
    std::function<void(CountingFlash&)> whileOpen;
};

class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::App();
        CWnd::SetTimerScale(0.01);  // a second lasts 10 ms
    }
    void TearDown() override { CWnd::SetTimerScale(1.0); }
    widgets_test::FixtureRoot root_{true};
};

}  // namespace

TEST_F(Flash, ClosesAfterItsSecondsOrAtTheTickAfterTheCloseFlag) {
    struct Case {
        unsigned seconds;
        int raiseAfterTick;  // -1: never; 0: raised before the first tick
        int ticks;
    } cases[] = {
        {2, -1, 2},
        {90, -1, 90},
        {1, -1, 1},
        {0, -1, 1},   // at least one second
        {10, 0, 1},   // raised during the first second: the first tick closes it
        {10, 2, 3},   // raised during the third second
    };
    for (const Case& c : cases) {
        CountingFlash dlg(QStringLiteral("写真の撮影に成功しました。"), c.seconds, nullptr);
        dlg.raiseAfterTick = c.raiseAfterTick;
        int result = dlg.DoModal();
        EXPECT_NE(result, -2) << c.seconds << " s notice did not close";
        EXPECT_EQ(dlg.ticks, c.ticks) << c.seconds << " s, flag after tick " << c.raiseAfterTick;
        EXPECT_FALSE(dlg.HasTimer(CDlgFlash::kTimerId)) << "the timer ends with the window";
    }
}

TEST_F(Flash, EnterAndEscDoNotCloseIt) {
    CountingFlash dlg(QStringLiteral("ホロミに接続しています．．．"), 5, nullptr);
    bool stillOpen = false;
    dlg.whileOpen = [&](CountingFlash& d) {
        for (QWidget* target : {static_cast<QWidget*>(&d), d.GetDlgItem(CDlgFlash::IDC_STATIC_TIP)}) {
            QTest::keyClick(target, Qt::Key_Escape);
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter);
        }
        stillOpen = d.isVisible();
    };
    dlg.DoModal();
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(dlg.ticks, 5) << "it ran its whole time";
}

TEST_F(Flash, IsARoundedBlackBoxWithWhiteCentredText) {
    CountingFlash dlg(QStringLiteral("写真の撮影に成功しました。"), 3, nullptr);
    dlg.whileOpen = [](CountingFlash& d) {
        // 150 x 30 dialog units of the mapped font.
        EXPECT_EQ(d.size(), QSize(225, 60));
        EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
        QRegion shape = d.mask();
        const int w = d.width(), h = d.height();
        // The 16 x 16 corner ellipse cuts every corner.
        for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(1, 1)})
            EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
        for (QPoint inside : {QPoint(w / 2, h / 2), QPoint(8, 0), QPoint(0, 8), QPoint(w - 9, h - 1), QPoint(3, 3)})
            EXPECT_TRUE(shape.contains(inside)) << inside.x() << "," << inside.y();

        auto* tip = d.DlgItem<QLabel>(CDlgFlash::IDC_STATIC_TIP);
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->text(), QStringLiteral("写真の撮影に成功しました。"));
        EXPECT_EQ(tip->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);

        QImage shot = d.grab().toImage();
        EXPECT_EQ(shot.pixelColor(1, h / 2), d.palette().window().color()) << "margin inside the shape";
        EXPECT_EQ(shot.pixelColor(6, h / 2), QColor(Qt::black));
        EXPECT_EQ(shot.pixelColor(w - 7, 6), QColor(Qt::black));
        int white = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (qGray(shot.pixel(x, y)) > 200 && x > 4 && x < w - 5) ++white;
        EXPECT_GT(white, 40) << "the text is drawn white on the box";
        d.m_bCloseNow = 1;
    };
    dlg.DoModal();
}
