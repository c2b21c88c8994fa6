// Sixteen slots on two simulated cameras, connected and disconnected in
// every mode from the GUI thread, a thread of the test's own, the reply
// worker (event recordings) and the library's threads (status reactions to
// sessions the camera closes), while video, audio and camera events flow;
// then the manager is destroyed under that load. The sanitizers watch for
// late callbacks, races and leaks; the test watches for hangs.
#include "../manager/manager_fixture.h"

#include "liveview/ioctrl_catalogue.h"

#include <atomic>
#include <random>

using namespace mgrtest;
using quillon::test::WorldCamera;

namespace {

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

void Churn(CVideoWndMgr& m, std::mt19937& rng, std::atomic<int>& ops) {
    CDevInfo* s = m.GetDevInfoBy(rng() % kSlotCount);
    switch (rng() % 10) {
        case 0: case 1: case 2: s->ConnectDev(0, rng() % 2 == 0); break;
        case 3: s->DisconnectDev(2); break;
        case 4: s->DisconnectDev(0); break;
        case 5: s->DisconnectDev(1); break;
        case 6: s->StartAudio(); break;
        case 7: s->m_bManualRec = static_cast<uint8_t>(rng() % 2); break;
        case 8: s->SendIOCtrl(0xFF35, U32s({rng() % 2 ? 1u : 4u, 0})); break;  // a camera event
        case 9:
            if (rng() % 8 == 0) s->SendIOCtrl(0xFF09, {});  // the camera closes: a library thread reacts
            else s->ReqRemoteSettings(static_cast<int>(rng() % 9));
            break;
    }
    ++ops;
}

TEST_F(ManagerTest, SixteenSlotsChurnedFromEveryThreadThenDestroyedUnderLoad) {
    const std::vector<std::string> media = {"--size", "96x64", "--fps", "10"};
    WorldCamera* a = world_->startCamera({{"streams", "2"}}, media);
    WorldCamera* b = world_->startCamera({}, media);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    CVideoWndMgr& m = Make();
    for (int i = 0; i < kSlotCount; ++i) {
        WorldCamera* cam = i % 2 ? b : a;
        CDevInfo* s = m.GetDevInfoBy(i);
        s->SetDevInfo(QStringLiteral("Cam %1").arg(i), QString::fromStdString(cam->uid),
                      QString::fromStdString(cam->account), QString::fromStdString(cam->password), -1);
        s->SetRecType(i % 3 == 0 ? QStringLiteral("110") : QStringLiteral("100"));
        m.GetVideoWndBy(static_cast<short>(i))->SetRect(0, 0, 96, 64);
        s->ConnectDev(0, true);
    }
    ASSERT_TRUE(WaitFor([&] {
        int n = 0;
        for (int i = 0; i < kSlotCount; ++i) n += m.GetDevInfoBy(i)->IsConnected();
        return n >= 8;
    }, 30000)) << "the cameras did not take the sessions";

    std::atomic<bool> stop{false};
    std::atomic<int> ops{0};
    std::thread other([&] {
        std::mt19937 rng(2);
        while (!stop.load()) {
            Churn(m, rng, ops);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    std::mt19937 rng(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < end) {
        Churn(m, rng, ops);
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    stop = true;
    other.join();
    EXPECT_GT(ops.load(), 50) << "the churn hardly ran";

    // Under load again: every slot connecting or streaming, events in flight.
    for (int i = 0; i < kSlotCount; ++i) {
        CDevInfo* s = m.GetDevInfoBy(i);
        s->ConnectDev(0, true);
        s->SendIOCtrl(0xFF35, U32s({1, 0}));
    }
    uint64_t frames = 0;
    ASSERT_TRUE(WaitFor([&] {
        frames = 0;
        for (short i = 0; i < kSlotCount; ++i) frames += m.GetVideoWndBy(i)->m_nFramesPassed.load();
        return frames > 100;
    }, 30000));
    const auto before = std::chrono::steady_clock::now();
    mgr_.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(60)) << "destruction hung";
    EXPECT_TRUE(a->process.process().running());
    EXPECT_TRUE(b->process.process().running());
}

}  // namespace
