// Hostile peers on loopback against the real libraries and programs: a
// peer that claims a camera's UID, fake cameras, floods before any
// password, guessing, oversized packets. Each attack has its expected
// outcome, and the legitimate connect keeps working.
#include <arpa/inet.h>
#include <dirent.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "nimb_apis.h"
#include "nimb_wire.h"
#include "platform_fixture.h"
#include "ravio.h"

using namespace quillon::test;
namespace wire = nimb::wire;
using Clock = std::chrono::steady_clock;

namespace {

// A raw ENet host of the attacker, on its own loopback address so that the
// device and the master see another client address than the legitimate one.
class RawHost {
public:
    explicit RawHost(size_t peers, const char* local = "127.0.0.2") {
        ENetAddress a{};
        enet_address_set_host_ip(&a, local);
        a.port = 0;
        host_ = enet_host_create(&a, peers, wire::kChanCount, 0, 0);
    }
    ~RawHost() {
        if (host_ != nullptr) enet_host_destroy(host_);
    }
    ENetHost* get() const { return host_; }
    ENetPeer* connect(uint16_t port, uint32_t purpose) {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = port;
        return enet_host_connect(host_, &a, wire::kChanCount, purpose);
    }
    void send(ENetPeer* p, uint8_t channel, const std::vector<uint8_t>& b, bool reliable = true) {
        ENetPacket* pk = enet_packet_create(b.data(), b.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (enet_peer_send(p, channel, pk) != 0) enet_packet_destroy(pk);
    }
    // Services for ms; received packets go to onPacket (then freed).
    template <class F>
    void pump(uint32_t ms, F onPacket) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        ENetEvent ev;
        while (Clock::now() < end) {
            if (enet_host_service(host_, &ev, 5) <= 0) continue;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                onPacket(ev.peer, ev.packet->data, ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
    }
    void pump(uint32_t ms) {
        pump(ms, [](ENetPeer*, const uint8_t*, size_t) {});
    }
    size_t connected() const {
        size_t n = 0;
        for (size_t i = 0; i < host_->peerCount; ++i) n += host_->peers[i].state == ENET_PEER_STATE_CONNECTED;
        return n;
    }

private:
    ENetHost* host_ = nullptr;
};

// Logs in to the master as uid with a fresh key pair, proving it properly.
// The master's answer: M_LOGIN_OK, M_LOGIN_REFUSED, or 0 without one.
// The connection stays up for holdMs after the answer, then leaves.
uint8_t loginWithOwnKey(uint16_t masterPort, const std::string& uid, uint8_t* refusal, uint32_t holdMs) {
    RawHost h(1);
    ENetPeer* p = h.connect(masterPort, wire::kConnectMaster);
    uint8_t pk[32], sk[64];
    crypto_sign_keypair(pk, sk);
    uint8_t answer = 0;
    bool sent = false;
    auto until = Clock::now() + std::chrono::seconds(5);
    while (answer == 0 && Clock::now() < until) {
        if (!sent && p->state == ENET_PEER_STATE_CONNECTED) {
            wire::MasterMessage m;
            m.type = wire::M_LOGIN;
            m.uid = uid;
            std::memcpy(m.key, pk, 32);
            h.send(p, wire::kChanControl, wire::encodeMasterMessage(m));
            sent = true;
        }
        h.pump(20, [&](ENetPeer* peer, const uint8_t* d, size_t n) {
            wire::MasterMessage m;
            if (!wire::parseMasterMessage(d, n, m)) return;
            if (m.type == wire::M_LOGIN_CHALLENGE) {
                auto msg = wire::loginSignedBytes(m.challenge, uid, 0, pk);
                wire::MasterMessage proof;
                proof.type = wire::M_LOGIN_PROOF;
                crypto_sign_detached(proof.signature, nullptr, msg.data(), msg.size(), sk);
                h.send(peer, wire::kChanControl, wire::encodeMasterMessage(proof));
            } else if (m.type == wire::M_LOGIN_OK || m.type == wire::M_LOGIN_REFUSED) {
                answer = m.type;
                if (refusal != nullptr) *refusal = m.status;
            }
        });
    }
    h.pump(holdMs);
    enet_peer_disconnect_now(p, wire::kDiscBye);
    h.pump(20);
    return answer;
}

// Connects and starts channel 0 until it works or the time is up.
OpenChannel openWithin(const CamsimOptions& o, int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        OpenChannel ch = openChannel(o.uid, o.account, o.password);
        if (ch.av >= 0 || Clock::now() >= until) return ch;
        closeChannel(ch);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

long statusField(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
    return -1;
}

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        ASSERT_EQ(enet_initialize(), 0);
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(master.start());
    }
    MasterProcess master;
};

TEST_F(SecurityTest, AnotherKeyCannotTakeTheUidAndTheCameraStaysReachable) {
    CamsimOptions o;
    o.uid = "BOUNDCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    // A peer with its own key logs in with the camera's UID (and leaves,
    // which used to drop the camera's registration too).
    uint8_t refusal = 0;
    EXPECT_EQ(loginWithOwnKey(master.port(), o.uid, &refusal, 200), wire::M_LOGIN_REFUSED);
    EXPECT_EQ(refusal, wire::kLoginKeyMismatch);
    // A UID nobody holds is bound to the first key that proves itself.
    EXPECT_EQ(loginWithOwnKey(master.port(), "FREEUID", nullptr, 0), wire::M_LOGIN_OK);
    PlatformClient client(master.endpoint());
    OpenChannel ch = openChannel(o.uid, o.account, o.password);
    EXPECT_GE(ch.av, 0) << ch.error;
    closeChannel(ch);

    // The binding survives a master restart; the camera restarted with its
    // key file keeps its UID.
    master.stop();
    ASSERT_TRUE(master.start());
    ASSERT_EQ(cam.terminate(), 0);
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    EXPECT_EQ(loginWithOwnKey(master.port(), o.uid, nullptr, 0), wire::M_LOGIN_REFUSED);
    EXPECT_EQ(loginWithOwnKey(master.port(), "FREEUID", nullptr, 0), wire::M_LOGIN_REFUSED);
    // An operator who removes the line unbinds the UID.
    std::ofstream(master.registryPath(), std::ios::trunc) << "";
    EXPECT_EQ(loginWithOwnKey(master.port(), "FREEUID", nullptr, 0), wire::M_LOGIN_OK);
}

TEST_F(SecurityTest, CameraIsReachableAgainSoonAfterItsMasterLinkCameBack) {
    CamsimOptions o;
    o.uid = "RELINKCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    master.process().stop(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(master.start());  // same port, same registry
    auto t0 = Clock::now();
    PlatformClient client(master.endpoint());
    OpenChannel ch = openWithin(o, 8000);
    EXPECT_GE(ch.av, 0) << ch.error;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(8));
    closeChannel(ch);
}

struct FakeCase {
    const char* name;
    int32_t expected;  // what the client's connect or channel start returns
};

// Fake cameras: each answers for the UID of the real camera; none may get
// a channel, and none may receive a single command.
TEST_F(SecurityTest, FakeCamerasAreRefusedAndReceiveNothing) {
    CamsimOptions real;
    real.uid = "REALCAM";
    CamsimProcess realCam;
    ASSERT_TRUE(realCam.start(master.endpoint(), real));

    // 1. A master of the attacker's, where a fake with its own key holds the UID.
    {
        MasterProcess evil;
        ASSERT_TRUE(evil.start());
        CamsimOptions fake = real;
        fake.password = "not-the-password";
        fake.keyFile = testTempDir() + "/fake-master.key";
        CamsimProcess fakeCam;
        ASSERT_TRUE(fakeCam.start(evil.endpoint(), fake));
        PlatformClient client(evil.endpoint());
        OpenChannel ch = openChannel(real.uid, real.account, real.password);
        EXPECT_GE(ch.sid, 0);
        EXPECT_EQ(ch.av, RAV_ER_WRONG_VIEWACCorPWD);
        closeChannel(ch);
        EXPECT_TRUE(fakeCam.commands().empty());
    }
    // 2. The LAN, once the client knows the camera's key from the master.
    {
        {
            PlatformClient client(master.endpoint());
            OpenChannel ch = openChannel(real.uid, real.account, real.password);
            ASSERT_GE(ch.av, 0) << ch.error;
            closeChannel(ch);
        }
        HeldUdpPort lan;
        const uint16_t lanPort = lan.port();
        ASSERT_NE(lanPort, 0);
        MasterProcess other;
        ASSERT_TRUE(other.start());
        CamsimOptions fake = real;
        fake.lanPort = lanPort;
        fake.keyFile = testTempDir() + "/fake-lan.key";
        CamsimProcess fakeCam;  // even with the right password
        ASSERT_TRUE(fakeCam.start(other.endpoint(), fake));
        PlatformClient client(master.endpoint(), "127.255.255.255", lanPort);
        EXPECT_EQ(NIMB_Connect_ByUID_Parallel(real.uid.c_str(), NIMB_Get_SessionID()), NIMB_ER_DEVICE_KEY_MISMATCH);
        EXPECT_TRUE(fakeCam.commands().empty());
    }
    EXPECT_TRUE(realCam.commands().empty());
}

// A master of the attacker's that names the real camera (its address and
// key) but ends the relayed session itself, answering the hello with keys
// of its own: it cannot sign for the camera's key.
TEST_F(SecurityTest, RelayingMasterThatAnswersItselfIsAKeyMismatch) {
    CamsimOptions real;
    real.uid = "RELAYEDCAM";
    CamsimProcess realCam;
    ASSERT_TRUE(realCam.start(master.endpoint(), real));
    uint8_t realKey[32] = {};
    {
        std::ifstream reg(master.registryPath());
        std::string uid, hexKey;
        while (reg >> uid >> hexKey)
            if (uid == real.uid)
                for (int i = 0; i < 32; ++i) realKey[i] = static_cast<uint8_t>(std::stoul(hexKey.substr(2 * i, 2), nullptr, 16));
    }
    ENetAddress at{};
    enet_address_set_host_ip(&at, "127.0.0.1");
    at.port = 0;
    ENetHost* evil = enet_host_create(&at, 4, wire::kChanCount, 0, 0);
    ASSERT_NE(evil, nullptr);
    sockaddr_in bound{};
    socklen_t bl = sizeof bound;
    getsockname(evil->socket, reinterpret_cast<sockaddr*>(&bound), &bl);
    std::atomic<bool> stop{false};
    std::atomic<int> hellos{0};
    std::thread serve([&] {
        ENetEvent ev;
        auto reply = [](ENetPeer* p, uint8_t ch, const wire::MasterMessage& m) {
            auto b = wire::encodeMasterMessage(m);
            ENetPacket* pk = enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(p, ch, pk) != 0) enet_packet_destroy(pk);
        };
        while (!stop) {
            if (enet_host_service(evil, &ev, 10) <= 0 || ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
            wire::MasterMessage m;
            bool ok = wire::parseMasterMessage(ev.packet->data, ev.packet->dataLength, m);
            if (ok && m.type == wire::M_LOOKUP) {
                wire::MasterMessage r;
                r.type = wire::M_LOOKUP_RESULT;
                r.req = m.req;
                r.flags = wire::kLoginRelayOnly;
                std::memcpy(r.key, realKey, 32);
                reply(ev.peer, wire::kChanControl, r);
            } else if (ok && m.type == wire::M_RELAY_OPEN) {
                wire::MasterMessage r;
                r.type = wire::M_RELAY_OPENED;
                r.req = m.req;
                r.relayId = 77;
                reply(ev.peer, wire::kChanControl, r);
            } else if (ok && m.type == wire::M_RELAY_DATA) {
                wire::SessionPacket hello;
                if (wire::parseSessionPacket(m.payload, m.payloadLen, hello) && hello.type == wire::P_HELLO) {
                    ++hellos;
                    uint8_t pk[32], sk[32], nonce[32], sig[64];
                    crypto_kx_keypair(pk, sk);
                    randombytes_buf(nonce, sizeof nonce);
                    randombytes_buf(sig, sizeof sig);
                    auto ack = wire::encodeHelloAck(pk, nonce, hello.nonce, realKey, sig);
                    wire::MasterMessage r;
                    r.type = wire::M_RELAY_DATA;
                    r.relayId = 77;
                    r.payload = ack.data();
                    r.payloadLen = ack.size();
                    reply(ev.peer, wire::kChanReliable, r);
                }
            }
            enet_packet_destroy(ev.packet);
        }
    });
    {
        PlatformClient client("127.0.0.1:" + std::to_string(ntohs(bound.sin_port)));
        EXPECT_EQ(NIMB_Connect_ByUID_Parallel(real.uid.c_str(), NIMB_Get_SessionID()), NIMB_ER_DEVICE_KEY_MISMATCH);
    }
    stop = true;
    serve.join();
    enet_host_destroy(evil);
    EXPECT_GE(hellos.load(), 1);
    EXPECT_TRUE(realCam.commands().empty());
}

TEST_F(SecurityTest, WrongPasswordsSlowDown) {
    CamsimOptions o;
    o.uid = "GUESSCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint());
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
        ASSERT_GE(sid, 0) << sid;
        uint32_t st = 0;
        int32_t rs = 0;
        auto t0 = Clock::now();
        EXPECT_EQ(ravClientStart2(sid, o.account.c_str(), ("guess" + std::to_string(i)).c_str(), 10, &st, 0, &rs),
                  RAV_ER_WRONG_VIEWACCorPWD);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // No talk-back channel is served on a session that has not passed a PAKE.
        if (i == 0) EXPECT_EQ(ravServStart(sid, nullptr, nullptr, 1, 0, 5), RAV_ER_FAILED);
        NIMB_Session_Close(sid);
    }
    // 100, 200, 400, 800 ms before the answers after the first wrong guess.
    EXPECT_GE(ms[4], 750) << ms[0] << " " << ms[4];
    EXPECT_GE(ms[3], 350);
}

TEST_F(SecurityTest, FloodsFromOneAddressLeaveLegitConnectsWorking) {
    CamsimOptions direct, relayed;
    direct.uid = "FLOODDIRECT";
    relayed.uid = "FLOODRELAY";
    relayed.relayOnly = true;
    CamsimProcess dcam, rcam;
    ASSERT_TRUE(dcam.start(master.endpoint(), direct));
    ASSERT_TRUE(rcam.start(master.endpoint(), relayed));
    PlatformClient client(master.endpoint());
    OpenChannel probe = openChannel(direct.uid, direct.account, direct.password);
    ASSERT_GE(probe.av, 0) << probe.error;
    uint8_t info[64];
    NIMB_Session_Check(probe.sid, info);
    uint16_t devicePort = static_cast<uint16_t>(info[8] | info[9] << 8);
    closeChannel(probe);

    // Sessions that say hello and never prove a password, connections that
    // never say hello, and relay opens with hellos, all from 127.0.0.2.
    RawHost flood(200);
    std::vector<ENetPeer*> hellos, silent;
    for (int i = 0; i < 40; ++i) hellos.push_back(flood.connect(devicePort, wire::kConnectSession));
    for (int i = 0; i < 40; ++i) silent.push_back(flood.connect(devicePort, wire::kConnectSession));
    ENetPeer* m = flood.connect(master.port(), wire::kConnectMaster);
    flood.pump(300);
    uint8_t key[32] = {1}, nonce[32] = {2};
    for (ENetPeer* p : hellos)
        if (p->state == ENET_PEER_STATE_CONNECTED)
            flood.send(p, wire::kChanReliable, wire::encodeHello(wire::P_HELLO, key, nonce));
    for (uint32_t req = 1; req <= 80; ++req) {
        wire::MasterMessage open;
        open.type = wire::M_RELAY_OPEN;
        open.req = req;
        open.uid = relayed.uid;
        flood.send(m, wire::kChanControl, wire::encodeMasterMessage(open));
    }
    size_t relaysGranted = 0;
    flood.pump(300, [&](ENetPeer* peer, const uint8_t* d, size_t n) {
        wire::MasterMessage r;
        if (!wire::parseMasterMessage(d, n, r) || r.type != wire::M_RELAY_OPENED || r.status != wire::kStatusOk) return;
        ++relaysGranted;
        auto hello = wire::encodeHello(wire::P_HELLO, key, nonce);
        wire::MasterMessage data;
        data.type = wire::M_RELAY_DATA;
        data.relayId = r.relayId;
        data.payload = hello.data();
        data.payloadLen = hello.size();
        flood.send(peer, wire::kChanReliable, wire::encodeMasterMessage(data));
    });
    EXPECT_LE(relaysGranted, 4u);

    // Meanwhile the legitimate client connects, direct and relayed.
    for (const CamsimOptions* o : {&direct, &relayed}) {
        OpenChannel ch = openChannel(o->uid, o->account, o->password);
        EXPECT_GE(ch.av, 0) << o->uid << ": " << ch.error;
        closeChannel(ch);
    }
    // Whatever did not authenticate is let go after the time given for it
    // (NIMB_AUTH_TIMEOUT_MS of the fixture), counted from when the camera
    // took each connection; on a loaded machine that can be seconds after
    // the flood sent it, so the wait is bounded generously.
    const auto letGoBy = Clock::now() + std::chrono::milliseconds(3 * authTimeoutMs() + 5000);
    while (flood.connected() > 1 && Clock::now() < letGoBy) flood.pump(200);
    EXPECT_EQ(flood.connected(), 1u);  // only the master connection is left
}

TEST_F(SecurityTest, OversizedPacketsKeepTheMastersMemoryWithinBudget) {
    long before = statusField(master.process().pid(), "VmRSS:");
    ASSERT_GT(before, 0);
    RawHost flood(30);
    std::vector<ENetPeer*> peers;
    for (int i = 0; i < 30; ++i) peers.push_back(flood.connect(master.port(), wire::kConnectMaster));
    flood.pump(300);
    std::vector<uint8_t> big(4 * 1024 * 1024, 0x08);
    for (int round = 0; round < 3; ++round) {
        for (ENetPeer* p : peers)
            if (p->state == ENET_PEER_STATE_CONNECTED) flood.send(p, wire::kChanReliable, big);
        flood.pump(200);
    }
    flood.pump(500);
    long after = statusField(master.process().pid(), "VmRSS:");
    EXPECT_LT(after - before, 64 * 1024) << before << " kB -> " << after << " kB";
    EXPECT_TRUE(master.process().running());
}

TEST_F(SecurityTest, CamsimThreadCountStaysFlatOverManySessions) {
    CamsimOptions o;
    o.uid = "THREADCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint());
    auto threads = [&] { return statusField(cam.process().pid(), "Threads:"); };
    OpenChannel warm = openChannel(o.uid, o.account, o.password);
    ASSERT_GE(warm.av, 0) << warm.error;
    closeChannel(warm);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long base = threads();
    for (int i = 0; i < 200; ++i) {
        int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
        ASSERT_GE(sid, 0) << i << ": " << sid;
        NIMB_Session_Close(sid);
    }
    long peak = 0;
    for (int i = 0; i < 30 && (peak = threads()) > base + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(peak, base + 2) << "from " << base;
}

}  // namespace
