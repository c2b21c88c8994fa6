// What the live-view manager's frame callback costs by itself: the lookup
// of the slot by tag, the per-frame recording decision and the tile's gate,
// for frames of 16 slots in turn with the display off (every surface
// hidden, so nothing is decoded), beside a callback that does nothing.
#include "core/app_folders.h"
#include "core/sys_settings.h"
#include "liveview/video_wnd_mgr.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

struct World {
    World() {
        static int argc = 1;
        static char name[] = "slot_frames_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        g_csAppData = QDir::tempPath() + QStringLiteral("/slot_frames_bench/");  // no databases: empty slots
        manager = std::make_unique<CVideoWndMgr>(nullptr, 1);
        for (int i = 0; i < kSlotCount; ++i) {
            CDevInfo* s = manager->GetDevInfoBy(i);
            s->SetDevInfo(QStringLiteral("Cam %1").arg(i), QStringLiteral("BENCH-%1").arg(i),
                          QStringLiteral("admin"), QStringLiteral("pw"), -1);
            s->m_bRemoteReqSent = true;  // as after the first frame of a connect
        }
    }
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<CVideoWndMgr> manager;
};

World& TheWorld() {
    static World world;
    return world;
}

void EmptyCallback(char*, int, void*, int, unsigned, void*) {}

template <HB_OnAVFrame Callback>
void Frames(benchmark::State& state, void* user) {
    std::array<uint8_t, 16> info{78, 0, 1};  // H.264 key frame
    std::array<char, 4096> payload{};
    HB_OnAVFrame volatile fn = Callback;  // called as the library calls it
    unsigned slot = 0;
    for (auto _ : state) {
        fn(payload.data(), static_cast<int>(payload.size()), info.data(), 16, slot * 8, user);
        slot = (slot + 1) % kSlotCount;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EmptyCallback(benchmark::State& state) { Frames<EmptyCallback>(state, nullptr); }

void BM_OnAVFrame16SlotsDisplayOff(benchmark::State& state) {
    World& w = TheWorld();
    g_objSysSettings.m_bFreeSpaceLow = 0;
    Frames<&CVideoWndMgr::OnAVFrame>(state, w.manager.get());
}

// The same with a recording decision that has a plan to read.
void BM_OnAVFrame16SlotsPlanRecording(benchmark::State& state) {
    World& w = TheWorld();
    for (int i = 0; i < kSlotCount; ++i) {
        CDevInfo* s = w.manager->GetDevInfoBy(i);
        s->SetRecPlan(QStringList(7, QString(48, u'0')));
        s->m_bScheduleRec = 1;
    }
    Frames<&CVideoWndMgr::OnAVFrame>(state, w.manager.get());
    for (int i = 0; i < kSlotCount; ++i) w.manager->GetDevInfoBy(i)->m_bScheduleRec = 0;
}

BENCHMARK(BM_EmptyCallback);
BENCHMARK(BM_OnAVFrame16SlotsDisplayOff);
BENCHMARK(BM_OnAVFrame16SlotsPlanRecording);

}  // namespace

BENCHMARK_MAIN();
