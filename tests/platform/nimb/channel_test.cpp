// What travels on a started channel: command messages both ways, numbered
// video frames with their frame information, audio, talk-back, what a
// receiver sees when fragments are lost, and all of it under either cipher.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sodium.h>

#include "nimb_apis.h"
#include "nimb_test.h"
#include "platform_fixture.h"
#include "ravio.h"
#include "ravio_device.h"

using namespace quillon::test;

namespace {

struct Received {
    int32_t rc;
    uint32_t no;
    int32_t actual, expected;
    uint8_t info[16];
    std::vector<char> data;
};

// Receives video until count results other than "not ready" came, or time ran out.
std::vector<Received> receiveFrames(int32_t av, size_t count, int32_t bufSize = 307200, int timeoutMs = 10000) {
    std::vector<Received> out;
    std::vector<char> buf(static_cast<size_t>(bufSize));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        Received r{};
        int32_t il = 0;
        r.rc = ravRecvFrameData2(av, buf.data(), bufSize, &r.actual, &r.expected, reinterpret_cast<char*>(r.info), 16,
                                 &il, &r.no);
        if (r.rc == RAV_ER_DATA_NOREADY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (r.rc > 0) r.data.assign(buf.begin(), buf.begin() + r.rc);
        out.push_back(std::move(r));
        if (r.rc < 0 && r.rc != RAV_ER_LOSED_THIS_FRAME && r.rc != RAV_ER_INCOMPLETE_FRAME) break;
    }
    return out;
}

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void start(std::vector<std::string> extra) {
        useFastTimings();
        ASSERT_TRUE(master.start());
        CamsimOptions o;
        o.uid = "CHANNELCAM";
        o.extra = std::move(extra);
        ASSERT_TRUE(cam.start(master.endpoint(), o));
        client = std::make_unique<PlatformClient>(master.endpoint());
        ch = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch.av, 0) << ch.error;
    }
    void TearDown() override {
        closeChannel(ch);
        client.reset();
    }
    MasterProcess master;
    CamsimProcess cam;
    std::unique_ptr<PlatformClient> client;
    OpenChannel ch;
};

TEST_F(ChannelTest, CommandsTravelBothWaysInOrder) {
    constexpr uint32_t kCount = 300;
    for (uint32_t i = 0; i < kCount; ++i) {
        std::vector<char> p;
        putU32(p, i);
        p.resize(4 + i % 200, static_cast<char>(i));
        ASSERT_EQ(ravSendIOCtrl(ch.av, 0x1000 + i % 7, p.data(), static_cast<int32_t>(p.size())), 0);
    }
    std::vector<char> req;
    putU32(req, kCount);
    ASSERT_EQ(ravSendIOCtrl(ch.av, 0xFF05, req.data(), 4), 0);
    char buf[1024];
    for (uint32_t i = 0; i < kCount; ++i) {
        uint32_t type = 0;
        ASSERT_EQ(ravRecvIOCtrl(ch.av, &type, buf, sizeof buf, 5000), 4) << i;
        EXPECT_EQ(type, 0xFF06u);
        uint32_t got;
        std::memcpy(&got, buf, 4);
        ASSERT_EQ(got, i);
    }
    // The camera saw ours in the order they were sent, each intact.
    auto log = cam.commands();
    ASSERT_EQ(log.size(), kCount + 1);
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(log[i].type, 0x1000 + i % 7) << i;
        ASSERT_EQ(log[i].payload.size(), 4 + i % 200);
        uint32_t idx = log[i].payload[0] | log[i].payload[1] << 8 | log[i].payload[2] << 16 |
                       static_cast<uint32_t>(log[i].payload[3]) << 24;
        ASSERT_EQ(idx, i);
    }
    // The largest message fits; a larger one is refused before it is sent.
    std::vector<char> big(1024, 'x');
    EXPECT_EQ(ravSendIOCtrl(ch.av, 0xFF01, big.data(), 1024), 0);
    uint32_t type = 0;
    EXPECT_EQ(ravRecvIOCtrl(ch.av, &type, buf, sizeof buf, 5000), 1024);
    big.push_back('y');
    EXPECT_EQ(ravSendIOCtrl(ch.av, 0xFF01, big.data(), 1025), RAV_ER_FAILED);
}

// Sends an echo request on the channel and waits for its reply.
bool echoes(int32_t av) {
    const char hi[] = {'h', 'i'};
    if (ravSendIOCtrl(av, 0xFF01, hi, 2) != 0) return false;
    char buf[64];
    uint32_t type = 0;
    for (;;) {
        int32_t n = ravRecvIOCtrl(av, &type, buf, sizeof buf, 5000);
        if (n < 0) return false;
        if (type == 0xFF02) return true;
    }
}

TEST_F(ChannelTest, StoppedChannelStartsAgainAtOnceAndTheOldOnesEndLeavesItAlone) {
    // A client that stops its live channel and starts it again at once (a
    // kept session reconnecting) must not find the number still taken by
    // the camera's old channel, nor lose the new one when the camera gets
    // round to ending the old one. Frames flowing make the camera slower to
    // notice.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(askFrames(ch.av, 1000, 2000, 5), 0) << round;
        // The camera's only session here: every stop is this channel's.
        const std::string stopped = "channel stopped ";
        const size_t endedBefore = cam.logLines(stopped).size();
        ASSERT_EQ(ravClientStop(ch.av), 0);
        uint32_t servType = 0;
        int32_t resend = 0;
        ch.av = ravClientStart2(ch.sid, cam.options().account.c_str(), cam.options().password.c_str(), 10, &servType, 0, &resend);
        ASSERT_GE(ch.av, 0) << "round " << round;
        // Until the camera ended the old channel, then once more after.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cam.logLines(stopped).size() == endedBefore) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the old channel never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(echoes(ch.av)) << "round " << round;
    }
}

TEST_F(ChannelTest, IdleCommandWaitIsATimeoutWithinItsWait) {
    uint32_t type = 0;
    char buf[16];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ravRecvIOCtrl(ch.av, &type, buf, sizeof buf, 300), RAV_ER_TIMEOUT);
    auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, std::chrono::milliseconds(250));
    EXPECT_LT(spent, std::chrono::seconds(5));
    int32_t a, e, il;
    uint32_t no;
    char fi[16];
    EXPECT_EQ(ravRecvFrameData2(ch.av, buf, sizeof buf, &a, &e, fi, 16, &il, &no), RAV_ER_DATA_NOREADY);
    EXPECT_EQ(ravRecvAudioData(ch.av, buf, sizeof buf, fi, 16, &no), RAV_ER_DATA_NOREADY);
    EXPECT_EQ(ravCheckAudioBuf(ch.av), 0);
    EXPECT_EQ(ravRecvIOCtrl(-1, &type, buf, sizeof buf, 10), RAV_ER_INVALID_SID);
    EXPECT_EQ(ravRecvIOCtrl(9999, &type, buf, sizeof buf, 10), RAV_ER_INVALID_SID);
}

// A receiver may wait for the next frame instead of polling: the wait ends
// when a frame is queued (leaving it for ravRecvFrameData2), when the wait
// passed, and when the channel ends under it.
TEST_F(ChannelTest, WaitingForAFrameEndsWithTheFrameOrWithTheChannel) {
    EXPECT_EQ(ravWaitFrameData(ch.av, 30), RAV_ER_TIMEOUT);
    EXPECT_EQ(ravWaitFrameData(-1, 10), RAV_ER_INVALID_SID);
    EXPECT_EQ(ravWaitFrameData(9999, 10), RAV_ER_INVALID_SID);

    int32_t waited = 1;
    std::thread waiter([&] { waited = ravWaitFrameData(ch.av, 60000); });
    ASSERT_EQ(askFrames(ch.av, 1, 3000, 1), 0);
    waiter.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(ravWaitFrameData(ch.av, 0), 0);  // still there: the wait took nothing
    auto got = receiveFrames(ch.av, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rc, 3000);

    // The frame's arrival itself wakes a waiter: without that, the wait
    // would end only at its own next look at the queue, 250 ms after it
    // began. Of a few rounds, the quickest wake shows it (a loaded machine
    // may slow some; no missed wake-up can be quicker than that look), for
    // a small frame and for a large one (copied out without the channel's
    // lock).
    for (int32_t size : {3000, 200000}) {
        auto quickest = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < 3; ++round) {
            waited = 1;
            std::chrono::steady_clock::time_point woke;
            std::thread woken([&] {
                waited = ravWaitFrameData(ch.av, 60000);
                woke = std::chrono::steady_clock::now();
            });
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(askFrames(ch.av, 1, size, 1), 0);
            woken.join();
            EXPECT_EQ(waited, 0) << size;
            quickest = std::min(quickest, woke - asked);
            got = receiveFrames(ch.av, 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rc, size);
        }
        EXPECT_LT(quickest, std::chrono::milliseconds(125)) << size << "-byte frames woke no waiter";
    }

    waited = 1;
    std::thread stopped([&] { waited = ravWaitFrameData(ch.av, 60000); });
    // Stopped from here while the other thread waits; which of the two
    // comes first does not matter, the wait must end either way.
    ASSERT_EQ(ravClientStop(ch.av), 0);
    stopped.join();
    EXPECT_EQ(waited, RAV_ER_INVALID_SID);
    ch.av = -1;
}

TEST_F(ChannelTest, FramesArriveNumberedWithTheirFrameInformation) {
    struct Case {
        uint32_t count, size;
    };
    uint32_t base = 0;
    // Sizes within what a loopback socket buffers at once: loss is what the
    // loss test is about, not this one.
    for (Case c : {Case{40, 5000}, Case{3, 100000}, Case{5, 1}}) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(askFrames(ch.av, c.count, c.size, 20), 0);
        auto got = receiveFrames(ch.av, c.count);
        ASSERT_EQ(got.size(), c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            const Received& r = got[i];
            ASSERT_EQ(r.rc, static_cast<int32_t>(c.size)) << i;
            EXPECT_EQ(r.no, base + i + 1);  // numbers run on per channel
            EXPECT_EQ(r.actual, r.rc);
            EXPECT_EQ(r.expected, r.rc);
            uint8_t info[16];
            camsim::testFrameInfo(true, i + 1, info);
            EXPECT_EQ(std::memcmp(r.info, info, 16), 0);
            for (size_t k = 0; k < c.size; ++k)
                ASSERT_EQ(static_cast<uint8_t>(r.data[k]), camsim::testFrameByte(i + 1, k)) << k;
        }
        base += c.count;
    }
}

TEST_F(ChannelTest, FrameLargerThanTheBufferIsIncompleteWithItsSize) {
    ASSERT_EQ(askFrames(ch.av, 2, 9000, 5), 0);
    auto got = receiveFrames(ch.av, 2, 4096);
    ASSERT_EQ(got.size(), 2u);
    for (auto& r : got) {
        EXPECT_EQ(r.rc, RAV_ER_INCOMPLETE_FRAME);
        EXPECT_EQ(r.expected, 9000);
        EXPECT_EQ(r.actual, 9000);
    }
    EXPECT_EQ(got[1].no, 2u);
}

TEST_F(ChannelTest, AudioFramesAndCleaningTheBuffer) {
    ASSERT_EQ(askFrames(ch.av, 10, 320, 1, true), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ravCheckAudioBuf(ch.av) < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ravCheckAudioBuf(ch.av), 10);
    char buf[5120], fi[16];
    uint32_t no = 0;
    ASSERT_EQ(ravRecvAudioData(ch.av, buf, sizeof buf, fi, 16, &no), 320);
    EXPECT_EQ(no, 1u);
    uint8_t info[16];
    camsim::testFrameInfo(false, 1, info);
    EXPECT_EQ(std::memcmp(fi, info, 16), 0);
    EXPECT_EQ(static_cast<uint8_t>(buf[5]), camsim::testFrameByte(1, 5));
    EXPECT_EQ(ravClientCleanAudioBuf(ch.av), 0);
    EXPECT_EQ(ravCheckAudioBuf(ch.av), 0);
    // After a clean the next video frame is taken as it comes, not as a loss.
    ASSERT_EQ(askFrames(ch.av, 3, 100, 1), 0);
    auto v = receiveFrames(ch.av, 1);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(ravClientCleanVideoBuf(ch.av), 0);
    ASSERT_EQ(askFrames(ch.av, 2, 100, 1), 0);
    v = receiveFrames(ch.av, 2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].rc, 100);
}

TEST_F(ChannelTest, TalkBackServerChannelInOneSecondSlices) {
    int32_t free = NIMB_Session_Get_Free_Channel(ch.sid);
    ASSERT_GT(free, 0);
    std::vector<char> start;
    putU32(start, static_cast<uint32_t>(free));
    putU32(start, 0);
    ASSERT_EQ(ravSendIOCtrl(ch.av, 0x350, start.data(), 8), 0);
    int32_t sv = RAV_ER_TIMEOUT;
    for (int i = 0; i < 10 && sv == RAV_ER_TIMEOUT; ++i)
        sv = ravServStart(ch.sid, nullptr, nullptr, 1, 0, static_cast<uint8_t>(free));
    ASSERT_GE(sv, 0) << sv;
    EXPECT_NE(NIMB_Session_Get_Free_Channel(ch.sid), free);  // now in use
    uint8_t info[16] = {137, 0, 2};
    char block[160];
    std::memset(block, 0x55, sizeof block);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(ravSendAudioData(sv, block, sizeof block, info, 16), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cam.logLines("audio").size() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto lines = cam.logLines("audio");
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "audio " + std::to_string(free) + " 1 160 codec=137 flags=2");
    EXPECT_EQ(ravServStop(sv), 0);
    EXPECT_EQ(ravSendAudioData(sv, block, sizeof block, info, 16), RAV_ER_INVALID_SID);
    // Nobody joins: the slice ends as a time-out.
    EXPECT_EQ(ravServStart(ch.sid, nullptr, nullptr, 1, 0, 30), RAV_ER_TIMEOUT);
}

// Sets one of the session library's test options for what starts while
// it lives (a client's NIMB_Initialize, a camera process); nullptr: unset.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name), on_(value != nullptr) {
        if (on_) setenv(name_, value, 1);
    }
    ~ScopedEnv() {
        if (on_) unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool on_;
};

// No AES-256-GCM offered, as on a camera without it.
const char* noAes(bool withoutAes) { return withoutAes ? "1" : nullptr; }

// Each pair of ends, either of them without AES, agrees on one cipher, and
// a session under it carries commands both ways and frames intact, sealed
// with the handshake's keys and then with the re-keyed ones of the
// password proof; direct and relayed.
TEST(SessionCipher, EachPairOfEndsAgreesOnACipherAndStreamsIntact) {
    useFastTimings();
    ASSERT_GE(sodium_init(), 0);
    const bool aesHere = crypto_aead_aes256gcm_is_available() != 0;
    struct Case {
        bool clientAes, cameraAes, relayed;
    };
    const Case cases[] = {{true, true, false}, {true, true, true}, {false, true, false}, {true, false, true}};
    MasterProcess master;
    ASSERT_TRUE(master.start());
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("client ") + (c.clientAes ? "with" : "without") + " AES, camera " +
                     (c.cameraAes ? "with" : "without") + (c.relayed ? ", relayed" : ", direct"));
        CamsimOptions o;
        o.uid = "CIPHERCAM" + std::to_string(serial++);
        o.relayOnly = c.relayed;
        CamsimProcess cam;
        {
            ScopedEnv off("NIMB_TEST_NO_AES", noAes(!c.cameraAes));
            ASSERT_TRUE(cam.start(master.endpoint(), o));
        }
        std::unique_ptr<PlatformClient> client;
        {
            ScopedEnv off("NIMB_TEST_NO_AES", noAes(!c.clientAes));
            client = std::make_unique<PlatformClient>(master.endpoint());
        }
        OpenChannel ch = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch.av, 0) << ch.error;
        EXPECT_EQ(ch.mode, c.relayed ? 1 : 0);
        const bool aes = aesHere && c.clientAes && c.cameraAes;
        EXPECT_EQ(NIMB_Test_Session_Cipher(ch.sid), aes ? 1 : 0);
        EXPECT_TRUE(echoes(ch.av));
        for (uint32_t size : {1u, 1200u, 100000u}) {
            ASSERT_EQ(askFrames(ch.av, 3, size, 20), 0);
            auto got = receiveFrames(ch.av, 3);
            ASSERT_EQ(got.size(), 3u) << size;
            for (uint32_t i = 0; i < 3; ++i) {
                ASSERT_EQ(got[i].rc, static_cast<int32_t>(size));
                for (size_t k = 0; k < size; ++k)
                    ASSERT_EQ(static_cast<uint8_t>(got[i].data[k]), camsim::testFrameByte(i + 1, k)) << size << " " << k;
            }
        }
        closeChannel(ch);
    }
}

// A camera's AES-256-GCM send key seals a bounded volume: once it has, the
// camera says bye and the client sees its session closed by the camera
// (not timed out), having got intact frames up to the bound; under
// XChaCha20-Poly1305 the same stream flows on. Direct and relayed.
TEST(SessionCipher, AnAesKeyEndsItsSessionOnceItHasSealedItsVolume) {
    useFastTimings();
    ASSERT_GE(sodium_init(), 0);
    const bool aesHere = crypto_aead_aes256gcm_is_available() != 0;
    constexpr uint32_t kVolume = 300000, kFrame = 30000, kFrames = 20;
    struct Case {
        bool cameraAes, relayed;
    };
    const Case cases[] = {{true, false}, {true, true}, {false, false}};
    MasterProcess master;
    ASSERT_TRUE(master.start());
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("camera ") + (c.cameraAes ? "with" : "without") + " AES" +
                     (c.relayed ? ", relayed" : ", direct"));
        CamsimOptions o;
        o.uid = "VOLUMECAM" + std::to_string(serial++);
        o.relayOnly = c.relayed;
        CamsimProcess cam;
        {
            ScopedEnv volume("NIMB_TEST_KEY_VOLUME", std::to_string(kVolume).c_str());
            ScopedEnv off("NIMB_TEST_NO_AES", noAes(!c.cameraAes));
            ASSERT_TRUE(cam.start(master.endpoint(), o));
        }
        PlatformClient client(master.endpoint());
        OpenChannel ch = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch.av, 0) << ch.error;
        const bool retires = aesHere && c.cameraAes;
        ASSERT_EQ(askFrames(ch.av, kFrames, kFrame, 5), 0);
        auto got = receiveFrames(ch.av, kFrames);
        uint64_t intact = 0;
        for (size_t i = 0; i < got.size() && got[i].rc > 0; ++i) {
            ASSERT_EQ(got[i].rc, static_cast<int32_t>(kFrame));
            for (size_t k = 0; k < kFrame; ++k)
                ASSERT_EQ(static_cast<uint8_t>(got[i].data[k]), camsim::testFrameByte(static_cast<uint32_t>(i + 1), k));
            intact += kFrame;
        }
        if (retires) {
            EXPECT_LE(intact, kVolume + kFrame) << "sealed past the key's volume";
            ASSERT_FALSE(got.empty());
            EXPECT_LT(got.back().rc, 0) << "the channel did not end";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (NIMB_Session_Check(ch.sid, nullptr) >= 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(NIMB_Session_Check(ch.sid, nullptr), NIMB_ER_SESSION_CLOSE_BY_REMOTE);
        } else {
            EXPECT_EQ(intact, uint64_t{kFrames} * kFrame);
            EXPECT_GE(NIMB_Session_Check(ch.sid, nullptr), 0);
        }
        closeChannel(ch);
    }
}

class LossTest : public ChannelTest {
protected:
    void SetUp() override { start({"--drop-permille", "150"}); }
};

TEST_F(LossTest, DroppedFragmentsShowAsLostAndIncompleteFrames) {
    // One fragment per frame: a dropped fragment is a skipped number.
    ASSERT_EQ(askFrames(ch.av, 200, 500, 1), 0);
    auto small = receiveFrames(ch.av, 200, 307200, 5000);
    int lost = 0;
    uint32_t lastNo = 0;
    for (auto& r : small) {
        if (r.rc == RAV_ER_LOSED_THIS_FRAME) {
            ++lost;
            continue;
        }
        ASSERT_EQ(r.rc, 500);
        EXPECT_GT(r.no, lastNo);
        lastNo = r.no;
    }
    EXPECT_GT(lost, 0);
    // Many fragments per frame: a dropped one leaves the frame incomplete.
    ASSERT_EQ(askFrames(ch.av, 30, 12000, 5), 0);
    auto big = receiveFrames(ch.av, 30, 307200, 5000);
    int incomplete = 0;
    for (auto& r : big) {
        if (r.rc != RAV_ER_INCOMPLETE_FRAME) continue;
        ++incomplete;
        EXPECT_EQ(r.expected, 12000);
        EXPECT_LT(r.actual, 12000);
        EXPECT_EQ(r.actual % 1200, 0);
    }
    EXPECT_GT(incomplete, 0);
}

}  // namespace
