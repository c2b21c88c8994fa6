// The title band's recording banner (which text wins, when it is drawn and
// where) and the channel text of a camera with more than one stream.
#include "tile_fixture.h"

using namespace tiletest;

namespace {

// Each case crafts slot 0 in a given state, sets the global low-disk flag and the slot's recording
// flags, grabs the tile, then checks the reported banner and channel texts and where red and
// bright pixels fall in the title band.
TEST_F(TileTest, BannersInTheirOrderAndTheChannelText) {
    Make(1000, 700);
    struct Case {
        const char* what;
        int state;
        bool lowDisk, manual, fullTime, schedule, planNow, recording;
        int streams, channel;
        // The cases run in priority order: low disk, then manual, then full time, then schedule,
        // which shows only while its plan covers the current half hour.
        const char* banner;  // as drawn; "" none
        const char* channelText;
    } cases[] = {
        {"low disk wins, drawn without a recording", DEVSTATE_CONNECTED, true, true, true, false, false, false, 1, 0,
         "＜空き容量不足＞", ""},
        {"manual before full time", DEVSTATE_CONNECTED, false, true, true, false, false, true, 1, 0, "●録画中", ""},
        {"full time before the plan", DEVSTATE_CONNECTED, false, false, true, true, true, true, 1, 0, "FULLTIME REC", ""},
        {"the plan's half hour", DEVSTATE_CONNECTED, false, false, false, true, true, true, 1, 0, "SCHEDULE REC", ""},
        {"a plan outside its hours has no text", DEVSTATE_CONNECTED, false, false, false, true, false, true, 1, 0, "", ""},
        {"no recording running, no banner", DEVSTATE_CONNECTED, false, false, true, false, false, false, 1, 0, "", ""},
        {"two streams on channel 0", DEVSTATE_CONNECTED, false, false, true, false, false, true, 2, 0, "FULLTIME REC",
         "CH 1"},
        {"two streams on channel 1", DEVSTATE_CONNECTED, false, false, false, false, false, false, 2, 1, "", "CH 2"},
        {"not connected: neither", DEVSTATE_CONNECTING, true, true, false, false, false, true, 2, 0, "", ""},
    };
    CVideoWnd& t = Tile(0);
    t.SetRect(0, 0, 800, 450);
    const int right = 800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDevInfo& s = CraftedSlot(0, c.state);
        g_objSysSettings.m_bFreeSpaceLow = c.lowDisk ? 1 : 0;
        s.m_bManualRec = c.manual;
        s.m_bFullTimeRec = c.fullTime;
        s.m_bScheduleRec = c.schedule;
        // Seven days of 48 half-hours, all '1' or all '0', so the plan is on or off whatever the
        // time the test runs.
        s.SetRecPlan(QStringList(7, QString(48, c.planNow ? u'1' : u'0')));
        s.m_bRecording = c.recording;
        s.m_nStreamCount = c.streams;
        s.m_nChannel = c.channel;
        const QImage img = Grab();
        EXPECT_EQ(t.BannerText().toStdString(), c.banner);
        EXPECT_EQ(t.ChannelText().toStdString(), c.channelText);

        // Red only where a banner is drawn: right-aligned 6 px left of the
        // channel box (the rightmost 40 px) or of the band's right edge.
        const QRect title = t.TitleRect();
        // With two streams the banner ends at 800 - 46 = 754, so its box spans x 604 to 753; with
        // one stream it ends at 794, spanning 644 to 793.
        const int bannerRight = c.streams > 1 ? right - 46 : right - 6;
        const QRect bannerBox(bannerRight - 150, title.y() + 3, 150, title.height() - 3);
        const int red = CountPixels(img, bannerBox, IsRed);
        // A non-empty expected banner must give red pixels, and an empty one none.
        EXPECT_EQ(red > 0, *c.banner != 0);
        EXPECT_EQ(CountPixels(img, title, IsRed), red) << "nothing red outside the banner box";
        // The channel box spans x 760 to 799, the rightmost 40 pixels of the 800-pixel tile.
        const QRect channelBox(right - 40, title.y() + 3, 40, title.height() - 3);
        EXPECT_EQ(CountPixels(img, channelBox, IsBright) > 0, *c.channelText != 0);
    }
}

}  // namespace
