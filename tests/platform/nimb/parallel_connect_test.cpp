// Connecting by UID over the real libraries, a real master server and
// simulated cameras on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "nimb_apis.h"
#include "nimb_device.h"
#include "platform_fixture.h"
#include "ravio.h"

using namespace quillon::test;

namespace {

// Sixteen sessions streaming at once from one client: alone on the machine,
// since its timing is what a loaded machine takes away.
class ParallelConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        ASSERT_TRUE(master.start());
    }
    MasterProcess master;
};

TEST_F(ParallelConnectTest, SixteenSessionsInParallel) {
    CamsimOptions o;
    o.uid = "PARALLEL16";
    // Room for all sixteen while they authenticate: past half its limit a
    // camera holds only a few unauthenticated sessions per client address.
    o.maxSessions = 40;
    // Sixteen streams and sixteen password exchanges at once on a busy
    // machine: a quiet spell of two seconds is no sign of a dead peer here,
    // on either side, and proving the password takes longer than usual.
    constexpr uint32_t kQuietMs = scaledMs(2000);
    setenv("NIMB_SESSION_TIMEOUT_MS", std::to_string(kQuietMs).c_str(), 1);
    setenv("NIMB_AUTH_TIMEOUT_MS", std::to_string(scaledMs(7000)).c_str(), 1);
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint(), "", 0, kQuietMs);
    // A direct attempt that outlasts its second under such a load is given
    // up for the relay while the camera still holds it unauthenticated; with
    // sixteen of them the camera then refuses this address's relayed
    // sessions (-19). What is tested here is sixteen sessions at once, not
    // the fallback: the direct attempt gets the time the machine needs.
    NIMB_Timing timing{};
    NIMB_Get_Timing(&timing);
    timing.directTimeoutMs = static_cast<uint32_t>(scaledMs(4000));
    timing.connectTimeoutMs = static_cast<uint32_t>(scaledMs(16000));
    NIMB_Set_Timing(&timing);
    constexpr int kSessions = 16;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSessions; ++t) {
        threads.emplace_back([&, t] {
            OpenChannel ch = openChannel(o.uid, o.account, o.password);
            if (ch.av < 0) {
                ADD_FAILURE() << "session " << t << ": " << ch.error;
                closeChannel(ch);
                return;
            }
            bool ok = askFrames(ch.av, 20, 3000, 2) == 0;
            std::string tag = "t" + std::to_string(t);
            ok = ok && ravSendIOCtrl(ch.av, 0xFF01, tag.data(), static_cast<int32_t>(tag.size())) == 0;
            std::vector<char> buf(8192);
            // Frames are unreliable: on a loaded machine one may be lost
            // (reported, never silently); numbers must still only go up.
            uint32_t lastNo = 0;
            int whole = 0;
            bool echoed = false;
            int32_t unexpected = 0;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(7000));
            while (ok && (lastNo < 20 || !echoed) && std::chrono::steady_clock::now() < deadline) {
                uint32_t type = 0;
                int32_t n = ravRecvIOCtrl(ch.av, &type, buf.data(), 1024, 1);
                if (n >= 0) echoed = type == 0xFF02 && std::string(buf.data(), static_cast<size_t>(n)) == tag;
                int32_t a = 0, e = 0, il = 0;
                uint32_t no = 0;
                char fi[16];
                n = ravRecvFrameData2(ch.av, buf.data(), static_cast<int32_t>(buf.size()), &a, &e, fi, 16, &il, &no);
                if (n == RAV_ER_DATA_NOREADY) continue;
                if (n == 3000 || n == RAV_ER_INCOMPLETE_FRAME || n == RAV_ER_LOSED_THIS_FRAME) {
                    if (no <= lastNo && n != RAV_ER_LOSED_THIS_FRAME) ok = false;
                    if (n == 3000) ++whole;
                    if (n != RAV_ER_LOSED_THIS_FRAME) lastNo = no;
                } else {
                    unexpected = n;
                    ok = false;
                }
            }
            if (ok && echoed && lastNo == 20 && whole > 0) ++good;
            else
                ADD_FAILURE() << "session " << t << " frames to " << lastNo << " echoed " << echoed
                              << " stopped by " << unexpected;
            closeChannel(ch);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kSessions);
}

}  // namespace
