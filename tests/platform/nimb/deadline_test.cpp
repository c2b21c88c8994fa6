// The time a camera gives a session to prove the password, as users get
// it (NIMB_AUTH_TIMEOUT_MS not set): a client that connects sixteen cameras
// at once, direct and relayed, on two CPUs beside eight busy loops, with
// its password stretches four times slower than this machine's, gets in
// everywhere; and a start that ran out of time would not say "wrong
// password".
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nimb_apis.h"
#include "nimb_device.h"
#include "platform_fixture.h"
#include "ravio.h"

using namespace quillon::test;

namespace {

// Keeps this process (and the threads it starts afterwards) on its first
// two allowed CPUs while it lives; the old mask comes back after.
class TwoCpus {
public:
    TwoCpus() {
        ok_ = sched_getaffinity(0, sizeof old_, &old_) == 0;
        if (!ok_) return;
        cpu_set_t two;
        CPU_ZERO(&two);
        int n = 0;
        for (int c = 0; c < CPU_SETSIZE && n < 2; ++c)
            if (CPU_ISSET(c, &old_)) {
                CPU_SET(c, &two);
                ++n;
            }
        ok_ = n == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~TwoCpus() {
        if (ok_) sched_setaffinity(0, sizeof old_, &old_);
    }
    bool ok() const { return ok_; }

private:
    cpu_set_t old_;
    bool ok_ = false;
};

TEST(AuthDeadlineTest, SixteenSlowStretchesOnTwoCpusMeetTheShippedDeadline) {
    // The cameras and the master keep every shipped time, the time to
    // authenticate among them.
    for (const char* name : {"NIMB_AUTH_TIMEOUT_MS", "NIMB_KEEPALIVE_MS", "NIMB_SESSION_TIMEOUT_MS", "NIMB_CONNECT_TIMEOUT_MS",
                             "NIMB_MASTER_TIMEOUT_MS", "NIMB_DIRECT_TIMEOUT_MS", "NIMB_LAN_WAIT_MS", "NIMB_LAN_GRACE_MS"})
        unsetenv(name);
    MasterProcess master;
    ASSERT_TRUE(master.start());
    constexpr int kCameras = 16;
    std::vector<CamsimOptions> opts(kCameras);
    std::vector<std::unique_ptr<CamsimProcess>> cams;
    for (int i = 0; i < kCameras; ++i) {
        opts[i].uid = "DEADLINE" + std::to_string(i);
        // Four relayed, as many as the master opens for one address before
        // they authenticate; the rest direct.
        opts[i].relayOnly = i % 4 == 1;
        cams.push_back(std::make_unique<CamsimProcess>());
        ASSERT_TRUE(cams.back()->start(master.endpoint(), opts[i])) << opts[i].uid;
    }

    TwoCpus pinned;  // the cameras were started before: they are not pinned
    ASSERT_TRUE(pinned.ok());
    setenv("RAV_TEST_STRETCH_SLOWDOWN", "4", 1);
    std::atomic<bool> busy{true};
    std::vector<std::thread> loops;
    for (int i = 0; i < 8; ++i)
        loops.emplace_back([&] {
            volatile uint64_t x = 0;
            while (busy.load(std::memory_order_relaxed)) x = x + 1;
        });
    std::vector<OpenChannel> got(kCameras);
    std::vector<double> ms(kCameras, -1);
    {
        PlatformClient client(master.endpoint());
        // The client's shipped timings too, not the fixture's short ones.
        NIMB_Timing shipped{};
        shipped.keepaliveMs = 1000;
        shipped.sessionTimeoutMs = 10000;
        shipped.connectTimeoutMs = 15000;
        shipped.masterTimeoutMs = 2000;
        shipped.directTimeoutMs = 1500;
        shipped.lanWaitMs = 300;
        shipped.lanGraceMs = 5;
        NIMB_Set_Timing(&shipped);
        std::vector<std::thread> connects;
        for (int i = 0; i < kCameras; ++i)
            connects.emplace_back([&, i] {
                auto t0 = std::chrono::steady_clock::now();
                got[i] = openChannel(opts[i].uid, opts[i].account, opts[i].password);
                ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            });
        for (auto& t : connects) t.join();
        busy = false;
        for (auto& t : loops) t.join();
        for (int i = 0; i < kCameras; ++i) {
            SCOPED_TRACE(opts[i].uid + (opts[i].relayOnly ? " relayed" : " direct"));
            EXPECT_NE(got[i].error, RAV_ER_WRONG_VIEWACCorPWD) << "a start that ran out of time";
            EXPECT_GE(got[i].av, 0) << got[i].error;
            if (got[i].av >= 0) {
                EXPECT_EQ(got[i].mode, opts[i].relayOnly ? 1 : 0);
            }
            closeChannel(got[i]);
        }
    }
    unsetenv("RAV_TEST_STRETCH_SLOWDOWN");
    double slowest = 0;
    for (double m : ms) slowest = std::max(slowest, m);
    std::printf("[ figures ] sixteen connects + starts on two CPUs: slowest %.0f ms\n", slowest);
}

}  // namespace
