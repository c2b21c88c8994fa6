// Sixteen camera sessions stream into a sixteen-tile wall while the GUI thread
// changes the layout, the focus, the selected camera and full screen and
// paints, and library threads deliver session-closed reports (the cameras
// closing their sessions) that lay the wall out again; then the view is
// destroyed under that load. The sanitizers watch for late calls into
// freed tiles, races and leaks; the test watches for hangs and for the
// frame and the wall disagreeing about full screen.
#include "wall_fixture.h"

#include <atomic>
#include <random>

using namespace walltest;
using quillon::test::WorldCamera;

namespace {

class WallStressTest : public WallTest {};

TEST_F(WallStressTest, SixteenLiveTilesThroughLayoutsFocusAndFullScreenThenDestroyed) {
    ASSERT_TRUE(world_->startMaster());
    // Four simulated cameras of four sessions each: sixteen streams without
    // sixteen processes to start. Sessions to one camera come and go under
    // this load, so most, not all, are live at a time.
    constexpr int kCams = 4;
    std::vector<WorldCamera*> cams;
    for (int i = 0; i < kCams; ++i) {
        WorldCamera* cam = world_->startCamera({}, {"--size", "96x64", "--fps", "8"});
        ASSERT_NE(cam, nullptr) << i;
        cams.push_back(cam);
    }
    for (int i = 0; i < kCams; ++i) world_->addDevice(*cams[i], i, QStringLiteral("Cam %1").arg(i + 1));
    CQuillonView& view = MakeView();
    CVideoWndMgr& m = Mgr();
    for (int i = kCams; i < kSlotCount; ++i) {
        const WorldCamera& cam = *cams[i % kCams];
        m.GetDevInfoBy(i)->SetDevInfo(QStringLiteral("Cam %1").arg(i + 1), QString::fromStdString(cam.uid),
                                      QString::fromStdString(cam.account), QString::fromStdString(cam.password), -1);
    }
    m.SetMode(16);
    for (int i = 0; i < kSlotCount; ++i) m.GetDevInfoBy(i)->ConnectDev(0, true);
    ASSERT_TRUE(WaitFor([&] {
        int n = 0;
        for (int i = 0; i < kSlotCount; ++i) n += m.GetDevInfoBy(i)->IsConnected();
        return n >= 10;
    }, 30000)) << "the cameras did not take the sessions";

    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    // A library thread's view of things: session-closed reports, and
    // cameras that close their sessions (the slot reconnects on the next
    // connect below).
    std::thread reporter([&] {
        std::mt19937 rng(7);
        while (!stop.load()) {
            const unsigned slot = rng() % kSlotCount;
            if (rng() % 6 == 0)
                m.GetDevInfoBy(slot)->SendIOCtrl(0xFF09, {});
            else
                CVideoWndMgr::OnStatus(0, 3, nullptr, slot * 8, &m);
            ++reports;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });

    std::mt19937 rng(3);
    const int modes[] = {1, 4, 6, 9, 16};
    int toggles = 0, paints = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < end) {
        switch (rng() % 7) {
            case 0: m.SetMode(modes[rng() % 5]); break;
            case 1: m.SetFocusBy(static_cast<short>(rng() % kSlotCount)); break;
            case 2: m.m_nSelDevIndex = static_cast<int>(rng() % kSlotCount); break;
            case 3: {
                const short idx = static_cast<short>(rng() % kSlotCount);
                if (!m.GetVideoWndBy(idx)->Rect().isEmpty()) {
                    DoubleClick(&view, m.GetVideoWndBy(idx)->Rect().center());
                    ++toggles;
                }
                break;
            }
            case 4: {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&view, &key);
                break;
            }
            case 5: {
                const QImage shot = view.grab().toImage();
                paints += !shot.isNull();
                break;
            }
            case 6: m.GetDevInfoBy(rng() % kSlotCount)->ConnectDev(0, true); break;
        }
        QApplication::processEvents();
        // The frame and the wall agree about full screen between events.
        ASSERT_EQ(host_->IsFullScreen(), m.m_nWndNoFullScrn.load() != -1);
        int focused = 0;
        for (int i = 0; i < kSlotCount; ++i) focused += m.GetVideoWndBy(static_cast<short>(i))->m_bFocused.load();
        ASSERT_LE(focused, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    reporter.join();
    EXPECT_GT(toggles, 5);
    EXPECT_GT(paints, 5);
    EXPECT_GT(reports.load(), 20);

    // Under load again: all sixteen on the wall and streaming.
    m.SetMode(16);
    for (int i = 0; i < kSlotCount; ++i) m.GetDevInfoBy(i)->ConnectDev(0, true);
    uint64_t frames = 0;
    ASSERT_TRUE(WaitFor([&] {
        frames = 0;
        for (short i = 0; i < kSlotCount; ++i) frames += m.GetVideoWndBy(i)->m_nFramesPassed.load();
        return frames > 200;
    }, 30000));
    DoubleClick(&view, m.GetVideoWndBy(5)->Rect().center());
    const auto before = std::chrono::steady_clock::now();
    host_.reset();
    EXPECT_EQ(g_QuillonView, nullptr);
    QApplication::processEvents();  // queued calls of the gone view die quietly
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60)) << "destruction hung";
    for (WorldCamera* cam : cams) EXPECT_TRUE(cam->process.process().running());
}

}  // namespace
