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
#include <map>
#include <memory>
#include <thread>

#include "crypto.h"
#include "nimb_apis.h"
#include "nimb_test.h"
#include "nimb_wire.h"
#include "platform_fixture.h"
#include "raw_enet_host.h"
#include "ravio.h"
#include "ravio_wire.h"

using namespace quillon::test;
namespace wire = nimb::wire;
using Clock = std::chrono::steady_clock;

namespace {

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

// An attacker's sessions that complete the handshake (so that their
// channel starts are sealed and reach the camera's channel library) and
// then never prove a password: direct from the RawHost, or relayed through
// the master connection it holds. Their hellos are of the first kind,
// without a cipher offer, which a camera still answers.
struct HeldSession {
    ENetPeer* peer = nullptr;  // direct: the session's own connection; relayed: the master's
    uint32_t relayId = 0;      // 0: direct
    bool macStarts = false;    // sends MAC starts (else PAKE starts it never follows up)
    nimb::KeyPair own;
    nimb::SessionKeys keys;
    nimb::AeadKey tx;
    uint64_t seq = 1;
    uint32_t req = 1;
    bool helloSent = false, open = false, closed = false;
    Clock::time_point openedAt, firstStartAt, closedAt;

    void sendPacket(RawHost& h, const std::vector<uint8_t>& packet) {
        if (relayId == 0) return h.send(peer, wire::kChanReliable, packet);
        wire::MasterMessage m;
        m.type = wire::M_RELAY_DATA;
        m.relayId = relayId;
        m.payload = packet.data();
        m.payloadLen = packet.size();
        h.send(peer, wire::kChanReliable, wire::encodeMasterMessage(m));
    }
    void hello(RawHost& h) {
        helloSent = true;
        own.generate();
        sendPacket(h, wire::encodeHello(wire::P_HELLO, own.pk, own.nonce));
    }
    void onPacket(const uint8_t* d, size_t n) {
        wire::SessionPacket p;
        if (open || !wire::parseSessionPacket(d, n, p) || p.type != wire::P_HELLO_ACK) return;
        open = nimb::deriveKeys(true, own, p.key, p.nonce, nimb::CipherOffers{}, keys);
        if (open) tx.set(keys.cipher, keys.tx);
        openedAt = Clock::now();
    }
    // A channel start that goes nowhere: a PAKE start whose salt is never
    // answered, or a MAC start with a made-up MAC.
    void garbageStart(RawHost& h) {
        ravio::wire::Message m;
        m.type = ravio::wire::R_CH_START;
        m.req = req++;
        m.account = "admin";
        m.method = macStarts ? ravio::wire::kStartMac : ravio::wire::kStartPake;
        randombytes_buf(m.proof, sizeof m.proof);
        auto inner = ravio::wire::encode(m);
        sendPacket(h, nimb::seal(tx, wire::kStreamReliable, seq++, inner.data(), inner.size()));
        if (firstStartAt == Clock::time_point{}) firstStartAt = Clock::now();
    }
};

// Connects, starts channel 0 and receives one video frame: the time it
// took, or a negative time with the failing code in *error.
double streamWithin(const std::string& uid, const std::string& account, const std::string& password,
                    uint8_t* mode, int32_t* error) {
    auto t0 = Clock::now();
    OpenChannel ch = openChannel(uid, account, password);
    *mode = ch.mode;
    *error = ch.error;
    double ms = -1;
    if (ch.av >= 0 && askFrames(ch.av, 1, 1000, 10) == 0) {
        std::vector<char> buf(4096);
        auto until = t0 + std::chrono::seconds(30);
        while (Clock::now() < until) {
            int32_t actual = 0, expected = 0, infoLen = 0;
            uint32_t no = 0;
            char info[16];
            int32_t rc = ravRecvFrameData2(ch.av, buf.data(), 4096, &actual, &expected, info, 16, &infoLen, &no);
            if (rc == RAV_ER_DATA_NOREADY) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (rc > 0) ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            else *error = rc;
            break;
        }
    }
    closeChannel(ch);
    return ms;
}

// The identity key the master bound to uid (from its registry file).
void registeredKey(MasterProcess& master, const std::string& uid, uint8_t key[32]) {
    std::memset(key, 0, 32);
    std::ifstream reg(master.registryPath());
    std::string u, hexKey;
    while (reg >> u >> hexKey)
        if (u == uid)
            for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(std::stoul(hexKey.substr(2 * i, 2), nullptr, 16));
}

// A lookup answer of an attacker's master: the UID is the camera with that
// key, reachable through a relay only.
wire::MasterMessage relayOnlyLookupAnswer(uint32_t req, const uint8_t key[32]) {
    wire::MasterMessage r;
    r.type = wire::M_LOOKUP_RESULT;
    r.req = req;
    r.flags = wire::kLoginRelayOnly;
    std::memcpy(r.key, key, 32);
    return r;
}

// How a master on the path alters the handshake it relays.
enum class Tamper {
    None,              // passes everything on as it came
    ClientOffer,       // flips AES-256-GCM in the hello's cipher offer
    StripClientOffer,  // drops the hello's offer (a hello of the first kind)
    DeviceOffer,       // flips AES-256-GCM in the answer's offer
    StripDeviceOffer,  // drops the answer's offer
};

// A master of the attacker's in the client's path: its lookup answer names
// the real camera's key (relay only), and it relays the session through the
// real master, passing every packet on with the channel and reliability it
// came with, except the hellos it alters. Runs on its own thread.
class PathMaster {
public:
    PathMaster(uint16_t realMasterPort, const uint8_t cameraKey[32], Tamper tamper) : tamper_(tamper) {
        std::memcpy(key_, cameraKey, 32);
        ENetAddress at{};
        enet_address_set_host_ip(&at, "127.0.0.1");
        host_ = enet_host_create(&at, 8, wire::kChanCount, 0, 0);
        if (host_ == nullptr) return;
        sockaddr_in bound{};
        socklen_t bl = sizeof bound;
        getsockname(host_->socket, reinterpret_cast<sockaddr*>(&bound), &bl);
        port_ = ntohs(bound.sin_port);
        ENetAddress real{};
        enet_address_set_host_ip(&real, "127.0.0.1");
        real.port = realMasterPort;
        upstream_ = enet_host_connect(host_, &real, wire::kChanCount, wire::kConnectMaster);
        // ENet drops what is sent on a peer still connecting: the client's
        // relay open must find the real master connected.
        if (upstream_ == nullptr || !awaitUpstream()) return;
        ready_ = true;
        thread_ = std::thread([this] { run(); });
    }
    ~PathMaster() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (host_ != nullptr) enet_host_destroy(host_);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    int altered() const { return altered_.load(); }  // hellos it changed (or passed, Tamper::None)
    bool ready() const { return ready_; }              // connected to the real master, relaying

private:
    bool awaitUpstream() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ENetEvent ev;
        while (std::chrono::steady_clock::now() < deadline) {
            if (enet_host_service(host_, &ev, 50) <= 0) continue;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
            if (ev.type == ENET_EVENT_TYPE_CONNECT && ev.peer == upstream_) return true;
        }
        return false;
    }
    static void send(ENetPeer* p, uint8_t channel, enet_uint32 flags, const wire::MasterMessage& m) {
        auto b = wire::encodeMasterMessage(m);
        ENetPacket* pk = enet_packet_create(b.data(), b.size(), flags);
        if (enet_peer_send(p, channel, pk) != 0) enet_packet_destroy(pk);
    }
    // The session packet of a relay record, altered where the mode says so.
    std::vector<uint8_t> alter(const uint8_t* d, size_t n) {
        std::vector<uint8_t> pkt(d, d + n);
        wire::SessionPacket p;
        if (!wire::parseSessionPacket(d, n, p) || !p.hasOffer) return pkt;
        const bool hello = p.type == wire::P_HELLO;
        if (p.type != wire::P_HELLO && p.type != wire::P_HELLO_ACK) return pkt;
        ++altered_;
        if ((tamper_ == Tamper::ClientOffer && hello) || (tamper_ == Tamper::DeviceOffer && !hello))
            pkt.back() ^= wire::kOfferAes256Gcm;
        if ((tamper_ == Tamper::StripClientOffer && hello) || (tamper_ == Tamper::StripDeviceOffer && !hello))
            pkt.pop_back();
        return pkt;
    }
    void run() {
        ENetPeer* client = nullptr;
        ENetEvent ev;
        while (!stop_) {
            if (enet_host_service(host_, &ev, 10) <= 0 || ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
            const enet_uint32 flags = ev.packet->flags & ENET_PACKET_FLAG_RELIABLE;
            wire::MasterMessage m;
            if (wire::parseMasterMessage(ev.packet->data, ev.packet->dataLength, m)) {
                const bool fromClient = ev.peer != upstream_;
                std::vector<uint8_t> pkt;
                if (m.type == wire::M_RELAY_DATA) {
                    pkt = alter(m.payload, m.payloadLen);
                    m.payload = pkt.data();
                    m.payloadLen = pkt.size();
                }
                if (fromClient && m.type == wire::M_LOOKUP) {
                    send(ev.peer, wire::kChanControl, ENET_PACKET_FLAG_RELIABLE, relayOnlyLookupAnswer(m.req, key_));
                } else if (fromClient) {
                    client = ev.peer;  // relay opens, data and closes go on to the real master
                    send(upstream_, ev.channelID, flags, m);
                } else if (client != nullptr) {
                    send(client, ev.channelID, flags, m);
                }
            }
            enet_packet_destroy(ev.packet);
        }
    }

    Tamper tamper_;
    uint8_t key_[32];
    ENetHost* host_ = nullptr;
    ENetPeer* upstream_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> altered_{0};
    bool ready_ = false;
    std::thread thread_;
};

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        ASSERT_EQ(enet_initialize(), 0);
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(master.start());
    }
    // A camera reached directly and one reached only through the relay,
    // for the floods; the direct one's session port.
    struct FloodTargets {
        CamsimOptions direct, relayed;
        CamsimProcess dcam, rcam;
        uint16_t devicePort = 0;
    };
    // Starts both (UIDs prefix + DIRECT / RELAY) and connects once to each:
    // the client's password stretches are done before a flood then (the
    // stretch is not what a flood test measures).
    void startTargets(FloodTargets& t, const std::string& prefix) {
        t.direct.uid = prefix + "DIRECT";
        t.relayed.uid = prefix + "RELAY";
        t.relayed.relayOnly = true;
        ASSERT_TRUE(t.dcam.start(master.endpoint(), t.direct));
        ASSERT_TRUE(t.rcam.start(master.endpoint(), t.relayed));
        for (const CamsimOptions* o : {&t.direct, &t.relayed}) {
            OpenChannel probe = openChannel(o->uid, o->account, o->password);
            ASSERT_GE(probe.av, 0) << probe.error;
            uint8_t info[64];
            NIMB_Session_Check(probe.sid, info);
            if (o == &t.direct) t.devicePort = static_cast<uint16_t>(info[8] | info[9] << 8);
            closeChannel(probe);
        }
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
    // 2. The LAN, once the client knows the camera's key from the master: a
    // fake with another key answers first, and is only a failed direct
    // attempt; every connect goes on to the real camera.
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
        for (int i = 0; i < 20; ++i) {
            OpenChannel ch = openChannel(real.uid, real.account, real.password);
            EXPECT_GE(ch.av, 0) << i << ": " << ch.error;
            EXPECT_EQ(ch.mode, 0) << i << ": the real camera, through the master";
            closeChannel(ch);
        }
        EXPECT_TRUE(fakeCam.commands().empty());
    }
    EXPECT_TRUE(realCam.commands().empty());
}

// Cameras that answer a channel start with "started" without having
// proved the password, over each way a client reaches a camera: a UID the
// fake holds at the master, its relay, and the LAN on first use. None
// gets a channel or a command, and a talk-back channel is not served on
// such a session; the same fake doing the real exchange is accepted.
TEST_F(SecurityTest, CamerasThatSkipThePasswordProofGetNoChannel) {
    struct Route {
        const char* name;
        bool relayOnly;
        bool lan;
        uint8_t mode;  // the session mode the client must see
    };
    const Route routes[] = {{"master", false, false, 0}, {"relay", true, false, 1}, {"lan", false, true, 2}};
    const FakeMode cheats[] = {FakeMode::BeforeSalt, FakeMode::AfterSalt, FakeMode::AfterShare, FakeMode::WrongTag};
    int serial = 0;
    for (const Route& route : routes) {
        // The LAN fake is registered at a master of its own: the client's
        // master does not know the UID, and the LAN answer is all it has.
        MasterProcess own;
        if (route.lan) {
            ASSERT_TRUE(own.start());
        }
        HeldUdpPort lan;
        uint16_t lanPort = route.lan ? lan.port() : 0;
        auto run = [&](FakeMode mode) {
            SCOPED_TRACE(std::string(route.name) + " " + fakeModeName(mode));
            CamsimOptions o;
            o.uid = "FAKE" + std::to_string(serial++);
            o.relayOnly = route.relayOnly;
            o.lanPort = lanPort;
            FakeCameraProcess fake;
            ASSERT_TRUE(fake.start(route.lan ? own.endpoint() : master.endpoint(), o, mode));
            PlatformClient client(master.endpoint(), route.lan ? "127.255.255.255" : "", lanPort);
            int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
            ASSERT_GE(sid, 0);
            uint8_t info[64] = {};
            ASSERT_EQ(NIMB_Session_Check(sid, info), 0);
            EXPECT_EQ(info[0], route.mode);
            uint32_t st = 0;
            int32_t rs = 0;
            if (mode == FakeMode::Real) {
                int32_t av = ravClientStart2(sid, o.account.c_str(), o.password.c_str(), 10, &st, 1, &rs);
                ASSERT_GE(av, 0);
                EXPECT_EQ(ravSendIOCtrl(av, 0x1FF, "\0\0\0\0\0\0\0\0", 8), 0);
                auto until = Clock::now() + std::chrono::seconds(10);
                while (fake.commands().empty() && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_EQ(fake.commands().size(), 1u);
                ravClientStop(av);
            } else {
                // Twice on the same channel: the first start left nothing
                // behind that would make the second one fail otherwise.
                for (int i = 0; i < 2; ++i)
                    EXPECT_EQ(ravClientStart2(sid, o.account.c_str(), o.password.c_str(), 10, &st, 1, &rs),
                              RAV_ER_WRONG_VIEWACCorPWD);
                EXPECT_EQ(NIMB_Session_Get_Free_Channel(sid), 1);
                EXPECT_EQ(ravServStart(sid, nullptr, nullptr, 1, 0, 2), RAV_ER_FAILED);
                EXPECT_EQ(fake.starts(), 2u);
            }
            NIMB_Session_Close(sid);
            if (mode != FakeMode::Real) {
                EXPECT_TRUE(fake.commands().empty());
            }
        };
        for (FakeMode mode : cheats) run(mode);
        run(FakeMode::Real);
    }
}

// A fake that claims "started" on the LAN, before the client saw the
// camera's key: the LAN answer waits for the master's lookup result, whose
// key is not the fake's, so every connect reaches the real camera.
TEST_F(SecurityTest, ALanFakeWaitsForTheMastersKeyAndIsNeverTried) {
    CamsimOptions real;
    real.uid = "FIRSTUSECAM";
    CamsimProcess realCam;
    ASSERT_TRUE(realCam.start(master.endpoint(), real));
    MasterProcess other;
    ASSERT_TRUE(other.start());
    CamsimOptions fake = real;
    HeldUdpPort lan;
    fake.lanPort = lan.port();
    fake.keyFile = testTempDir() + "/first-use-fake.key";
    FakeCameraProcess fakeCam;
    ASSERT_TRUE(fakeCam.start(other.endpoint(), fake, FakeMode::BeforeSalt));
    PlatformClient client(master.endpoint(), "127.255.255.255", fake.lanPort);
    for (int i = 0; i < 5; ++i) {
        OpenChannel ch = openChannel(real.uid, real.account, real.password);
        EXPECT_GE(ch.av, 0) << i << ": " << ch.error;
        EXPECT_EQ(ch.mode, 0) << i << ": the real camera, through the master";
        closeChannel(ch);
    }
    EXPECT_TRUE(fakeCam.commands().empty());
    EXPECT_EQ(fakeCam.starts(), 0u);
}

// A master of the attacker's that names the real camera (its address and
// key) but ends the relayed session itself, answering the hello with keys
// of its own: it cannot sign for the camera's key.
TEST_F(SecurityTest, RelayingMasterThatAnswersItselfIsAKeyMismatch) {
    CamsimOptions real;
    real.uid = "RELAYEDCAM";
    CamsimProcess realCam;
    ASSERT_TRUE(realCam.start(master.endpoint(), real));
    uint8_t realKey[32];
    registeredKey(master, real.uid, realKey);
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
                reply(ev.peer, wire::kChanControl, relayOnlyLookupAnswer(m.req, realKey));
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

// A master on the path that alters the cipher offers of the handshake it
// relays, so as to push both ends to another cipher than they would agree
// on: the offers are part of what the camera signs, so each alteration is
// a key mismatch, while the same master passing the hellos on unaltered
// gets a session that streams under the cipher both ends have.
TEST_F(SecurityTest, AlteredCipherOffersFailTheHandshake) {
    CamsimOptions o;
    o.uid = "OFFERCAM";
    o.relayOnly = true;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    uint8_t key[32];
    registeredKey(master, o.uid, key);
    struct Case {
        Tamper tamper;
        const char* name;
    };
    const Case cases[] = {{Tamper::ClientOffer, "client offer flipped"},
                          {Tamper::StripClientOffer, "client offer removed"},
                          {Tamper::DeviceOffer, "camera offer flipped"},
                          {Tamper::StripDeviceOffer, "camera offer removed"},
                          {Tamper::None, "passed on"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathMaster path(master.port(), key, c.tamper);
        ASSERT_TRUE(path.ready());
        PlatformClient client(path.endpoint());
        if (c.tamper != Tamper::None) {
            EXPECT_EQ(NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID()), NIMB_ER_DEVICE_KEY_MISMATCH);
            EXPECT_GE(path.altered(), 1);
            EXPECT_TRUE(cam.commands().empty());
            continue;
        }
        OpenChannel ch = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch.av, 0) << ch.error;
        EXPECT_EQ(ch.mode, 1);
        EXPECT_EQ(NIMB_Test_Session_Cipher(ch.sid), crypto_aead_aes256gcm_is_available() != 0 ? 1 : 0);
        EXPECT_EQ(path.altered(), 2);  // the hello and its answer went through it
        ASSERT_EQ(askFrames(ch.av, 2, 5000, 10), 0);
        std::vector<char> buf(5000);
        for (uint32_t i = 1; i <= 2;) {
            int32_t actual = 0, expected = 0, infoLen = 0;
            uint32_t no = 0;
            char info[16];
            ASSERT_EQ(ravWaitFrameData(ch.av, 5000), 0);
            int32_t rc = ravRecvFrameData2(ch.av, buf.data(), 5000, &actual, &expected, info, 16, &infoLen, &no);
            if (rc == RAV_ER_DATA_NOREADY) continue;
            ASSERT_EQ(rc, 5000);
            for (size_t k = 0; k < 5000; ++k) ASSERT_EQ(static_cast<uint8_t>(buf[k]), camsim::testFrameByte(i, k));
            ++i;
        }
        closeChannel(ch);
    }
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
        if (i == 0) {
            EXPECT_EQ(ravServStart(sid, nullptr, nullptr, 1, 0, 5), RAV_ER_FAILED);
        }
        NIMB_Session_Close(sid);
    }
    // 100, 200, 400, 800 ms before the answers after the first wrong guess.
    EXPECT_GE(ms[4], 750) << ms[0] << " " << ms[4];
    EXPECT_GE(ms[3], 350);
}

// The guessing delay is owed within the session's time to authenticate:
// one that would outlast it is not slept (the session would be gone before
// the answer), the start is refused at once with the delay's own code (the
// password was not tested), and the address stays delayed.
TEST_F(SecurityTest, ADelayLongerThanTheTimeLeftIsNotSlept) {
    CamsimOptions o;
    o.uid = "LATECAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint());
    auto wrongGuess = [&](int32_t sid, int32_t expected = RAV_ER_WRONG_VIEWACCorPWD) {
        uint32_t st = 0;
        int32_t rs = 0;
        auto t0 = Clock::now();
        int32_t rc = ravClientStart2(sid, o.account.c_str(), "a-guess", 10, &st, 0, &rs);
        EXPECT_EQ(rc, expected);
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    // Five wrong guesses: the next answer to this address waits 1.6 s.
    for (int i = 0; i < 5; ++i) {
        int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
        ASSERT_GE(sid, 0) << sid;
        wrongGuess(sid);
        NIMB_Session_Close(sid);
    }
    // A session with about 1.3 s left of its time (the fixed time plus the
    // 1.6 s owed at its hello) when its start comes.
    int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
    ASSERT_GE(sid, 0) << sid;
    std::this_thread::sleep_for(std::chrono::milliseconds(authTimeoutMs() + 300));
    EXPECT_LT(wrongGuess(sid, RAV_ER_START_DELAYED), 1500);
    NIMB_Session_Close(sid);
    sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
    ASSERT_GE(sid, 0) << sid;
    EXPECT_GE(wrongGuess(sid), 1500) << "the address is still delayed";
    NIMB_Session_Close(sid);
}

TEST_F(SecurityTest, FloodsFromOneAddressLeaveLegitConnectsWorking) {
    PlatformClient client(master.endpoint());
    FloodTargets t;
    startTargets(t, "FLOOD");
    ASSERT_FALSE(HasFatalFailure());
    const CamsimOptions &direct = t.direct, &relayed = t.relayed;
    const uint16_t devicePort = t.devicePort;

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
    // (The master connection, which holds nothing once its relays are
    // gone, is let go as idle meanwhile or a little later.)
    const auto letGoBy = Clock::now() + std::chrono::milliseconds(3 * authTimeoutMs() + 5000);
    auto atCamera = [&] { return flood.connected() - (m->state == ENET_PEER_STATE_CONNECTED ? 1u : 0u); };
    while (atCamera() > 0 && Clock::now() < letGoBy) flood.pump(200);
    EXPECT_EQ(atCamera(), 0u);
}

// Sessions from one address that send a channel start every 300 ms and
// never prove a password: each start used to give the session its time to
// authenticate again, so they were held for as long as the starts came.
// Now each is closed at its one deadline (a MAC start at once), and
// meanwhile a client on another address connects and streams, direct and
// relayed.
TEST_F(SecurityTest, GarbageStartsDoNotHoldSessionsOpen) {
    PlatformClient client(master.endpoint());
    FloodTargets t;
    startTargets(t, "HOLD");
    ASSERT_FALSE(HasFatalFailure());
    const CamsimOptions &direct = t.direct, &relayed = t.relayed;
    const uint16_t devicePort = t.devicePort;

    RawHost flood(32);
    std::vector<std::unique_ptr<HeldSession>> held;
    std::map<uint32_t, HeldSession*> byRelay;
    for (int i = 0; i < 8; ++i) {
        auto h = std::make_unique<HeldSession>();
        h->peer = flood.connect(devicePort, wire::kConnectSession);
        h->macStarts = i >= 6;
        held.push_back(std::move(h));
    }
    ENetPeer* m = flood.connect(master.port(), wire::kConnectMaster);
    flood.pump(300);
    // The camera takes only a few connections from one address before they
    // said hello; the rest get in on ENet's retries once those have.
    auto helloWhenConnected = [&] {
        for (auto& h : held)
            if (h->relayId == 0 && !h->helloSent && h->peer->state == ENET_PEER_STATE_CONNECTED) h->hello(flood);
    };
    helloWhenConnected();
    // As many relays as the master grants one address before they authenticate.
    for (uint32_t req = 1; req <= 4; ++req) {
        wire::MasterMessage open;
        open.type = wire::M_RELAY_OPEN;
        open.req = req;
        open.uid = relayed.uid;
        flood.send(m, wire::kChanControl, wire::encodeMasterMessage(open));
    }
    auto onPacket = [&](ENetPeer* peer, const uint8_t* d, size_t n) {
        if (peer != m) {
            for (auto& h : held)
                if (h->peer == peer) h->onPacket(d, n);
            return;
        }
        wire::MasterMessage r;
        if (!wire::parseMasterMessage(d, n, r)) return;
        if (r.type == wire::M_RELAY_OPENED && r.status == wire::kStatusOk) {
            auto h = std::make_unique<HeldSession>();
            h->peer = m;
            h->relayId = r.relayId;
            h->hello(flood);
            byRelay[r.relayId] = h.get();
            held.push_back(std::move(h));
        } else if (r.type == wire::M_RELAY_DATA && byRelay.count(r.relayId) != 0) {
            byRelay[r.relayId]->onPacket(r.payload, r.payloadLen);
        } else if (r.type == wire::M_RELAY_CLOSE && byRelay.count(r.relayId) != 0) {
            HeldSession* h = byRelay[r.relayId];
            if (!h->closed) h->closedAt = Clock::now();
            h->closed = true;
        }
    };
    auto allOpen = [&] {
        size_t n = 0;
        for (auto& h : held) n += h->open;
        return n == 12;
    };
    auto openBy = Clock::now() + std::chrono::seconds(10);
    while (!allOpen() && Clock::now() < openBy) {
        flood.pump(20, onPacket);
        helloWhenConnected();
    }
    ASSERT_TRUE(allOpen()) << held.size() << " sessions asked for";

    // The legitimate client, from 127.0.0.1, while the flood goes on.
    struct Legit {
        double ms = -1;
        uint8_t mode = 255;
        int32_t error = 0;
    } legit[2];
    std::thread legitClient([&] {
        legit[0].ms = streamWithin(direct.uid, direct.account, direct.password, &legit[0].mode, &legit[0].error);
        legit[1].ms = streamWithin(relayed.uid, relayed.account, relayed.password, &legit[1].mode, &legit[1].error);
    });
    auto allClosed = [&] {
        for (auto& h : held)
            if (!h->closed) return false;
        return true;
    };
    // Generous: without a fixed deadline the starts would hold them all
    // for as long as this loop runs.
    const auto giveUp = Clock::now() + std::chrono::milliseconds(3 * authTimeoutMs() + 5000);
    auto nextStarts = Clock::now();
    while (!allClosed() && Clock::now() < giveUp) {
        flood.pump(20, onPacket);
        for (auto& h : held) {
            if (h->relayId != 0 || h->closed || h->peer->state == ENET_PEER_STATE_CONNECTED) continue;
            h->closed = true;
            h->closedAt = Clock::now();
        }
        if (Clock::now() >= nextStarts) {
            for (auto& h : held)
                if (!h->closed) h->garbageStart(flood);
            nextStarts = Clock::now() + std::chrono::milliseconds(300);
        }
    }
    legitClient.join();
    const double deadline = authTimeoutMs();
    auto msBetween = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto& h : held) {
        SCOPED_TRACE(h->relayId != 0 ? "relayed" : h->macStarts ? "MAC starts" : "PAKE starts");
        ASSERT_TRUE(h->closed);
        if (h->macStarts) {
            // At once: long before the deadline.
            EXPECT_LT(msBetween(h->firstStartAt, h->closedAt), deadline / 2);
        } else {
            // At the deadline counted from the hello, with room for a busy machine.
            EXPECT_LT(msBetween(h->openedAt, h->closedAt), deadline * 1.5);
        }
    }
    const uint8_t modes[2] = {0, 1};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "direct" : "relayed");
        EXPECT_GE(legit[i].ms, 0) << legit[i].error;
        EXPECT_LT(legit[i].ms, deadline);
        EXPECT_EQ(legit[i].mode, modes[i]);
    }
    enet_peer_disconnect_now(m, wire::kDiscBye);
    flood.pump(20);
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
