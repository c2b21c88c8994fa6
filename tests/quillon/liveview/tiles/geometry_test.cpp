// A tile's bands, its video area at the picture's aspect, the surface over
// it, the full-screen tile's snapshot icon with its hit test, and what a
// tile paints around its surface.
#include "tile_fixture.h"

#include "widgets/StaticEx.h"

using namespace tiletest;

namespace {

TEST_F(TileTest, BandsAndTheVideoAreaFollowThePictureAspect) {
    Make();
    struct Case {
        const char* what;
        QRect tile;  // left, top, width, height
        unsigned picW, picH;
        int stretch;
        QRect video;
    } cases[] = {
        // Middle band 804 x 300: w = 800, h = 300, new width 640 * 300 / 480 = 400, margin 200.
        {"4:3 in a wide band", QRect(0, 0, 804, 340), 640, 480, 0, QRect(202, 22, 400, 300)},
        {"the same band further in", QRect(100, 50, 804, 340), 640, 480, 0, QRect(302, 72, 400, 300)},
        // Before the first report: 16:9, 300 * 160 / 90 = 533, margin 133.
        {"unknown size is 16:9", QRect(0, 0, 804, 340), 0, 0, 0, QRect(135, 22, 534, 300)},
        // Band 200 x 400: w = 196, new height 480 * 196 / 640 = 147, margin 126.
        {"a tall band", QRect(0, 0, 200, 440), 640, 480, 0, QRect(2, 148, 196, 148)},
        {"16:9 in a tall band", QRect(0, 0, 200, 440), 1280, 720, 0, QRect(2, 167, 196, 110)},
        {"stretched", QRect(0, 0, 804, 340), 640, 480, 1, QRect(2, 22, 800, 300)},
        {"stretched, unknown size", QRect(10, 10, 300, 200), 0, 0, 1, QRect(12, 32, 296, 160)},
    };
    CVideoWnd& t = Tile(0);
    // A free tile keeps its surface hidden in every layout: it says
    // "Disconnected". Once shown, the surface follows every layout.
    t.SetRect(0, 0, 804, 340);
    Settle();
    EXPECT_FALSE(t.SurfaceVisible());
    EXPECT_EQ(t.StateText(), QStringLiteral("Disconnected"));
    t.ShowSreeen();
    EXPECT_EQ(t.StateText(), QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.m_bStretch = c.stretch;
        t.SetCurrentSize(c.picW, c.picH);
        const QRect r = c.tile;
        t.SetRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
        EXPECT_EQ(t.TitleRect(), QRect(r.x(), r.y(), r.width(), 22));
        EXPECT_EQ(t.StatusRect(), QRect(r.x(), r.bottom() + 1 - 18, r.width(), 18));
        EXPECT_EQ(t.VideoRect(), c.video);
        const QRegion band(QRect(r.x(), r.y() + 22, r.width(), r.height() - 40));
        EXPECT_EQ(t.OtherRegion(), band.subtracted(QRegion(c.video)));
        if (!c.stretch) {
            EXPECT_EQ(CVideoWnd::CompuVideoRect(band.boundingRect(), c.picW, c.picH), c.video);
        }
        Settle();
        EXPECT_TRUE(t.SurfaceVisible());
        EXPECT_TRUE(t.Surface()->isVisible());
        EXPECT_EQ(t.Surface()->geometry(), c.video);
    }
    t.m_bStretch = 0;

    // Off the wall: the surface hides, the regions keep their shapes, and
    // frames are dropped.
    const QRect before = t.VideoRect();
    t.SetRect(0, 0, 0, 0);
    Settle();
    EXPECT_FALSE(t.SurfaceVisible());
    EXPECT_FALSE(t.Surface()->isVisible());
    EXPECT_EQ(t.VideoRect(), before);
    EXPECT_TRUE(t.GetRect().isEmpty());
    const std::array<uint8_t, 16> audio{0x8B};  // a G.711 u-law frame
    char payload[160] = {};
    const uint64_t gated = t.m_nFramesGated.load();
    t.AVPlay(payload, sizeof payload, audio.data(), 16);
    EXPECT_EQ(t.m_nFramesGated.load(), gated + 1);

    // Back on the wall it shows again; blanked, it stays hidden at the
    // next layout.
    t.SetRect(0, 0, 804, 340);
    EXPECT_TRUE(t.SurfaceVisible());
    t.CleanSreeen();
    t.SetRect(0, 0, 400, 300);
    Settle();
    EXPECT_FALSE(t.SurfaceVisible());
    EXPECT_FALSE(t.Surface()->isVisible());
    EXPECT_EQ(t.StateText(), QStringLiteral("Disconnected"));
}

TEST_F(TileTest, TheSnapshotIconOfTheFullScreenTileAndItsHitTest) {
    CVideoWndMgr& m = Make(800, 600);
    CraftedSlot(2);
    CVideoWnd& t = Tile(2);
    t.SetRect(0, 0, 400, 300);
    EXPECT_EQ(t.CheckClickVideoBtn(0, QPoint(380, 20)), CVideoWnd::kClickNone) << "not full screen";
    EXPECT_EQ(t.GetFullScrnState(), 0);

    m.m_nWndNoFullScrn = 2;
    t.CreateRgn();
    EXPECT_EQ(t.GetFullScrnState(), 1);
    EXPECT_EQ(Tile(3).GetFullScrnState(), -1);
    EXPECT_EQ(t.GetRect(), QRect(0, 0, 800, 600)) << "the full-screen tile takes the view";
    EXPECT_TRUE(Tile(3).GetRect().isEmpty());
    EXPECT_EQ(t.StatusRect(), QRect(0, 582, 800, 18));

    struct Case {
        unsigned width, height;
        QRect icon;
    } cases[] = {
        // Below the 22-pixel title band: (right - 40, band + 5) and
        // (right - 79, band + 10).
        {640, 480, QRect(760, 27, 25, 25)},
        {1000, 562, QRect(760, 27, 25, 25)},   // not above 1,000
        {1280, 720, QRect(721, 32, 64, 64)},
    };
    // A camera of two streams: its channel text stands in the title band.
    mgr_->GetDevInfoBy(2)->m_nStreamCount = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide");
        t.SetFrame(c.width, c.height);
        EXPECT_EQ(t.SnapshotIconRect(), c.icon);
        const QRect i = c.icon;
        for (QPoint in : {i.topLeft(), i.topRight(), i.bottomLeft(), i.bottomRight(), i.center()})
            EXPECT_EQ(t.CheckClickVideoBtn(0, in), CVideoWnd::kClickSnapshot) << in.x() << "," << in.y();
        for (QPoint out : {i.topLeft() - QPoint(1, 0), i.topLeft() - QPoint(0, 1), i.bottomRight() + QPoint(1, 0),
                           i.bottomRight() + QPoint(0, 1)})
            EXPECT_EQ(t.CheckClickVideoBtn(0, out), CVideoWnd::kClickNone) << out.x() << "," << out.y();
        EXPECT_EQ(Tile(3).CheckClickVideoBtn(0, i.center()), CVideoWnd::kClickNone) << "another tile";

        // Painted where it is hit: the camera icon's light outline is inside
        // the square, the black fill just outside it.
        const QImage img = Grab();
        EXPECT_GT(CountPixels(img, i, IsBright), 0);
        EXPECT_EQ(CountPixels(img, i.adjusted(-3, -3, 3, 3), IsBright), CountPixels(img, i, IsBright));
        EXPECT_FALSE(i.intersects(t.TitleRect())) << "the channel text and the banner stay off the icon";

        // Over a picture the whole icon still shows: the surface carries it.
        auto grey = std::make_shared<QImage>(c.width, c.height, QImage::Format_RGB32);
        grey->fill(QColor(90, 90, 90));
        t.ShowSreeen();
        ASSERT_TRUE(WaitFor([&] { return t.Surface()->isVisible(); }));
        // A 16:9 picture fills the width: the large icon lies over it.
        if (c.width == 1280) {
            ASSERT_TRUE(t.Surface()->geometry().intersects(i));
        }
        t.Surface()->publishFrame(grey);
        ASSERT_TRUE(WaitFor([&] { return t.Surface()->picture() == grey; }));
        const QImage over = Grab();
        if (c.width == 1280) SaveArtifact(over, QStringLiteral("tile_full_screen_icon.png"));
        EXPECT_EQ(CountPixels(over, i, IsBright), CountPixels(img, i, IsBright));
        EXPECT_EQ(CountPixels(over, i.adjusted(-3, -3, 3, 3), IsBright), CountPixels(over, i, IsBright));
        t.CleanSreeen();
        Settle();
    }

    // Only a connected slot shows it.
    mgr_->GetDevInfoBy(2)->m_nState = DEVSTATE_CONNECTING;
    t.CleanSreeen();
    const QImage connecting = Grab();
    EXPECT_EQ(CountPixels(connecting, t.SnapshotIconRect(), IsBright), 0);
    m.m_nWndNoFullScrn = -1;
}

TEST_F(TileTest, HiddenSurfacesShowTheSlotStateAndTheTitle) {
    Make(1000, 700);
    struct Case {
        int state;
        bool hasCamera;
        bool stateText;
    } cases[] = {
        {DEVSTATE_DISCONNECTED, false, true},  // a free slot: its number and "Disconnected"
        {DEVSTATE_CONNECTING, true, true},
        {DEVSTATE_DISCONNECTING, true, true},
        {DEVSTATE_CONNECTED, true, false},
    };
    CVideoWnd& t = Tile(0);
    t.SetRect(0, 0, 500, 350);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state);
        if (c.hasCamera)
            CraftedSlot(0, c.state);
        else
            mgr_->GetDevInfoBy(0)->m_nState = c.state;
        t.CleanSreeen();
        const QImage img = Grab();
        if (c.state == DEVSTATE_CONNECTING) SaveArtifact(img, QStringLiteral("tile_connecting.png"));
        const QRect video = t.VideoRect();
        // The state text sits in the middle of the video area.
        const QRect middle(video.center().x() - 100, video.center().y() - 15, 200, 30);
        EXPECT_EQ(CountPixels(img, middle, IsBright) > 0, c.stateText);
        EXPECT_EQ(CountPixels(img, video, IsBright),
                  CountPixels(img, middle, IsBright))
            << "nothing else in the video area";
        EXPECT_GT(CountPixels(img, t.TitleRect(), IsBright), 0) << "the title";
        // Outside the tile the wall's background stays.
        EXPECT_EQ(img.pixel(600, 400), qRgb(24, 100, 104));
    }

    // The title: the tile number for a free slot, the name once connecting.
    CDevInfo& s = *mgr_->GetDevInfoBy(0);
    s.m_nState = DEVSTATE_DISCONNECTED;
    const QImage number = Grab().copy(t.TitleRect());
    s.m_nState = DEVSTATE_CONNECTING;
    const QImage name = Grab().copy(t.TitleRect());
    EXPECT_NE(number, name);

    // Shown again, the surface covers the video area: no state text.
    t.ShowSreeen();
    s.m_nState = DEVSTATE_DISCONNECTED;
    const QImage shown = Grab();
    EXPECT_EQ(CountPixels(shown, t.VideoRect(), IsBright), 0);
}

}  // namespace
