// Whose key a client trusts for a camera's UID: the master's word decides,
// a LAN answer only says where the camera is; a key a LAN answer named on
// first use is kept only once the device proved the password. And the
// refusals that test no password (a guessing delay, a step that timed
// out) are never reported as a wrong password.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "nimb_apis.h"
#include "nimb_wire.h"
#include "platform_fixture.h"
#include "raw_enet_host.h"
#include "ravio.h"
#include "ravio_wire.h"

using namespace quillon::test;
namespace wire = nimb::wire;
using TrustClock = std::chrono::steady_clock;

namespace {

double msSince(TrustClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(TrustClock::now() - t0).count();
}

// What one connect and channel start got in a fresh client process.
struct FreshResult {
    int32_t av = -1;
    int32_t error = 0;
    uint8_t mode = 255;
    uint16_t devicePort = 0;  // the session's device port
    double ms = -1;           // the connect and the channel start together
    bool ran = false;
};

// Connects and starts channel 0 in a child of this process: nothing the
// client library of this process learnt (the keys it keeps per UID) is
// there, as in a program that was just started. The caller holds no
// client library open (the child would inherit it half).
FreshResult connectInFreshProcess(const std::string& master, const std::string& lanAddress, uint16_t lanPort,
                                  const CamsimOptions& o) {
    FreshResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::fflush(nullptr);  // nothing buffered here is written twice
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        FreshResult c;
        {
            PlatformClient client(master, lanAddress, lanPort);
            auto t0 = TrustClock::now();
            OpenChannel ch = openChannel(o.uid, o.account, o.password);
            c.ms = msSince(t0);
            c.av = ch.av;
            c.error = ch.error;
            c.mode = ch.mode;
            uint8_t info[64] = {};
            if (ch.sid >= 0 && NIMB_Session_Check(ch.sid, info) == 0)
                c.devicePort = static_cast<uint16_t>(info[8] | info[9] << 8);
            c.ran = true;
            closeChannel(ch);
        }
        ssize_t n = write(fds[1], &c, sizeof c);
        _exit(n == static_cast<ssize_t>(sizeof c) ? 0 : 1);
    }
    close(fds[1]);
    FreshResult got;
    size_t have = 0;
    while (have < sizeof got) {
        ssize_t n = read(fds[0], reinterpret_cast<char*>(&got) + have, sizeof got - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (have == sizeof got && WIFEXITED(status) && WEXITSTATUS(status) == 0) r = got;
    return r;
}

// The session port of the camera the master knows for uid.
uint16_t devicePortThroughMaster(const std::string& master, const CamsimOptions& o) {
    FreshResult r = connectInFreshProcess(master, "", 0, o);
    return r.av >= 0 ? r.devicePort : 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string range(const std::vector<double>& v) {
    if (v.empty()) return "none";
    char buf[96];
    std::snprintf(buf, sizeof buf, "median %.0f ms (%.0f-%.0f)", median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return buf;
}

class TrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        ASSERT_EQ(enet_initialize(), 0);
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(master.start());
        ASSERT_TRUE(other.start());
    }

    MasterProcess master;  // the client's
    MasterProcess other;   // where cameras the client's master does not know log in
};

// The real camera on the LAN, known to the master; beside it a host with a
// key of its own answers the LAN search for the same UID. Every fresh
// client reaches the real camera: the fake's answer is never even tried.
TEST_F(TrustTest, ALanStandInBesideTheCameraNeverGetsAFreshClient) {
    HeldUdpPort lan;
    ASSERT_NE(lan.port(), 0);
    CamsimOptions real;
    real.uid = "LANSTANDIN";
    real.lanPort = lan.port();
    CamsimProcess realCam;
    ASSERT_TRUE(realCam.start(master.endpoint(), real));
    const uint16_t realPort = devicePortThroughMaster(master.endpoint(), real);
    ASSERT_NE(realPort, 0);

    auto runs = [&](int count, std::vector<double>& ms) {
        for (int i = 0; i < count; ++i) {
            FreshResult r = connectInFreshProcess(master.endpoint(), "127.255.255.255", lan.port(), real);
            ASSERT_TRUE(r.ran) << i;
            EXPECT_GE(r.av, 0) << i << ": " << r.error;
            EXPECT_EQ(r.devicePort, realPort) << i << ": the real camera";
            if (r.av >= 0) ms.push_back(r.ms);
        }
    };
    std::vector<double> alone, beside;
    runs(10, alone);
    {
        CamsimOptions fake = real;
        fake.password = "not-the-password";
        fake.keyFile = testTempDir() + "/lan-stand-in.key";
        CamsimProcess fakeCam;
        ASSERT_TRUE(fakeCam.start(other.endpoint(), fake));
        runs(20, beside);
        EXPECT_TRUE(fakeCam.commands().empty());
    }
    std::printf("[ figures ] fresh connect + start, camera alone: %s; with the LAN stand-in: %s\n",
                range(alone).c_str(), range(beside).c_str());
}

// A camera only the LAN finds: the client's master does not know its UID,
// is not configured, or cannot be reached. The LAN answer's own key is
// taken then; an unreachable master holds the LAN answer for its time-out
// at most, and a connect right after that one does not wait for it again.
TEST_F(TrustTest, ACameraOnlyTheLanFindsIsReachedWhateverTheMasterSays) {
    HeldUdpPort lan, deadMaster;
    CamsimOptions o;
    o.uid = "LANONLYCAM";
    o.lanPort = lan.port();
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(other.endpoint(), o));
    struct Case {
        const char* name;
        std::string master;
    } cases[] = {
        {"no master", ""},
        {"the master does not know the UID", master.endpoint()},
        {"the master cannot be reached", deadMaster.endpoint()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> first, later;
        for (int i = 0; i < 5; ++i) {
            FreshResult r = connectInFreshProcess(c.master, "127.255.255.255", lan.port(), o);
            ASSERT_TRUE(r.ran);
            EXPECT_GE(r.av, 0) << r.error;
            EXPECT_EQ(r.mode, 2);
            if (r.av >= 0) first.push_back(r.ms);
        }
        // Two connects in one process: the second comes within a second of
        // the first one's master failure.
        {
            PlatformClient client(c.master, "127.255.255.255", lan.port());
            for (int i = 0; i < 2; ++i) {
                auto t0 = TrustClock::now();
                OpenChannel ch = openChannel(o.uid, o.account, o.password);
                EXPECT_GE(ch.av, 0) << i << ": " << ch.error;
                if (i == 1 && ch.av >= 0) later.push_back(msSince(t0));
                closeChannel(ch);
            }
        }
        std::printf("[ figures ] LAN camera, %s: first connect + start %s; the next one %s\n", c.name,
                    range(first).c_str(), range(later).c_str());
    }
}

// First use: the master does not know the UID and a stand-in with its own
// key answers on the LAN, refusing the password. Its key is not kept (it
// never proved the password), the connect after the refusal passes it
// over, and the real camera, answering later, is then taken on first use;
// once it proved the password its key is kept and a device with another
// key is no longer tried.
TEST_F(TrustTest, AFirstUseKeyIsKeptOnlyOnceTheDeviceProvedThePassword) {
    HeldUdpPort lan;
    CamsimOptions real;
    real.uid = "FIRSTUSEKEY";
    real.lanPort = lan.port();
    CamsimOptions fake = real;
    fake.password = "not-the-password";
    fake.keyFile = testTempDir() + "/first-use-stand-in.key";
    PlatformClient client(master.endpoint(), "127.255.255.255", lan.port());
    {
        CamsimProcess fakeCam;
        ASSERT_TRUE(fakeCam.start(other.endpoint(), fake));
        int32_t sid = NIMB_Connect_ByUID_Parallel(real.uid.c_str(), NIMB_Get_SessionID());
        ASSERT_GE(sid, 0) << sid;
        uint8_t info[64] = {};
        ASSERT_EQ(NIMB_Session_Check(sid, info), 0);
        EXPECT_EQ(info[0], 2);
        EXPECT_EQ(info[2], 1) << "a key taken on first use";
        uint32_t st = 0;
        int32_t rs = 0;
        EXPECT_EQ(ravClientStart2(sid, real.account.c_str(), real.password.c_str(), 10, &st, 0, &rs),
                  RAV_ER_WRONG_VIEWACCorPWD);
        // The next connect passes the refused key over: nothing else
        // answers, and the master does not know the UID.
        int32_t next = NIMB_Get_SessionID();
        EXPECT_EQ(NIMB_Connect_Skip_Keys_Of(next, sid), 0);
        EXPECT_EQ(NIMB_Connect_Skip_Keys_Of(next, -1), NIMB_ER_INVALID_SID);
        NIMB_Session_Close(sid);
        EXPECT_EQ(NIMB_Connect_ByUID_Parallel(real.uid.c_str(), next), NIMB_ER_UNKNOWN_DEVICE);
    }
    {
        // The refusal left no key behind: the real camera, with a key of
        // its own, is taken on first use. (Its master is another one again:
        // a master binds a UID to the first key that logs in with it.)
        MasterProcess realsMaster;
        ASSERT_TRUE(realsMaster.start());
        CamsimProcess realCam;
        ASSERT_TRUE(realCam.start(realsMaster.endpoint(), real));
        OpenChannel ch = openChannel(real.uid, real.account, real.password);
        EXPECT_GE(ch.av, 0) << ch.error;
        EXPECT_EQ(ch.mode, 2);
        uint8_t info[64] = {};
        if (ch.sid >= 0) NIMB_Session_Check(ch.sid, info);
        EXPECT_EQ(info[2], 0) << "proved: the key is the camera's now";
        if (ch.sid >= 0) {
            EXPECT_EQ(NIMB_Connect_Skip_Keys_Of(NIMB_Get_SessionID(), ch.sid), NIMB_ER_INVALID_SID);
        }
        closeChannel(ch);
    }
    // Kept: a device with another key is not even tried, even one that
    // knows the password.
    CamsimOptions other2 = real;
    other2.keyFile = testTempDir() + "/first-use-second.key";
    MasterProcess secondsMaster;
    ASSERT_TRUE(secondsMaster.start());
    CamsimProcess secondCam;
    ASSERT_TRUE(secondCam.start(secondsMaster.endpoint(), other2));
    EXPECT_EQ(NIMB_Connect_ByUID_Parallel(real.uid.c_str(), NIMB_Get_SessionID()), NIMB_ER_DEVICE_KEY_MISMATCH);
}

// A raw client session that speaks the handshake and the channel messages
// itself, to see what the device answers a channel start with.
struct RawStartSession {
    ENetPeer* peer = nullptr;
    nimb::KeyPair own;
    nimb::SessionKeys keys;
    nimb::AeadKey tx, rx;
    uint64_t seq = 1;
    bool open = false;
    std::vector<ravio::wire::Message> got;  // the device's channel messages, in order (no payload)

    void hello(RawHost& h) {
        own.generate();
        h.send(peer, wire::kChanReliable, wire::encodeHello(wire::P_HELLO, own.pk, own.nonce));
    }
    void onPacket(const uint8_t* d, size_t n) {
        wire::SessionPacket p;
        if (!wire::parseSessionPacket(d, n, p)) return;
        if (!open && p.type == wire::P_HELLO_ACK) {
            open = nimb::deriveKeys(true, own, p.key, p.nonce, nimb::CipherOffers{}, keys);
            if (open) {
                tx.set(keys.cipher, keys.tx);
                rx.set(keys.cipher, keys.rx);
            }
            return;
        }
        std::vector<uint8_t> plain;
        if (!open || p.type != wire::P_SEALED || !nimb::open(rx, p, plain) || plain.empty() || plain[0] < 0x20) return;
        ravio::wire::Message m;
        if (ravio::wire::parse(plain.data(), plain.size(), m)) {
            m.data = nullptr;
            m.dataLen = 0;
            got.push_back(m);
        }
    }
    // A keep-alive: the session stays open while nothing else is said.
    void keepAlive(RawHost& h) {
        const uint8_t ka[1] = {0x01};
        h.send(peer, wire::kChanReliable, nimb::seal(tx, wire::kStreamReliable, seq++, ka, sizeof ka));
    }
    // A PAKE start that is never followed up.
    void start(RawHost& h) {
        ravio::wire::Message m;
        m.type = ravio::wire::R_CH_START;
        m.req = 1;
        m.account = "admin";
        m.method = ravio::wire::kStartPake;
        auto inner = ravio::wire::encode(m);
        h.send(peer, wire::kChanReliable, nimb::seal(tx, wire::kStreamReliable, seq++, inner.data(), inner.size()));
    }
    bool refused() const {
        for (auto& m : got)
            if (m.type == ravio::wire::R_CH_START_FAIL) return true;
        return false;
    }
    bool gotSalt() const {
        for (auto& m : got)
            if (m.type == ravio::wire::R_PAKE_SALT) return true;
        return false;
    }
    int32_t refusalCode() const {
        for (auto& m : got)
            if (m.type == ravio::wire::R_CH_START_FAIL) return m.code;
        return 0;
    }
};

// Opens a raw session from 127.0.0.2 to the device's port.
bool openRaw(RawHost& h, RawStartSession& s, uint16_t port) {
    s.peer = h.connect(port, wire::kConnectSession);
    auto until = TrustClock::now() + std::chrono::milliseconds(scaledMs(5000));
    bool helloSent = false;
    while (!s.open && TrustClock::now() < until) {
        if (!helloSent && s.peer->state == ENET_PEER_STATE_CONNECTED) {
            s.hello(h);
            helloSent = true;
        }
        h.pump(10, [&](ENetPeer*, const uint8_t* d, size_t n) { s.onPacket(d, n); });
    }
    return s.open;
}

// Services the raw session (keeping it alive) until done() or ms passed.
void pumpUntil(RawHost& h, RawStartSession& s, int ms, const std::function<bool()>& done) {
    auto until = TrustClock::now() + std::chrono::milliseconds(ms);
    auto nextKeepAlive = TrustClock::now();
    while (!done() && TrustClock::now() < until) {
        if (TrustClock::now() >= nextKeepAlive) {
            s.keepAlive(h);
            nextKeepAlive = TrustClock::now() + std::chrono::milliseconds(200);
        }
        h.pump(10, [&](ENetPeer*, const uint8_t* d, size_t n) { s.onPacket(d, n); });
    }
}

// A device step that times out and a start refused for the address's
// guessing delay test no password: they have codes of their own, never the
// wrong password's. The delay refusal comes before the salt (the device
// does no work for a start it would refuse anyway).
TEST_F(TrustTest, RefusalsThatTestNoPasswordAreNotAWrongPassword) {
    {
        // The camera waits a second for the client's share, well within
        // the time the session has to authenticate.
        setenv("RAV_TEST_STEP_WAIT_MS", "1000", 1);
        CamsimOptions o;
        o.uid = "STEPTIMEOUT";
        CamsimProcess cam;
        const bool started = cam.start(master.endpoint(), o);
        unsetenv("RAV_TEST_STEP_WAIT_MS");
        ASSERT_TRUE(started);
        uint16_t port = devicePortThroughMaster(master.endpoint(), o);
        ASSERT_NE(port, 0);
        RawHost h(2);
        RawStartSession s;
        ASSERT_TRUE(openRaw(h, s, port));
        s.start(h);
        pumpUntil(h, s, authTimeoutMs(), [&] { return s.refused(); });
        EXPECT_TRUE(s.gotSalt());
        EXPECT_EQ(s.refusalCode(), RAV_ER_START_STEP_TIMEOUT);
    }
    {
        CamsimOptions o;
        o.uid = "DELAYCODES";
        CamsimProcess cam;
        ASSERT_TRUE(cam.start(master.endpoint(), o));
        uint16_t port = devicePortThroughMaster(master.endpoint(), o);
        ASSERT_NE(port, 0);
        // Five wrong guesses from 127.0.0.2: the next answer to that
        // address waits 1.6 s.
        setenv("NIMB_TEST_CLIENT_ADDRESS", "127.0.0.2", 1);
        {
            PlatformClient client(master.endpoint());
            for (int i = 0; i < 5; ++i) {
                OpenChannel ch = openChannel(o.uid, o.account, "a-guess");
                EXPECT_EQ(ch.av, RAV_ER_WRONG_VIEWACCorPWD) << i;
                closeChannel(ch);
            }
        }
        unsetenv("NIMB_TEST_CLIENT_ADDRESS");
        // A session from that address whose start comes when less than the
        // delay is left of its time to authenticate.
        RawHost h(2);
        RawStartSession s;
        ASSERT_TRUE(openRaw(h, s, port));
        pumpUntil(h, s, authTimeoutMs() + 300, [] { return false; });
        s.start(h);
        pumpUntil(h, s, scaledMs(1000), [&] { return s.refused(); });
        EXPECT_EQ(s.refusalCode(), RAV_ER_START_DELAYED);
        EXPECT_FALSE(s.gotSalt()) << "refused before any work";
    }
}

}  // namespace
