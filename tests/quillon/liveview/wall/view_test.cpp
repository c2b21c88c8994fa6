// The main view in its host frame: clicks, right clicks and the control
// panel's side, the full-screen toggle by double-click, Esc and SetMode,
// session-closed reports, resizing, and what the wall paints.
#include "wall_fixture.h"

#include "liveview/DialogPanTilt.h"
#include "liveview/pan_tilt_holder.h"

#include <QImage>

using namespace walltest;

namespace {

class ViewTest : public WallTest {
protected:
    // Tile rectangles are inclusive Qt rectangles, so the centre always lies inside the tile and
    // never in the gap beside it.
    QPoint Centre(int tile) { return Tile(tile)->Rect().center(); }
    // Collects all sixteen tiles whatever the mode, so comparing two snapshots also catches a tile
    // that is not shown but was moved.
    std::vector<QRect> Rects() {
        std::vector<QRect> out;
        for (int i = 0; i < 16; ++i) out.push_back(Tile(i)->Rect());
        return out;
    }
    // The key press goes straight to `w` with no focus change and no key release; the host still
    // sees it through its pre-translation hook.
    void Esc(QWidget* w) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &key);
    }
};

TEST_F(ViewTest, ClickFocusesTheTileAndSelectsItsListRow) {
    CQuillonView& view = MakeView();
    // The first update started the camera list's first fill.
    ASSERT_TRUE(WaitFor([&] { return !panel_->wnd.messages.empty(); }));
    EXPECT_EQ(panel_->wnd.messages[0].first, platform::ui::WM_USER + 1);

    Mgr().SetMode(4);
    Click(&view, Centre(3));
    EXPECT_EQ(Mgr().GetFocusWndIndex(), 3);
    // The selection spans the whole of row 3, columns 0 to 3, which are all four columns the
    // recorder's grid has, while the focus cell sits in column 2.
    const auto range = panel_->grid.GetSelectedCellRange();
    EXPECT_EQ(range.minRow, 3);
    EXPECT_EQ(range.maxRow, 3);
    EXPECT_EQ(range.minCol, 0);
    EXPECT_EQ(range.maxCol, 3);
    EXPECT_EQ(panel_->grid.GetFocusCell(), (platform::ui::CCellID{3, 2}));
    EXPECT_EQ(panel_->tbtnRows, std::vector<int>{3});
    EXPECT_EQ(panel_->snapshots, 0);  // no camera there

    // Between tiles: swallowed, nothing moves.
    const QPoint gap(Tile(0)->Rect().right() + 1, 10);
    Click(&view, gap);
    EXPECT_EQ(Mgr().GetFocusWndIndex(), 3);
    EXPECT_EQ(panel_->tbtnRows.size(), 1u);
    // `OnRButtonDown` returns false for the gap and true over a tile.
    EXPECT_FALSE(view.OnRButtonDown(0, gap));
    EXPECT_TRUE(view.OnRButtonDown(0, Centre(1)));
    // A right click in the gap must not reach `UpdateTbtnStatus` either.
    Click(&view, gap, Qt::RightButton);
    EXPECT_EQ(panel_->tbtnRows.size(), 1u);
}

TEST_F(ViewTest, DoubleClickGoesFullScreenAndEscRestoresExactly) {
    g_objSysSettings.ShowList = 0;
    CQuillonView& view = MakeView();
    Mgr().SetMode(4);
    Pump(50);
    // `Maximize` lifts the minimum and maximum sizes, so these are kept to prove that `Restore`
    // puts back exactly the same frame.
    const QRect frameBefore = host_->geometry();
    const QSize minBefore = host_->minimumSize(), maxBefore = host_->maximumSize();
    const auto rectsBefore = Rects();

    // Esc outside full screen changes nothing but still reaches the base.
    Esc(&view);
    EXPECT_EQ(host_->maximized, 0);
    EXPECT_EQ(host_->keysSeen, std::vector<int>{Qt::Key_Escape});

    // Tile 1 shows its surface (as a live camera's); the free ones say
    // "Disconnected".
    Tile(1)->ShowSreeen();
    DoubleClick(&view, Centre(2));
    Pump(50);
    ASSERT_TRUE(host_->IsFullScreen());
    EXPECT_EQ(host_->geometry(), host_->screen()->geometry());
    EXPECT_FALSE(host_->dock->isVisible());
    // While full screen, `m_nWndNoFullScrn` holds the index of the enlarged tile; it returns to -1
    // on leaving.
    EXPECT_EQ(Mgr().m_nWndNoFullScrn.load(), 2);
    EXPECT_EQ(Mgr().m_rcClient, view.rect());
    EXPECT_EQ(view.size(), host_->screen()->geometry().size());
    for (int i : {0, 1, 3}) EXPECT_FALSE(Tile(i)->SurfaceVisible()) << i;
    EXPECT_EQ(Tile(2)->GetRect(), view.rect());
    // Every point now means the full-screen tile.
    EXPECT_EQ(Mgr().GetHitWndIndexBy(QPoint(1, 1)), 2);
    // In full screen the minimum track size is raised to `GetMaxSize`, the screen plus 20 by 100.
    EXPECT_EQ(host_->minTrack.back(), host_->GetMaxSize());

    Esc(&view);
    Pump(50);
    EXPECT_FALSE(host_->IsFullScreen());
    EXPECT_EQ(host_->restored, 1);
    EXPECT_EQ(host_->geometry(), frameBefore);
    EXPECT_EQ(host_->minimumSize(), minBefore);
    EXPECT_EQ(host_->maximumSize(), maxBefore);
    EXPECT_TRUE(host_->dock->isVisible());
    EXPECT_EQ(Mgr().m_nWndNoFullScrn.load(), -1);
    EXPECT_EQ(Rects(), rectsBefore);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Tile(i)->SurfaceVisible(), i == 1) << i;
        EXPECT_EQ(Tile(i)->StateText(), i == 1 ? QString() : QStringLiteral("Disconnected")) << i;
    }
    // With the list hidden the restored minimum track size is 400 x 548.
    EXPECT_EQ(host_->minTrack.back(), QSize(400, 548));  // the list hidden
    EXPECT_EQ(std::count(host_->keysSeen.begin(), host_->keysSeen.end(), Qt::Key_Escape), 2);

    // A second double-click anywhere leaves full screen as well.
    DoubleClick(&view, Centre(1));
    Pump(20);
    ASSERT_TRUE(host_->IsFullScreen());
    // The second double-click needs no tile: (3, 3) lies in the full-screen tile, which covers the
    // whole view.
    DoubleClick(&view, QPoint(3, 3));
    Pump(50);
    EXPECT_FALSE(host_->IsFullScreen());
    EXPECT_EQ(host_->geometry(), frameBefore);
    EXPECT_EQ(Rects(), rectsBefore);

    // Outside every tile nothing happens.
    DoubleClick(&view, QPoint(Tile(0)->Rect().right() + 1, 5));
    EXPECT_FALSE(host_->IsFullScreen());
}

TEST_F(ViewTest, EscOnTheOverlayLeavesFullScreenOnce) {
    CQuillonView& view = MakeView();
    CDialogPanTilt* overlay = CPanTiltHolder::Current().m_pPanTiltDlg;
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->parentWidget(), &view);
    EXPECT_FALSE(overlay->isVisible());
    DoubleClick(&view, Centre(0));
    Pump(20);
    ASSERT_TRUE(host_->IsFullScreen());
    // The overlay is given a command and shown, and Esc is sent to it rather than to the view.
    overlay->SetGUI(&view, 32786);
    overlay->show();
    Esc(overlay);
    Pump(50);
    EXPECT_FALSE(host_->IsFullScreen());
    // Both counters at 1 prove the Esc left full screen once and was not handled a second time by
    // the view.
    EXPECT_EQ(host_->maximized, 1);
    EXPECT_EQ(host_->restored, 1);
    EXPECT_TRUE(overlay->isVisible()) << "Esc does not end the overlay";
}

TEST_F(ViewTest, SetModeLeavesFullScreenFirst) {
    CQuillonView& view = MakeView();
    Mgr().SetMode(4);
    const QRect frameBefore = host_->geometry();
    DoubleClick(&view, Centre(1));
    Pump(20);
    ASSERT_TRUE(host_->IsFullScreen());
    Mgr().SetMode(9);
    Pump(50);
    EXPECT_FALSE(host_->IsFullScreen());
    EXPECT_EQ(host_->geometry(), frameBefore);
    EXPECT_EQ(Mgr().m_nWndNoFullScrn.load(), -1);
    EXPECT_EQ(Mgr().m_nVWndMode.load(), 9);
    // Layout cells have exclusive right and bottom edges, hence the -1: a cell from 0 to 100 is
    // the `QRect` with right 99.
    const auto cells = WallLayoutCells(9, view.width(), view.height(), 0);
    for (const WallCell& c : cells)
        EXPECT_EQ(Tile(c.tile)->Rect(), QRect(QPoint(c.left, c.top), QPoint(c.right - 1, c.bottom - 1))) << c.tile;
}

TEST_F(ViewTest, TwoSessionClosedReportsLeaveFullScreenOnce) {
    CQuillonView& view = MakeView();
    DoubleClick(&view, Centre(0));
    Pump(20);
    ASSERT_TRUE(host_->IsFullScreen());
    // Two slots report "session closed" on a library thread, one after the other.
    std::thread reporter([&] {
        CVideoWndMgr::OnStatus(0, 3, nullptr, 0, &Mgr());
        CVideoWndMgr::OnStatus(0, 3, nullptr, 8, &Mgr());
    });
    reporter.join();
    // Full screen ends only while the GUI thread processes events, so this waits rather than
    // checks at once.
    ASSERT_TRUE(WaitFor([&] { return !host_->IsFullScreen(); }));
    // The extra pump lets the second report act too; the counters must still read one each.
    Pump(100);
    EXPECT_EQ(host_->maximized, 1);
    EXPECT_EQ(host_->restored, 1);
    EXPECT_FALSE(host_->IsFullScreen());
    EXPECT_EQ(Mgr().m_nWndNoFullScrn.load(), -1);
}

TEST_F(ViewTest, ResizeLaysTheWallOutAgainAndMinimisingKeepsIt) {
    CQuillonView& view = MakeView();
    Mgr().SetMode(4);
    // The dock keeps 100 pixels, so a 718-pixel frame leaves 618 for the view, and the last row
    // ends on pixel 617.
    host_->setFixedSize(400, 718);
    ASSERT_TRUE(WaitFor([&] { return Mgr().m_rcClient.height() == 618; }));
    EXPECT_EQ(Tile(3)->Rect().bottom(), 617);
    const auto rects = Rects();
    // A zero size and a negative height both leave the layout and `m_rcClient` as they were.
    view.OnSize(0, 0);
    view.OnSize(400, -1);
    EXPECT_EQ(Rects(), rects);
    EXPECT_EQ(Mgr().m_rcClient, QRect(0, 0, 400, 618));
    host_->showMinimized();
    Pump(50);
    EXPECT_EQ(Rects(), rects);
}

TEST_F(ViewTest, TheWallPaintsGapsAndEdgesInTealAndEmptyCellsBlack) {
    CQuillonView& view = MakeView();
    const QColor teal(24, 100, 104);
    Mgr().SetMode(16);
    Pump(20);
    QImage img = view.grab().toImage();
    const auto cells = WallLayoutCells(16, view.width(), view.height(), 0);
    // The gap right of column 0 and below row 0.
    EXPECT_EQ(img.pixelColor(cells[0].right, 5), teal);
    EXPECT_EQ(img.pixelColor(cells[0].right + 1, 5), teal);
    EXPECT_EQ(img.pixelColor(5, cells[0].bottom), teal);
    EXPECT_EQ(img.pixelColor(5, cells[0].bottom + 1), teal);
    EXPECT_NE(img.pixelColor(cells[1].left, 5), teal);

    Mgr().m_nSelDevIndex = 16;
    Mgr().SetMode(1);
    Pump(20);
    img = view.grab().toImage();
    const int W = view.width(), H = view.height();
    // With one tile, the interior is black up to `W - 2` and `H - 2`, while the last column and
    // the last row are a one-pixel teal edge.
    for (QPoint p : {QPoint(0, 0), QPoint(W / 2, H / 2), QPoint(W - 2, H - 2)})
        EXPECT_EQ(img.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(W - 1, 0), QPoint(W - 1, H - 1), QPoint(0, H - 1), QPoint(W / 2, H - 1)})
        EXPECT_EQ(img.pixelColor(p), teal) << p.x() << "," << p.y();
}

}  // namespace
