// The statistics line's wording by screen width and wall mode, on a report
// and on a layout change, and what a tile does with each kind of report.
#include "tile_fixture.h"

#include "liveview/status_line.h"

#include <thread>

using namespace tiletest;
using liveview::LayoutStatusLine;
using liveview::ReportStatusLine;
using liveview::StatusLineValues;

namespace {

// Direct mode, 1280 x 720 at 15 frames/s and 62.5 bytes/ms (500 kbit/s), two viewers.
const StatusLineValues kValues{QStringLiteral("ダイレクト"), 1280, 720, 15.0, 500.0, 2};

// What the tables write with those values.
const char* const kFull = "ダイレクト  1280x720  15 FPS  500 Kbps  接続数:2";
const char* const kFps = "ダイレクト  15.00 FPS";
const char* const kName = "ダイレクト";
const char* const kNarrow = "ダイレクト  1280X720 15.00 FPS  500.000 kbpsS";
const char* const kSizeFpsKbps = "ダイレクト  1280X720  15.00 FPS  500.000 kbps";
const char* const kSizeFps = "ダイレクト  1280X720  15.00 FPS";
const char* const kOnline = "ダイレクト  1280X720  \nOnline=2  15.00 FPS  500.000 kbps";
const char* const kTwoLineFps = "ダイレクト  1280X720  \n15.00 FPS";
const char* const kTwoLineKbps = "ダイレクト  1280X720  \n15.00 FPS  500.000 kbps";
const char* const kTwoLineOnlineFps = "ダイレクト  1280X720  \nOnline=2  15.00 FPS";

struct Row {
    int width;
    // Wall modes 1, 4, 6, 9, 16.
    const char* report[5];
    const char* layout[5];
};

const Row kTable[] = {
    {1024, {kNarrow, kNarrow, kFps, kFps, kName}, {kOnline, kOnline, kTwoLineFps, kTwoLineFps, kName}},
    {1025, {kFull, kFull, kSizeFpsKbps, kSizeFpsKbps, kFps}, {kOnline, kOnline, kTwoLineKbps, kTwoLineKbps, kTwoLineFps}},
    {1280, {kFull, kFull, kSizeFpsKbps, kSizeFpsKbps, kFps}, {kOnline, kOnline, kTwoLineKbps, kTwoLineKbps, kTwoLineFps}},
    {1281, {kFull, kFull, kSizeFpsKbps, kSizeFpsKbps, kFps}, {kOnline, kOnline, kOnline, kOnline, kTwoLineFps}},
    {1366, {kFull, kFull, kSizeFpsKbps, kSizeFpsKbps, kFps}, {kOnline, kOnline, kOnline, kOnline, kTwoLineFps}},
    {1367, {kFull, kFull, kFull, kFull, kSizeFps}, {kOnline, kOnline, kOnline, kOnline, kTwoLineOnlineFps}},
    {1440, {kFull, kFull, kFull, kFull, kSizeFps}, {kOnline, kOnline, kOnline, kOnline, kTwoLineOnlineFps}},
    {1441, {kFull, kFull, kFull, kFull, kFull}, {kOnline, kOnline, kOnline, kOnline, kOnline}},
};
const int kModes[5] = {1, 4, 6, 9, 16};

TEST(StatusLine, EveryWidthAndWallModeOnAReportAndOnALayoutChange) {
    for (const Row& row : kTable)
        for (int m = 0; m < 5; ++m) {
            SCOPED_TRACE(testing::Message() << "W " << row.width << " M " << kModes[m]);
            EXPECT_EQ(ReportStatusLine(row.width, kModes[m], kValues).toStdString(), row.report[m]);
            EXPECT_EQ(LayoutStatusLine(row.width, kModes[m], kValues).toStdString(), row.layout[m]);
        }
    // A mode value outside the five takes the column of 1 and 4.
    EXPECT_EQ(ReportStatusLine(1366, 0, kValues).toStdString(), kFull);
    EXPECT_EQ(LayoutStatusLine(1024, 25, kValues).toStdString(), kOnline);
}

TEST(StatusLine, RatesRoundAsPrintfAndModesHaveTheirNames) {
    const StatusLineValues v{QString(), 640, 480, 29.97, 1234.5678, 0};
    EXPECT_EQ(ReportStatusLine(1441, 1, v).toStdString(), "  640x480  30 FPS  1235 Kbps  接続数:0");
    EXPECT_EQ(ReportStatusLine(800, 4, v).toStdString(), "  640X480 29.97 FPS  1234.568 kbpsS");
    EXPECT_EQ(LayoutStatusLine(1300, 9, v).toStdString(), "  640X480  \nOnline=0  29.97 FPS  1234.568 kbps");

    EXPECT_EQ(liveview::ConnectionModeName(0), QStringLiteral("ダイレクト"));
    EXPECT_EQ(liveview::ConnectionModeName(1), QStringLiteral("ビジネス"));
    EXPECT_EQ(liveview::ConnectionModeName(2), QStringLiteral("LAN"));
    EXPECT_EQ(liveview::ConnectionModeName(3), QString());
    EXPECT_EQ(liveview::ConnectionModeName(255), QString());
}

// Reports handed to a tile whose slot the test says is connected. A null
// session is one the library rejects: every statistic reads 0 (direct mode).
TEST_F(TileTest, ReportsOfEveryKindOnATile) {
    Make();
    CDevInfo& s = CraftedSlot(0);
    CVideoWnd& t = Tile(0);
    t.SetRect(0, 0, 804, 340);
    t.ShowSreeen();
    t.SetFrame(640, 480);
    CVideoWnd::SetScreenWidth(1441);

    t.SetStatus(0, nullptr, 1, u"Connecting...", 1);
    EXPECT_EQ(t.StatusText(), QStringLiteral("Connecting..."));
    EXPECT_EQ(t.StatusValue(), 1);
    EXPECT_FALSE(t.PictureShown());

    // Statistics: the line, the picture size for the aspect, and the picture
    // counts as shown.
    t.SetStatus(0, nullptr, 4, u"ignored", 9);
    EXPECT_EQ(t.StatusText().toStdString(), "ダイレクト  640x480  0 FPS  0 Kbps  接続数:0");
    EXPECT_EQ(t.StatusMode(), 9);
    EXPECT_EQ(t.GetStatistics().mode, 0);
    EXPECT_EQ(t.VideoRect(), QRect(202, 22, 400, 300));
    EXPECT_TRUE(t.PictureShown());

    // A layout change re-renders it with the second table; the mode of the
    // report stays.
    CVideoWnd::SetScreenWidth(1024);
    t.SetStatus(16);
    EXPECT_EQ(t.StatusText(), QStringLiteral("ダイレクト"));
    t.SetStatus(9);
    EXPECT_EQ(t.StatusText().toStdString(), "ダイレクト  640X480  \n0.00 FPS");
    EXPECT_EQ(t.StatusMode(), 9);
    // Full screen: mode 4 whatever is passed, on a layout change and on a report.
    mgr_->m_nWndNoFullScrn = 0;
    t.SetStatus(16);
    EXPECT_EQ(t.StatusText().toStdString(), "ダイレクト  640X480  \nOnline=0  0.00 FPS  0.000 kbps");
    t.SetStatus(0, nullptr, 4, u"", 16);
    EXPECT_EQ(t.StatusText().toStdString(), "ダイレクト  640X480 0.00 FPS  0.000 kbpsS");
    mgr_->m_nWndNoFullScrn = -1;

    // An error shows its text and the picture no longer counts.
    t.SetStatus(1, nullptr, -20013, u"Offline (-20013)", 1);
    EXPECT_EQ(t.StatusText(), QStringLiteral("Offline (-20013)"));
    EXPECT_FALSE(t.PictureShown());
    t.SetStatus(4);
    EXPECT_EQ(t.StatusText(), QStringLiteral("Offline (-20013)")) << "only a statistics line is re-rendered";

    // Session closed: empty, and it stays empty on a layout change.
    t.SetStatus(0, nullptr, 4, u"", 1);
    ASSERT_TRUE(t.PictureShown());
    t.SetStatus(0, nullptr, 3, u"Disconnected", 1);
    EXPECT_EQ(t.StatusText(), QString());
    EXPECT_FALSE(t.PictureShown());
    t.SetStatus(4);
    EXPECT_EQ(t.StatusText(), QString());

    // A statistics report on a hidden surface keeps the picture not shown.
    t.CleanSreeen();
    t.SetStatus(0, nullptr, 4, u"", 1);
    EXPECT_FALSE(t.PictureShown());

    // Disconnecting, disconnected and free slots empty the text and keep the
    // last value.
    for (int state : {DEVSTATE_DISCONNECTING, DEVSTATE_DISCONNECTED}) {
        t.SetStatus(0, nullptr, 1, u"Connecting...", 1);
        s.m_nState = state;
        t.SetStatus(0, nullptr, 2, u"Connected", 1);
        EXPECT_EQ(t.StatusText(), QString()) << state;
        EXPECT_EQ(t.StatusValue(), 1);
        s.m_nState = DEVSTATE_CONNECTED;
    }
    t.SetStatus(0, nullptr, 1, u"Connecting...", 1);
    s.SetDevInfo(QString(), QString(), QString(), QString(), -1);
    t.SetStatus(0, nullptr, 2, u"Connected", 1);
    EXPECT_EQ(t.StatusText(), QString());
}

// An error report of the slot's first channel says why its session failed,
// also when the manager's disconnect has begun, and the line keeps it over
// what the session's end brings (its closed report, the disconnect, a layout
// change) until the next connect attempt; a later error replaces it. An error
// of another channel, or one without session, is no reason.
TEST_F(TileTest, TheReasonASessionFailedStaysUntilTheNextAttempt) {
    Make();
    CDevInfo& s = CraftedSlot(0, DEVSTATE_DISCONNECTING);
    CVideoWnd& t = Tile(0);
    t.SetRect(0, 0, 804, 340);
    void* first = s.GetP2PHandle(0);
    void* second = s.GetP2PHandle(1);

    t.SetStatus(0, second, -20009, u"Incorrect view account or password", 1);
    t.SetStatus(0, nullptr, -13, u"Timeout (-13)", 1);
    EXPECT_EQ(t.StatusText(), QString());
    t.SetStatus(0, first, -20009, u"Incorrect view account or password", 1);
    EXPECT_EQ(t.StatusText(), QStringLiteral("Incorrect view account or password"));
    EXPECT_EQ(t.StatusValue(), -20009);

    s.m_nState = DEVSTATE_DISCONNECTED;
    s.StateChanged();
    t.SetStatus(0, first, 3, u"Disconnected", 1);
    t.SetStatus(static_cast<short>(1));
    EXPECT_EQ(t.StatusText(), QStringLiteral("Incorrect view account or password"));
    EXPECT_EQ(t.StateText(), QStringLiteral("Disconnected"));
    t.SetStatus(0, first, -22, u"Session is closed (-22)", 1);
    EXPECT_EQ(t.StatusText(), QStringLiteral("Session is closed (-22)"));

    // The next attempt: connecting, its first report replaces the reason.
    s.m_nState = DEVSTATE_CONNECTING;
    s.StateChanged();
    EXPECT_EQ(t.StatusText(), QStringLiteral("Session is closed (-22)")) << "until the attempt reports";
    EXPECT_EQ(t.StateText(), QStringLiteral("Connecting ...."));
    t.SetStatus(0, first, 1, u"Connecting...", 1);
    EXPECT_EQ(t.StatusText(), QStringLiteral("Connecting..."));
    // Over without a reason: the line empties.
    s.m_nState = DEVSTATE_DISCONNECTED;
    s.StateChanged();
    EXPECT_EQ(t.StatusText(), QString());

    // A slot whose camera goes forgets the reason.
    s.m_nState = DEVSTATE_DISCONNECTING;
    t.SetStatus(0, first, -20009, u"Incorrect view account or password", 1);
    ASSERT_FALSE(t.StatusText().isEmpty());
    s.m_nState = DEVSTATE_DISCONNECTED;
    s.SetDevInfo(QString(), QString(), QString(), QString(), -1);
    EXPECT_EQ(t.StatusText(), QString());
}

TEST_F(TileTest, AReportFromALibraryThreadReachesThePainterWhole) {
    Make();
    CraftedSlot(3);
    CVideoWnd& t = Tile(3);
    t.SetRect(0, 0, 804, 340);
    t.ShowSreeen();
    t.SetFrame(320, 240);
    CVideoWnd::SetScreenWidth(1366);
    std::thread([&] { t.SetStatus(0, nullptr, 4, u"", 4); }).join();
    EXPECT_EQ(t.StatusText(), QString()) << "not before the GUI thread takes it";
    ASSERT_TRUE(WaitFor([&] { return t.PictureShown(); }));
    EXPECT_EQ(t.StatusText().toStdString(), "ダイレクト  320x240  0 FPS  0 Kbps  接続数:0");
    EXPECT_EQ(t.VideoRect(), QRect(202, 22, 400, 300));
}

}  // namespace
