// Tiles of real sessions to simulated cameras: the picture in place and
// letterboxed once the first statistics report knows its size, the status
// line of a live session, a camera with two streams recording, and the
// relay mode's viewing limit.
#include "tile_fixture.h"

#include "liveview/status_line.h"
#include "platform/sys/string_table.h"
#include "platform/sys/tick.h"
#include "platform/ui/message_box.h"
#include "platform/ui/wnd.h"
#include "widgets/StaticEx.h"

#include <QDir>

#include <algorithm>
#include <mutex>
#include <vector>

using namespace tiletest;
using quillon::test::WorldCamera;

namespace {

class LiveTileTest : public TileTest {
protected:
    // Slot 0 of camera cam on tile 0, laid out at 804 x 340, connected with video.
    CDevInfo& Connected(WorldCamera& cam, const QString& recMode = QStringLiteral("000")) {
        world_->addDevice(cam, 0, QStringLiteral("Door"), recMode);
        Make(1000, 700);
        Tile(0).SetRect(0, 0, 804, 340);
        CDevInfo& s = *mgr_->GetDevInfoBy(0);
        EXPECT_EQ(s.ConnectDev(0, true), 0);
        EXPECT_TRUE(WaitFor([&] { return s.IsConnected(); }, quillon::test::scaledMs(20000)));
        return s;
    }
    WorldCamera* Camera(const std::vector<std::string>& extra, const std::map<std::string, std::string>& state = {}) {
        WorldCamera* cam = world_->startCamera(state, extra);
        EXPECT_NE(cam, nullptr);
        return cam;
    }
};

class PictureTest : public LiveTileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PictureTest, TheCameraPictureLetterboxedAfterTheFirstReport) {
    WorldCamera* cam = Camera({"--video", GetParam(), "--size", "320x240", "--fps", "10"});
    ASSERT_NE(cam, nullptr);
    CVideoWnd::SetScreenWidth(1441);
    world_->addDevice(*cam, 0, QStringLiteral("Door"));
    Make(1000, 700);
    CVideoWnd& t = Tile(0);
    t.SetRect(0, 0, 804, 340);
    EXPECT_EQ(t.VideoRect(), QRect(135, 22, 534, 300)) << "16:9 before the first report";

    CDevInfo& s = *mgr_->GetDevInfoBy(0);
    ASSERT_EQ(s.ConnectDev(0, true), 0);
    ASSERT_TRUE(WaitFor([&] { return t.PictureShown(); }, 30000)) << "no statistics report with a picture";
    EXPECT_EQ(t.VideoRect(), QRect(202, 22, 400, 300)) << "4:3, 640 * 300 / 480 wide";
    ASSERT_TRUE(WaitFor([&] { return t.Surface()->geometry() == t.VideoRect() && t.Surface()->picture(); }));
    const QString line = t.StatusText();
    EXPECT_TRUE(line.contains(QStringLiteral("  320x240  "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("接続数:1"))) << line.toStdString();
    EXPECT_TRUE(line.startsWith(liveview::ConnectionModeName(t.GetStatistics().mode) + QStringLiteral("  ")));

    const QImage img = Grab();
    SaveArtifact(img, QStringLiteral("tile_live_%1.png").arg(QString::fromLatin1(GetParam())));
    const QRect video = t.VideoRect();
    // The bars fill the picture; the letterbox margins and the bands' fill are black.
    EXPECT_GT(CountPixels(img, video, IsColourful), video.width() * video.height() / 4);
    EXPECT_EQ(CountPixels(img, QRect(0, 22, 202, 300), [](QRgb p) { return !IsBlack(p); }), 0);
    EXPECT_EQ(CountPixels(img, QRect(602, 22, 202, 300), [](QRgb p) { return !IsBlack(p); }), 0);
    // The camera's dark text box sits in the picture's top left corner, with
    // its light counter text inside.
    const QRect box(video.x() + 4, video.y() + 4, video.width() / 4, video.height() / 10);
    EXPECT_GT(CountPixels(img, box, [](QRgb p) { return qGray(p) < 40; }), box.width() * box.height() / 3);
    EXPECT_GT(CountPixels(img, box, IsBright), 0);
    EXPECT_EQ(CountPixels(img, box, IsColourful), 0);
    // The title and the status line are written.
    EXPECT_GT(CountPixels(img, t.TitleRect(), IsBright), 0);
    EXPECT_GT(CountPixels(img, t.StatusRect(), IsBright), 0);
    // The wall's edge beside the tile.
    EXPECT_EQ(img.pixel(900, 500), qRgb(24, 100, 104));
}

INSTANTIATE_TEST_SUITE_P(Codecs, PictureTest, ::testing::Values("h264", "mpeg4", "mjpeg"));

TEST_F(LiveTileTest, ATwoStreamCameraRecordingFullTimeAndLowDisk) {
    WorldCamera* cam = Camera({"--size", "160x120", "--fps", "10"}, {{"streams", "2"}});
    ASSERT_NE(cam, nullptr);
    CDevInfo& s = Connected(*cam, QStringLiteral("010"));
    CVideoWnd& t = Tile(0);
    ASSERT_TRUE(WaitFor([&] { return s.m_nStreamCount.load() == 2 && s.m_bRecording.load(); }, 30000));
    const QImage img = Grab();
    EXPECT_EQ(t.ChannelText(), QStringLiteral("CH 1"));
    EXPECT_EQ(t.BannerText(), QStringLiteral("FULLTIME REC"));
    const QRect title = t.TitleRect();
    EXPECT_GT(CountPixels(img, QRect(804 - 46 - 150, 3, 150, 19), IsRed), 0) << "left of the channel box";
    EXPECT_EQ(CountPixels(img, QRect(804 - 46, 0, 46, 22), IsRed), 0);
    EXPECT_GT(CountPixels(img, QRect(804 - 40, 3, 40, 19), IsBright), 0) << "the channel text";
    EXPECT_EQ(CountPixels(img, title, IsRed), CountPixels(img, QRect(804 - 196, 3, 150, 19), IsRed));

    g_objSysSettings.m_bFreeSpaceLow = 1;
    Grab();
    EXPECT_EQ(t.BannerText(), QStringLiteral("＜空き容量不足＞"));
}

// The status reports of one session object, seen on their way to the manager.
struct SeenReports {
    CVideoWndMgr* mgr = nullptr;
    std::mutex lock;
    std::vector<int> values;
    static void OnStatus(int nType, int nValue, void* pObj, unsigned nTag, void* param) {
        auto* self = static_cast<SeenReports*>(param);
        {
            std::lock_guard<std::mutex> l(self->lock);
            self->values.push_back(nValue);
        }
        CVideoWndMgr::OnStatus(nType, nValue, pObj, nTag, self->mgr);
    }
    bool Saw(int v) {
        std::lock_guard<std::mutex> l(lock);
        return std::find(values.begin(), values.end(), v) != values.end();
    }
};

// A camera whose stream list names a channel it cannot have (200): the
// channel is not joined; the same channel joined anyway is refused by the
// platform, on its own threads, and the picture of channel 0 stays for the
// 20 s watched. An error on channel 0 that ends nothing blanks the tile until
// channel 0's next picture.
TEST_F(LiveTileTest, ASideChannelsErrorNeverHidesThePicture) {
    WorldCamera* cam = Camera({"--size", "160x120", "--fps", "10"}, {{"streams", "2"}, {"stream.1", "200"}});
    ASSERT_NE(cam, nullptr);
    world_->addDevice(*cam, 0, QStringLiteral("Door"));
    Make(1000, 700);
    Tile(0).SetRect(0, 0, 804, 340);
    CDevInfo& s = *mgr_->GetDevInfoBy(0);
    // What the side channel's session object reports, from the start.
    HB_HANDLE side = s.GetP2PHandle(1);
    SeenReports seen;
    seen.mgr = mgr_.get();
    apiRegCB_OnStatus(side, &SeenReports::OnStatus, &seen);
    ASSERT_EQ(s.ConnectDev(0, true), 0);
    CVideoWnd& t = Tile(0);
    auto pictureShows = [&] {
        if (!t.SurfaceVisible() || !t.Surface()->picture()) return false;
        const QImage img = Grab();
        const QRect video = t.VideoRect();
        return CountPixels(img, video, IsColourful) > video.width() * video.height() / 4;
    };
    // The stream list is the first of the nine requests and the device
    // information the last; the worker handles their replies in turn, so
    // once the last is in, the stream list's channels were dealt with.
    ASSERT_TRUE(WaitFor([&] { return t.PictureShown() && s.m_nStreamCount.load() == 2 && s.m_bDevInfoRecv.load(); },
                        quillon::test::scaledMs(20000)));
    {
        std::lock_guard<std::mutex> l(seen.lock);
        EXPECT_TRUE(seen.values.empty()) << "channel 200 was joined";
    }

    // Joined anyway, as the stream list once did unchecked.
    const std::string uid = cam->uid, acc = cam->account, pwd = cam->password;
    apiSetConnInfo(side, 1, uid.c_str(), acc.c_str(), pwd.c_str(), s.GetSID());
    ASSERT_EQ(apiConnect(side, 200), 0);
    ASSERT_TRUE(WaitFor([&] { return seen.Saw(-20010); }, quillon::test::scaledMs(20000)));

    // Twenty seconds of a live picture, sampled as a user would see it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int samples = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(pictureShows()) << "black " << samples * 250 << " ms after the side channel's error";
        ASSERT_TRUE(s.IsConnected());
        ASSERT_NE(s.m_nLastStatus.load(), -20010);
        ++samples;
        WaitFor([] { return false; }, 250);
    }
    EXPECT_TRUE(WaitFor([&] { return t.StatusText().contains(QStringLiteral(" FPS")); }))
        << t.StatusText().toStdString();
    SaveArtifact(Grab(), QStringLiteral("tile_side_channel_error.png"));
    // The failed channel ended: a new connect on it starts again and is
    // refused again (an object still connecting would ignore it).
    ASSERT_EQ(apiConnect(side, 200), 0);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(seen.lock);
        return std::count(seen.values.begin(), seen.values.end(), -20010) >= 2;
    }, quillon::test::scaledMs(20000)));
    apiRegCB_OnStatus(side, &CVideoWndMgr::OnStatus, mgr_.get());

    // Channel 0's own error that ends nothing blanks the tile, and its next
    // picture shows again.
    CVideoWndMgr::OnStatus(1, -20013, s.GetP2PHandle(0), 0, mgr_.get());
    EXPECT_FALSE(t.SurfaceVisible());
    EXPECT_TRUE(WaitFor(pictureShows, quillon::test::scaledMs(20000))) << "blank for good";
    EXPECT_TRUE(s.IsConnected());
}

TEST_F(LiveTileTest, TheRelayModeLimitCutsTheViewOnceAt91Seconds) {
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    WorldCamera* cam = Camera({"--relay-only", "--size", "160x120", "--fps", "10"}, {{"streams", "2"}});
    ASSERT_NE(cam, nullptr);
    world_->addDevice(*cam, 0, QStringLiteral("Door"));
    Make(1000, 700);
    Tile(0).SetRect(0, 0, 804, 340);
    CDevInfo& s = *mgr_->GetDevInfoBy(0);
    // The second stream's channel shows its own "Connecting..." and
    // "Connected" in the tile's status line, whenever its connect through
    // the relay gets there, maybe after channel 0's first statistics: the
    // line is checked once that channel is connected.
    SeenReports side;
    side.mgr = mgr_.get();
    apiRegCB_OnStatus(s.GetP2PHandle(1), &SeenReports::OnStatus, &side);
    ASSERT_EQ(s.ConnectDev(0, true), 0);
    CVideoWnd& t = Tile(0);
    const QString relayLine = QStringLiteral("ビジネス  ");
    ASSERT_TRUE(WaitFor([&] { return t.PictureShown() && s.m_nStreamCount.load() == 2 && side.Saw(2); },
                        quillon::test::scaledMs(20000)))
        << "the second stream's channel did not connect";
    apiRegCB_OnStatus(s.GetP2PHandle(1), &CVideoWndMgr::OnStatus, mgr_.get());
    ASSERT_TRUE(WaitFor([&] { return t.StatusText().startsWith(relayLine); }, quillon::test::scaledMs(20000)))
        << t.StatusText().toStdString();
    ASSERT_EQ(t.GetStatistics().mode, 1) << "the camera is reached through the relay";

    std::vector<platform::ui::MessageBoxRequest> boxes;
    platform::ui::ScopedMessageBoxAnswerer answer([&](const platform::ui::MessageBoxRequest& r) {
        boxes.push_back(r);
        return platform::ui::IDOK;
    });
    QWidget overlay(view_.get());
    overlay.setObjectName(QString::fromLatin1(CVideoWnd::kPanTiltObjectName));
    overlay.show();

    // In relay mode the title band has neither channel text nor banner.
    g_objSysSettings.m_bFreeSpaceLow = 1;
    Grab();
    EXPECT_EQ(t.ChannelText(), QString());
    EXPECT_EQ(t.BannerText(), QString());
    ASSERT_NE(s.m_dwRelayStartTick.load(), 0u) << "the count starts at the first relay paint";

    QImage canvas(1000, 700, QImage::Format_RGB32);
    QPainter painter(&canvas);
    // A paint of the relay step with the count started agoMs before now. The
    // paint reads the clock itself, later than the test: a busy machine may
    // hold the GUI thread up in between. So the cases sit half a second from
    // the limit, and the test checks the tick the paint read.
    constexpr uint32_t kMargin = 500;
    struct Painted {
        uint32_t start, read;
    };
    auto paintAgo = [&](uint32_t agoMs) {
        const uint32_t start = platform::TickCount() - agoMs;
        s.m_dwRelayStartTick = start;
        t.DrawMultiCH(painter);
        return Painted{start, s.m_dwRelayLastTick.load()};
    };

    // 90.5 seconds are 90 whole seconds: no cut.
    const Painted below = paintAgo(91000 - kMargin);
    ASSERT_LT(below.read - below.start, 91000u) << "the GUI thread was held up for half a second";
    EXPECT_EQ(s.m_dwRelayStartTick.load(), below.start) << "the count goes on";
    // Any later paint would be past the limit: the count starts again before
    // the queued calls run, so that only this paint's own could cut.
    s.m_dwRelayStartTick = platform::TickCount();
    Settle();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(s.IsConnected());
    EXPECT_FALSE(s.IsRelayModeTimeout());

    // 91 seconds: the cut.
    paintAgo(91000);
    EXPECT_EQ(s.m_dwRelayStartTick.load(), 0u) << "the paint clears the start tick";
    EXPECT_TRUE(boxes.empty()) << "no box inside the paint";
    EXPECT_TRUE(s.IsConnected()) << "nor a disconnect";
    // Paints before the queued call runs start a new count and cut nothing.
    t.DrawVWnd(painter);
    t.DrawVWnd(painter);
    Settle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, view_.get());
    EXPECT_EQ(boxes[0].caption, QStringLiteral("ホロミ"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("ビジネスモードで動作しているために90秒で映像視聴を停止しました。")));
    // No help address is configured: the paragraph that would lead to it is left out.
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("連続視聴できるようになります。"))) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].type, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    EXPECT_TRUE(s.IsRelayModeTimeout());
    EXPECT_FALSE(t.SurfaceVisible());
    EXPECT_FALSE(overlay.isVisible());
    ASSERT_TRUE(WaitFor([&] { return s.IsDisconnected(); }));
    Grab();
    Settle();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(s.IsRelayModeTimeout()) << "the camera list does not reconnect it by itself";
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}

TEST(RelayLimitText, LeadsToTheHelpPageOnlyWhenThereIsOne) {
    const QString limit = QStringLiteral("Stopped after 90 seconds.\n\nChange the network.\n\nSee the following site:\n\n");
    const QString address = QStringLiteral("http://127.0.0.1/relay-help");
    struct Case {
        QString text, address, shown;
    } cases[] = {
        {limit, address, limit + address},
        {limit, QString(), QStringLiteral("Stopped after 90 seconds.\n\nChange the network.")},
        {limit, QStringLiteral("  "), QStringLiteral("Stopped after 90 seconds.\n\nChange the network.")},
        // One paragraph is all the message there is; an empty text stays empty.
        {QStringLiteral("Stopped.\n"), QString(), QStringLiteral("Stopped.")},
        {QString(), address, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVideoWnd::RelayLimitText(c.text, c.address).toStdString(), c.shown.toStdString())
            << c.text.toStdString() << " + " << c.address.toStdString();
}

// A camera that claims the channel start without proving the password:
// the tile shows no picture, the full-time recording writes nothing, and
// the fake receives not one command.
class FakeCameraTileTest : public LiveTileTest, public ::testing::WithParamInterface<quillon::test::FakeMode> {};

TEST_P(FakeCameraTileTest, ShowsAndRecordsNothing) {
    quillon::test::WorldFakeCamera* fake = world_->startFakeCamera(GetParam());
    ASSERT_NE(fake, nullptr);
    quillon::test::DeviceRow row;
    row.name = QStringLiteral("Door");
    row.uid = QString::fromStdString(fake->uid);
    row.password = QString::fromStdString(fake->password);
    row.recMode = QStringLiteral("010");
    world_->addDevice(row);
    Make(1000, 700);
    CVideoWnd& t = Tile(0);
    t.SetRect(0, 0, 804, 340);
    CDevInfo& s = *mgr_->GetDevInfoBy(0);
    ASSERT_EQ(s.ConnectDev(0, true), 0);
    ASSERT_TRUE(WaitFor([&] { return s.m_nLastStatus.load() == -20009; }, 60000)) << s.m_nLastStatus.load();
    EXPECT_GE(fake->process.starts(), 1u);
    const QImage img = Grab();
    SaveArtifact(img, QStringLiteral("tile_fake_camera_%1.png")
                          .arg(QString::fromLatin1(quillon::test::fakeModeName(GetParam()))));
    EXPECT_FALSE(s.IsConnected());
    EXPECT_FALSE(t.PictureShown());
    EXPECT_FALSE(s.m_bRecording.load());
    EXPECT_TRUE(world_->recordings().isEmpty());
    EXPECT_EQ(CountPixels(img, t.VideoRect(), IsColourful), 0);
    EXPECT_TRUE(fake->process.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, FakeCameraTileTest,
                         ::testing::Values(quillon::test::FakeMode::BeforeSalt, quillon::test::FakeMode::AfterSalt,
                                           quillon::test::FakeMode::AfterShare, quillon::test::FakeMode::WrongTag),
                         [](const auto& info) {
                             std::string n = quillon::test::fakeModeName(info.param);
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

}  // namespace
