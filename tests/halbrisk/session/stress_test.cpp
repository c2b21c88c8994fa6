// Many sessions from several threads in random order, with callbacks that
// call back into the library: 16 camera slots of 8 sessions each, the first
// of a slot connecting by UID and the others sharing its platform session.
// Nothing may leak, race or hang (the sanitizer builds check the first two);
// every session ends idle, and no callback comes after its object's release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "camera_world.h"
#include "halbrisk/halbrisk.h"
#include "session/core.h"
#include "session/platform_ref.h"

using namespace hbtest;

namespace {

constexpr int kSlots = 16;
constexpr int kChannels = 8;
constexpr int kCameras = 4;

struct Session;

// One object's life: what its callbacks are registered with. Kept until the
// end of the test, so that a callback after the release still finds it.
struct Life {
    Session* session = nullptr;
    std::atomic<bool> released{false};
};

struct Session {
    std::shared_mutex life;  // exclusive for create and release
    HB_HANDLE h = nullptr;
    Life* current = nullptr;
    int slot = 0, channel = 0;
    const Camera* cam = nullptr;
    std::atomic<int> statuses{0};
};

std::mutex g_livesLock;
std::vector<std::unique_ptr<Life>> g_lives;
std::atomic<int> g_callbacksAfterRelease{0};

Life* newLife(Session& s) {
    std::lock_guard<std::mutex> l(g_livesLock);
    g_lives.push_back(std::make_unique<Life>());
    g_lives.back()->session = &s;
    return g_lives.back().get();
}

// The callbacks' check: their object has not been released.
Session& seenBy(void* user) {
    auto* life = static_cast<Life*>(user);
    if (life->released.load()) ++g_callbacksAfterRelease;
    return *life->session;
}

void release(Session& s) {
    apiReleaseObj(&s.h);
    if (s.current) s.current->released = true;
    s.current = nullptr;
}

Session g_sessions[kSlots][kChannels];
std::atomic<int> g_completions{0};
std::atomic<int> g_connected{0};
std::atomic<int> g_pendingAsync{0};

void onStatus(int kind, int value, void* handle, unsigned, void* user) {
    Session& s = seenBy(user);
    ++s.statuses;
    HB_HANDLE h = static_cast<HB_HANDLE>(handle);
    // What the main program does from its status reactions: read the
    // session id, send a command, drop a channel that failed.
    if (kind == 0 && value == 2) {
        ++g_connected;
        int32_t sid;
        apiGetObjInfo(h, HB_INFO_SESSION_ID, &sid);
        const uint8_t hi[2] = {'h', 'i'};
        apiSendIOCtrl(h, 0xFF01, hi, 2);
    } else if (kind == 1 && (value & 1)) {
        apiDisconnect2(h);
    }
}

void onIOCtrl(int, char*, int, void* handle, unsigned, void* user) {
    seenBy(user);
    uint8_t mode;
    apiGetObjInfo(static_cast<HB_HANDLE>(handle), HB_INFO_SESSION_MODE, &mode);
}

void create(Session& s) {
    s.h = apiCreateObj(0, nullptr, nullptr, nullptr);
    ASSERT_NE(s.h, nullptr);
    s.current = newLife(s);
    apiRegCB_OnStatus(s.h, onStatus, s.current);
    apiRegCB_OnRecvIOCtrl(s.h, onIOCtrl, s.current);
    apiSetConnInfo(s.h, s.slot * 8 + s.channel, s.cam->uid.c_str(), s.cam->account.c_str(),
                   s.cam->password.c_str(), -1);
}

void operate(Session& s, int op, std::mt19937& rng) {
    switch (op) {
        case 0:
        case 1: {  // connect: the first channel by UID, the others share
            int32_t sid = -1;
            if (s.channel != 0) {
                Session& first = g_sessions[s.slot][0];
                std::shared_lock<std::shared_mutex> l(first.life);
                if (first.h) apiGetObjInfo(first.h, HB_INFO_SESSION_ID, &sid);
            }
            apiSetConnInfo(s.h, s.slot * 8 + s.channel, s.cam->uid.c_str(), s.cam->account.c_str(),
                           s.cam->password.c_str(), sid);
            apiConnect(s.h, static_cast<uint8_t>(s.channel));
            break;
        }
        case 2:
            apiDisconnect(s.h, rng() & 1);
            break;
        case 3:
            apiDisconnect2(s.h);
            break;
        case 4: {
            auto* p = new tagDisconnParam{static_cast<int32_t>(rng() % 300), nullptr, 0};
            p->callback = [](int, long user) {
                delete reinterpret_cast<tagDisconnParam*>(user);
                ++g_completions;
                --g_pendingAsync;
            };
            p->user = reinterpret_cast<long>(p);
            ++g_pendingAsync;
            apiBeginDisconnect(s.h, rng() & 1, p);
            break;
        }
        default: {
            const uint8_t d[4] = {1, 2, 3, 4};
            apiSendIOCtrl(s.h, 0xFF40, d, 4);
            break;
        }
    }
}

}  // namespace

TEST(SessionStress, ManySessionsFromSeveralThreadsInRandomOrder) {
    CameraWorld world;
    ASSERT_TRUE(world.startMaster());
    std::vector<Camera*> cams;
    for (int i = 0; i < kCameras; ++i) {
        cams.push_back(world.startCamera({"--max-sessions", "16", "--quality-period", "1"}));
        ASSERT_NE(cams.back(), nullptr);
    }
    for (int slot = 0; slot < kSlots; ++slot)
        for (int ch = 0; ch < kChannels; ++ch) {
            Session& s = g_sessions[slot][ch];
            s.slot = slot;
            s.channel = ch;
            s.cam = cams[slot % kCameras];
            create(s);
        }
    EXPECT_EQ(halbrisk::platformReferences(), kSlots * kChannels);

    std::atomic<bool> stop{false};
    std::atomic<int> ops{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&, t] {
            std::mt19937 rng(1234 + t);
            while (!stop.load()) {
                Session& s = g_sessions[rng() % kSlots][rng() % kChannels];
                int op = rng() % 8;
                if (op == 7) {  // release and create again
                    std::unique_lock<std::shared_mutex> l(s.life);
                    release(s);
                    create(s);
                } else {
                    std::shared_lock<std::shared_mutex> l(s.life);
                    operate(s, op, rng);
                }
                ++ops;
            }
        });
    // Four seconds of storm, longer when a slow build (the race checker's)
    // has not connected enough sessions by then.
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        const auto ran = std::chrono::steady_clock::now() - began;
        if (ran >= std::chrono::seconds(40)) break;
        if (ran >= std::chrono::seconds(4) && g_connected.load() > 16) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& w : workers) w.join();

    // A disconnect leaves every session idle: no thread of it runs (runs
    // that bounded disconnects left behind end too), no channel, no session.
    for (auto& slot : g_sessions)
        for (auto& s : slot) {
            apiDisconnect(s.h, 1);
            auto& core = *halbrisk::CNIMBCore::fromHandle(s.h);
            SCOPED_TRACE(testing::Message() << "slot " << s.slot << " channel " << s.channel);
            for (int w = 0; w < halbrisk::kWorkersStoppedByDisconnect; ++w)
                EXPECT_FALSE(core.workerRunning(static_cast<halbrisk::Worker>(w))) << "worker " << w;
            EXPECT_EQ(core.info().nSID.load(), -1);
            EXPECT_EQ(core.info().mnAVChannel.load(), -1);
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (core.leftBehindCount() != 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(core.leftBehindCount(), 0u);
        }

    // Every asynchronous disconnect calls back, also when its release came
    // first; then every object goes and with it the platform, and no
    // callback of a released object comes.
    for (auto& slot : g_sessions)
        for (auto& s : slot) release(s);
    EXPECT_EQ(g_pendingAsync.load(), 0);
    EXPECT_EQ(g_callbacksAfterRelease.load(), 0);
    EXPECT_EQ(halbrisk::platformReferences(), 0);
    EXPECT_GT(ops.load(), 50);
    EXPECT_GT(g_connected.load(), 16);  // the sessions really connected
    RecordProperty("operations", ops.load());
    RecordProperty("connected", g_connected.load());
}
