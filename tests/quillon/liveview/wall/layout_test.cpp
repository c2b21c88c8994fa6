// The wall's layouts on the grid rule, its regions, focus and hit test, and
// the pan/tilt geometry (zones, overlay places, the arrow's shape).
#include "wall_fixture.h"

#include "liveview/DialogPanTilt.h"
#include "liveview/GuiFace.h"
#include "platform/ui/resources.h"

#include <QImage>

using namespace walltest;

namespace {

// Each case gives the tile count passed to WallLayoutCells, the area's width and height, the
// selected index, and the cells expected back in tile order.
struct LayoutCase {
    int mode, W, H, sel;
    std::vector<WallCell> cells;
};

// Rows of a regular grid: columns (x spans) by rows (y spans), tile order.
std::vector<WallCell> Grid(const std::vector<std::pair<int, int>>& xs, const std::vector<std::pair<int, int>>& ys) {
    // Cells are built as {index, left, top, right, bottom}. Rows form the outer loop, so k numbers
    // tiles left to right and then top to bottom.
    std::vector<WallCell> out;
    int k = 0;
    for (auto [t, b] : ys)
        for (auto [l, r] : xs) out.push_back({k++, l, t, r, b});
    return out;
}

// In the expected grids, neighbouring spans leave one column or row out between them, for example
// 499 and 501 with 500 excluded. The last span ends on W or H itself, while single-tile mode ends
// one short, at 1000 by 599.
TEST(WallLayoutCells, FollowTheGridRule) {
    const std::vector<LayoutCase> cases = {
        {1, 1001, 600, 0, {{0, 0, 0, 1000, 599}}},
        {1, 1001, 600, 5, {{5, 0, 0, 1000, 599}}},
        {1, 1001, 600, 16, {{-1, 0, 0, 1000, 599}}},
        {1, 1001, 600, -1, {{-1, 0, 0, 1000, 599}}},
        {4, 1001, 600, 0, Grid({{0, 499}, {501, 1001}}, {{0, 299}, {301, 600}})},
        {6, 1001, 600, 0,
         {{0, 0, 0, 666, 400}, {1, 668, 0, 1001, 200}, {2, 668, 202, 1001, 400},
          {3, 0, 402, 333, 600}, {4, 335, 402, 666, 600}, {5, 668, 402, 1001, 600}}},
        {9, 1001, 600, 0, Grid({{0, 333}, {335, 666}, {668, 1001}}, {{0, 200}, {202, 400}, {402, 600}})},
        {16, 1001, 600, 0,
         Grid({{0, 249}, {251, 499}, {501, 749}, {751, 1001}}, {{0, 149}, {151, 299}, {301, 449}, {451, 600}})},
        // a = 1 for four columns: 1003 mod 4 = 3.
        {16, 1003, 600, 0,
         Grid({{0, 250}, {252, 500}, {502, 750}, {752, 1003}}, {{0, 150}, {152, 300}, {302, 450}, {452, 600}})},
        // a = 0: 1000 mod 3 = 1.
        {9, 1000, 600, 0, Grid({{0, 332}, {334, 665}, {667, 1000}}, {{0, 199}, {201, 399}, {401, 600}})},
    };
    // The trace names the tile count, size and selection, so a failing case can be found in the
    // table.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " tiles in " << c.W << "x" << c.H << " sel " << c.sel);
        EXPECT_EQ(WallLayoutCells(c.mode, c.W, c.H, c.sel), c.cells);
    }
    // The row shift comes from the width (1001 mod 3 = 2) even where the
    // height alone would not shift.
    const auto six = WallLayoutCells(6, 1001, 480, 0);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six[0], (WallCell{0, 0, 0, 666, 320}));
    EXPECT_EQ(six[1], (WallCell{1, 668, 0, 1001, 160}));
    // A tile count that is not a layout (5) and a zero width both give no cells at all.
    EXPECT_TRUE(WallLayoutCells(5, 1001, 600, 0).empty());
    EXPECT_TRUE(WallLayoutCells(4, 0, 600, 0).empty());
}

class LayoutTest : public WallTest {};

// m_rcClient has to be set before CalcuMode1 or CalcuMode0, since they lay the tiles out over it.
TEST_F(LayoutTest, LayoutsPlaceTheirTilesAndPaintTheRestAsRegions) {
    MakeView();
    CVideoWndMgr& m = Mgr();
    m.m_rcClient = QRect(0, 0, 1001, 600);

    m.CalcuMode1();
    // The corner points are inclusive, so tile 3 spans 500 by 299 pixels and reaches x=1000 and
    // y=599.
    EXPECT_EQ(Tile(3)->Rect(), QRect(QPoint(501, 301), QPoint(1000, 599)));
    for (int i = 4; i < 16; ++i) EXPECT_TRUE(Tile(i)->Rect().isEmpty()) << i;
    EXPECT_TRUE(m.NoTileRegion().isEmpty());
    // The background is the gaps: a column and a row two pixels wide.
    EXPECT_EQ(m.BackgroundRegion(), QRegion(499, 0, 2, 600) + QRegion(0, 299, 1001, 2));

    // m_nSelDevIndex picks the one tile that CalcuMode0 fills.
    m.m_nSelDevIndex = 5;
    m.CalcuMode0();
    EXPECT_EQ(Tile(5)->Rect(), QRect(0, 0, 1000, 599));
    for (int i = 0; i < 16; ++i)
        if (i != 5) {
            EXPECT_TRUE(Tile(i)->Rect().isEmpty()) << i;
        }
    // In single mode, the background is the strip at x=1000 and y=599 that the 1000x599 tile
    // leaves uncovered.
    EXPECT_EQ(m.BackgroundRegion(), QRegion(QRect(0, 0, 1001, 600)) - QRegion(0, 0, 1000, 599));

    // An index past the last tile fills no tile, and its place becomes NoTileRegion instead.
    m.m_nSelDevIndex = 16;
    m.CalcuMode0();
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(Tile(i)->Rect().isEmpty()) << i;
    EXPECT_EQ(m.NoTileRegion(), QRegion(0, 0, 1000, 599));
    EXPECT_EQ(m.BackgroundRegion(), QRegion(QRect(0, 0, 1001, 600)) - QRegion(0, 0, 1000, 599));
}

TEST_F(LayoutTest, HitTestExcludesGapsAndEdgesAndFollowsFullScreen) {
    MakeView();
    CVideoWndMgr& m = Mgr();
    m.m_rcClient = QRect(0, 0, 1001, 600);
    m.CalcuMode1();
    const std::vector<std::pair<QPoint, int>> hits = {
        {{0, 0}, 0},     {{498, 298}, 0}, {{499, 10}, -1}, {{500, 10}, -1}, {{501, 10}, 1},
        {{10, 299}, -1}, {{10, 301}, 2},  {{1000, 599}, 3}, {{1001, 10}, -1}, {{10, 600}, -1},
    };
    // Points in the gap columns 499 and 500, on the gap row 299, or beyond the client area
    // (x=1001, y=600) all give -1.
    for (auto [p, idx] : hits) EXPECT_EQ(m.GetHitWndIndexBy(p), idx) << p.x() << "," << p.y();
    // While a tile is full screen, every point hits it and it also reports as focused. The value
    // is set back to -1 afterwards.
    m.m_nWndNoFullScrn = 2;
    EXPECT_EQ(m.GetHitWndIndexBy(QPoint(499, 10)), 2);
    EXPECT_EQ(m.GetFocusWndIndex(), 2);
    m.m_nWndNoFullScrn = -1;
}

TEST_F(LayoutTest, FocusMovesAndShrinkingLayoutsTakeItAlong) {
    MakeView();
    CVideoWndMgr& m = Mgr();
    EXPECT_EQ(m.GetFocusWndIndex(), 0);  // tile 0 at start
    // SetFocusBy returns the index that held focus before the call, here 0.
    EXPECT_EQ(m.SetFocusBy(7), 0);
    EXPECT_EQ(m.GetVideoWndFocused(), Tile(7));
    m.SetMode(9);
    m.SetMode(4);
    // Shrinking from 9 to 4 tiles moves focus from tile 7, which is gone, to 3, the last remaining
    // tile. A focus that still exists, like 2 below, stays where it is.
    EXPECT_EQ(m.GetFocusWndIndex(), 3);
    EXPECT_EQ(m.m_nVWndMode.load(), 4);

    m.SetMode(9);
    EXPECT_EQ(m.SetFocusBy(2), 3);
    m.SetMode(4);
    EXPECT_EQ(m.GetFocusWndIndex(), 2);

    m.KillFocusAllWnd();
    EXPECT_EQ(m.GetFocusWndIndex(), -1);
    EXPECT_EQ(m.GetVideoWndFocused(), nullptr);
    // With no tile focused, the previous index reported is -1.
    EXPECT_EQ(m.SetFocusBy(4), -1);

    // Not a layout: stored, nothing laid out.
    const QRect before = Tile(3)->Rect();
    m.SetMode(5);
    EXPECT_EQ(m.m_nVWndMode.load(), 5);
    EXPECT_EQ(Tile(3)->Rect(), before);
}

TEST(PanTiltGeometry, ZonesAndOverlayPlacesAt800x600) {
    const QRect V(0, 0, 800, 600);
    struct Probe {
        QPoint p;
        int command;
    };
    // The probes fix the zone edges at 800x600. The first zone covers x 40 to 239 and y 150 to
    // 449, while x=39 and y=450 fall outside. The centre (400,300) hits no zone and gives 0.
    const std::vector<Probe> probes = {
        {{40, 150}, 32786},  {{239, 449}, 32786}, {{39, 300}, 0},      {{40, 450}, 0},
        {{760 - 1, 300}, 32787}, {{560, 150}, 32787}, {{760, 300}, 0},
        {{200, 30}, 32788},  {{400, 179}, 32788}, {{599, 179}, 32787}, {{400, 29}, 0},
        {{400, 570 - 1}, 32789}, {{400, 420}, 32789}, {{200, 420}, 32786}, {{400, 570}, 0},
        {{400, 300}, 0},
        // Left and top zones overlap at (200, 160): left is tested first.
        {{200, 160}, 32786},
    };
    for (const Probe& p : probes) EXPECT_EQ(PanTiltZoneAt(V, p.p), p.command) << p.p.x() << "," << p.p.y();

    // Each 60x60 overlay is centred along its edge. With 800x600, 270 = (600-60)/2 and 370 =
    // (800-60)/2, and the insets are 40 = 800/20 and 30 = 600/20.
    const QSize c(60, 60);
    EXPECT_EQ(CDialogPanTilt::PlaceFor(32786, V, c), QPoint(40, 270));
    EXPECT_EQ(CDialogPanTilt::PlaceFor(32787, V, c), QPoint(800 - 60 - 40, 270));
    EXPECT_EQ(CDialogPanTilt::PlaceFor(32788, V, c), QPoint(370, 30));
    EXPECT_EQ(CDialogPanTilt::PlaceFor(32789, V, c), QPoint(370, 600 - 60 - 30));
    // Integer halves and twentieths of an odd target, offset.
    EXPECT_EQ(CDialogPanTilt::PlaceFor(32789, QRect(10, 20, 399, 301), c), QPoint(10 + 199 - 30, 20 + 301 - 60 - 15));
}

// Each of these bitmaps is expected to be 60x60 with a pure red top-left pixel, which the loop
// below treats as the cut colour.
TEST(PanTiltGeometry, ArrowsAreShapedByTheirRedKey) {
    for (unsigned id : {1623u, 1624u, 1625u, 1626u}) {
        const QPixmap bmp = platform::ui::LoadBitmap(id);
        ASSERT_FALSE(bmp.isNull()) << id;
        EXPECT_EQ(bmp.size(), QSize(60, 60));
        const QImage image = bmp.toImage();
        EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0)) << id;
        const QRegion shape = CGuiFace::ShapeOf(image);
        EXPECT_FALSE(shape.contains(QPoint(0, 0)));
        EXPECT_FALSE(shape.contains(QPoint(59, 59)));
        EXPECT_TRUE(shape.contains(QPoint(30, 30)));  // the arrow
        EXPECT_TRUE(shape.contains(QPoint(30, 3)));   // the disc's edge
        // Everything kept is not the key colour, everything cut is.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                ASSERT_EQ(shape.contains(QPoint(x, y)), image.pixelColor(x, y) != QColor(255, 0, 0)) << x << "," << y;
    }
    // The key is the top-left pixel, whatever its colour; alpha is ignored.
    QImage img(4, 2, QImage::Format_ARGB32);
    // Pixel (1,0) differs from the key only in alpha, so it is still cut. Only the two (9,9,9)
    // pixels remain.
    img.fill(QColor(0, 0, 255, 255));
    img.setPixel(1, 0, qRgba(0, 0, 255, 10));
    img.setPixel(2, 0, qRgb(9, 9, 9));
    img.setPixel(3, 1, qRgb(9, 9, 9));
    EXPECT_EQ(CGuiFace::ShapeOf(img), QRegion(2, 0, 1, 1) + QRegion(3, 1, 1, 1));
}

// SetGUI returns 1 and resizes the widget to the bitmap. An empty pixmap returns 0 and leaves both
// the shape and the widget mask as they were. A null widget also returns 0.
TEST(PanTiltGeometry, FaceKeepsItsShapeWhenTheBitmapIsUnreadable) {
    QWidget w;
    CGuiFace face;
    EXPECT_EQ(face.SetGUI(&w, platform::ui::LoadBitmap(1625)), 1);
    EXPECT_EQ(w.size(), QSize(60, 60));
    const QRegion shape = face.Shape();
    EXPECT_EQ(face.SetGUI(&w, QPixmap()), 0);
    EXPECT_EQ(face.Shape(), shape);
    EXPECT_EQ(w.mask(), shape);
    EXPECT_EQ(face.SetGUI(nullptr, platform::ui::LoadBitmap(1625)), 0);
}

}  // namespace
