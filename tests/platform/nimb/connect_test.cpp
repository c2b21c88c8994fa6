// Connecting by UID over the real libraries, a real master server and
// simulated cameras on loopback.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <thread>

#include "lan_answerer.h"
#include "nimb_apis.h"
#include "nimb_device.h"
#include "nimb_wire.h"
#include "platform_fixture.h"
#include "ravio.h"
#include "raw_enet_host.h"

using namespace quillon::test;

namespace {

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        ASSERT_TRUE(master.start());
    }
    MasterProcess master;
};

struct ModeCase {
    const char* name;
    bool relayOnly;
    bool onLan;
    uint8_t mode;
};

class ConnectModeTest : public ConnectTest, public ::testing::WithParamInterface<ModeCase> {};

// A master's answer waits a few milliseconds for the LAN's, which wins. On a
// loaded machine the LAN answer may come later than that; a test that asserts
// the LAN mode waits for it as long as the LAN is listened for, so that the
// mode depends on whether the device answered there, not on when.
void waitForLanAnswers() {
    NIMB_Timing t{};
    NIMB_Get_Timing(&t);
    t.lanWaitMs = t.lanGraceMs = static_cast<uint32_t>(scaledMs(2000));
    NIMB_Set_Timing(&t);
}

TEST_P(ConnectModeTest, OpensSessionInExpectedModeAndChecksCredentials) {
    const ModeCase& c = GetParam();
    HeldUdpPort lan;
    ASSERT_NE(lan.port(), 0);
    uint16_t lanPort = c.onLan ? lan.port() : 0;
    CamsimOptions o;
    o.uid = std::string("MODE") + c.name;
    o.relayOnly = c.relayOnly;
    o.lanPort = lanPort;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint(), c.onLan ? "127.255.255.255" : "", lanPort);
    ASSERT_EQ(client.initResult(), 0);
    if (c.onLan) waitForLanAnswers();

    OpenChannel ch = openChannel(o.uid, o.account, o.password);
    ASSERT_GE(ch.sid, 0) << ch.error;
    ASSERT_GE(ch.av, 0) << ch.error;
    EXPECT_EQ(ch.mode, c.mode);
    uint8_t info[64];
    EXPECT_EQ(NIMB_Session_Check(ch.sid, info), 0);
    EXPECT_EQ(info[0], c.mode);

    // A command goes there and its answer comes back on every kind of session.
    const char ping[] = "ping";
    ASSERT_EQ(ravSendIOCtrl(ch.av, 0xFF01, ping, 4), 0);
    uint32_t type = 0;
    char buf[1024];
    ASSERT_EQ(ravRecvIOCtrl(ch.av, &type, buf, sizeof buf, 5000), 4);
    EXPECT_EQ(type, 0xFF02u);
    EXPECT_EQ(std::string(buf, 4), "ping");
    closeChannel(ch);

    // Wrong password, wrong account: refused with -20009; the session stays usable.
    int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
    ASSERT_GE(sid, 0);
    uint32_t st = 0;
    int32_t rs = 0;
    EXPECT_EQ(ravClientStart2(sid, o.account.c_str(), "wrong", 10, &st, 0, &rs), RAV_ER_WRONG_VIEWACCorPWD);
    EXPECT_EQ(ravClientStart2(sid, "other", o.password.c_str(), 10, &st, 0, &rs), RAV_ER_WRONG_VIEWACCorPWD);
    EXPECT_EQ(ravClientStart2(sid, o.account.c_str(), "", 10, &st, 0, &rs), RAV_ER_WRONG_VIEWACCorPWD);
    int32_t av = ravClientStart2(sid, o.account.c_str(), o.password.c_str(), 10, &st, 0, &rs);
    EXPECT_GE(av, 0);
    if (av >= 0) ravClientStop(av);
    NIMB_Session_Close(sid);
}

// Closing and connecting again at once, many times: the new session never
// races the old one's close, and the way to the camera stays the same.
TEST_P(ConnectModeTest, ImmediateReconnectsKeepTheirMode) {
    const ModeCase& c = GetParam();
    HeldUdpPort lan;
    ASSERT_NE(lan.port(), 0);
    uint16_t lanPort = c.onLan ? lan.port() : 0;
    CamsimOptions o;
    o.uid = std::string("AGAIN") + c.name;
    o.relayOnly = c.relayOnly;
    o.lanPort = lanPort;
    o.commandLog = false;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint(), c.onLan ? "127.255.255.255" : "", lanPort);
    ASSERT_EQ(client.initResult(), 0);
    if (c.onLan) waitForLanAnswers();
    for (int cycle = 0; cycle < 100; ++cycle) {
        OpenChannel ch = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch.sid, 0) << "cycle " << cycle << ": " << ch.error;
        ASSERT_GE(ch.av, 0) << "cycle " << cycle << ": " << ch.error;
        ASSERT_EQ(ch.mode, c.mode) << "cycle " << cycle;
        closeChannel(ch);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ConnectModeTest,
                         ::testing::Values(ModeCase{"Direct", false, false, 0}, ModeCase{"Relay", true, false, 1},
                                           ModeCase{"Lan", false, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectTest, UnknownUidIsMinus10AndNoMasterIsMinus42) {
    {
        PlatformClient client(master.endpoint());
        EXPECT_EQ(NIMB_Connect_ByUID_Parallel("NOSUCHCAM", NIMB_Get_SessionID()), NIMB_ER_UNKNOWN_DEVICE);
        EXPECT_EQ(NIMB_Connect_ByUID_Parallel("bad uid!", NIMB_Get_SessionID()), NIMB_ER_UNKNOWN_DEVICE);
    }
    // Nothing answers on the master port, and no LAN answers.
    HeldUdpPort silent;
    PlatformClient client(silent.endpoint());
    EXPECT_EQ(NIMB_Connect_ByUID_Parallel("NOSUCHCAM", NIMB_Get_SessionID()), NIMB_ER_NO_SERVER_NOR_LAN);
}

// The LAN and the master are asked at once: a camera the master knows is not
// held up by the LAN's wait, and one that answers on the LAN is reached there
// even when no master answers.
TEST_F(ConnectTest, LanAndMasterAreAskedAtOnce) {
    setenv("NIMB_LAN_WAIT_MS", "5000", 1);
    HeldUdpPort lan;
    const uint16_t lanPort = lan.port();
    ASSERT_NE(lanPort, 0);
    {
        CamsimOptions o;
        o.uid = "NOTONLAN";
        CamsimProcess cam;
        ASSERT_TRUE(cam.start(master.endpoint(), o));
        // PlatformClient would reset the timings; set up by hand.
        NIMB_Set_Lan_Search_Address("127.255.255.255", lanPort);
        ASSERT_EQ(NIMB_Initialize(0, master.endpoint().c_str(), "", "", ""), 0);
        auto t0 = std::chrono::steady_clock::now();
        int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));  // not the LAN's 5 s
        ASSERT_GE(sid, 0) << sid;
        uint8_t info[64];
        EXPECT_EQ(NIMB_Session_Check(sid, info), 0);
        EXPECT_EQ(info[0], 0);  // direct, through the master
        NIMB_Session_Close(sid);
        NIMB_DeInitialize();
    }
    useFastTimings();
    CamsimOptions o;
    o.uid = "LANONLY";
    o.lanPort = lanPort;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    HeldUdpPort silent;
    PlatformClient client(silent.endpoint(), "127.255.255.255", lanPort);
    OpenChannel ch = openChannel(o.uid, o.account, o.password);
    ASSERT_GE(ch.av, 0) << ch.error;
    EXPECT_EQ(ch.mode, 2);
    closeChannel(ch);
}

// A master that lets go of its first connection as idle just as that
// connection's lookup arrives (the lookup crossed the close, and is lost),
// and answers every later lookup with the given answer.
class IdleClosingMaster {
public:
    explicit IdleClosingMaster(const nimb::wire::MasterMessage& answer) : answer_(answer) {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        host_ = enet_host_create(&a, 8, nimb::wire::kChanCount, 0, 0);
        if (host_ != nullptr) {
            port_ = host_->address.port;
            thread_ = std::thread([this] { run(); });
        }
    }
    ~IdleClosingMaster() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (host_ != nullptr) enet_host_destroy(host_);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_.load(); }
    int lookups() const { return lookups_.load(); }

private:
    void run() {
        namespace wire = nimb::wire;
        while (running_) {
            ENetEvent ev;
            if (enet_host_service(host_, &ev, 5) <= 0) continue;
            if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                ++connections_;
            } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                wire::MasterMessage m;
                if (wire::parseMasterMessage(ev.packet->data, ev.packet->dataLength, m) && m.type == wire::M_LOOKUP) {
                    // The first lookup comes on the first connection.
                    if (++lookups_ == 1) {
                        enet_peer_disconnect(ev.peer, wire::kDiscIdle);
                    } else {
                        wire::MasterMessage r = answer_;
                        r.type = wire::M_LOOKUP_RESULT;
                        r.req = m.req;
                        auto b = wire::encodeMasterMessage(r);
                        enet_peer_send(ev.peer, wire::kChanControl,
                                       enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
                    }
                }
                enet_packet_destroy(ev.packet);
            }
        }
    }
    nimb::wire::MasterMessage answer_;
    ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> connections_{0}, lookups_{0};
    std::thread thread_;
};

// The master closes a connection that holds nothing once it has been idle
// for a while, and the client keeps its master connection between
// connects: a lookup that crosses that close is sent again on a new
// connection, and the connect goes on as if nothing happened.
TEST_F(ConnectTest, LookupThatCrossesTheMastersIdleCloseIsSentAgain) {
    namespace wire = nimb::wire;
    CamsimOptions o;
    o.uid = "CROSSCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    // What the real master says about the camera, for the stand-in to say.
    ASSERT_EQ(enet_initialize(), 0);
    wire::MasterMessage answer;
    {
        RawHost h(1, "127.0.0.1");
        ENetPeer* p = h.connect(master.port(), wire::kConnectMaster);
        bool sent = false, got = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(10000));
        while (!got && std::chrono::steady_clock::now() < until) {
            if (!sent && p->state == ENET_PEER_STATE_CONNECTED) {
                h.sendLookup(p, o.uid, 1);
                sent = true;
            }
            h.pump(5, [&](ENetPeer*, const uint8_t* d, size_t n) {
                got = wire::parseMasterMessage(d, n, answer) && answer.type == wire::M_LOOKUP_RESULT;
            });
        }
        ASSERT_TRUE(got);
        ASSERT_EQ(answer.status, wire::kStatusOk);
    }
    IdleClosingMaster closing(answer);
    PlatformClient client(closing.endpoint());
    ASSERT_EQ(client.initResult(), 0);
    OpenChannel ch = openChannel(o.uid, o.account, o.password);
    EXPECT_GE(ch.sid, 0) << ch.error;  // -42 when the crossed lookup is given up
    EXPECT_GE(ch.av, 0) << ch.error;
    EXPECT_EQ(ch.mode, 0);
    closeChannel(ch);
    EXPECT_EQ(closing.connections(), 2);
    EXPECT_EQ(closing.lookups(), 2);
}

TEST_F(ConnectTest, StopBySidEndsPendingConnect) {
    setenv("NIMB_MASTER_TIMEOUT_MS", "20000", 1);
    setenv("NIMB_CONNECT_TIMEOUT_MS", "30000", 1);
    // PlatformClient would reset the timings; set up by hand.
    NIMB_Set_Max_Session_Number(16);
    HeldUdpPort silent;
    ASSERT_EQ(NIMB_Initialize(0, silent.endpoint().c_str(), "", "", ""), 0);
    EXPECT_EQ(NIMB_Initialize(0, "", "", "", ""), NIMB_ER_ALREADY_INITIALIZED);
    int32_t id = NIMB_Get_SessionID();
    auto t0 = std::chrono::steady_clock::now();
    std::thread stopper([id] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        NIMB_Connect_Stop_BySID(id);
    });
    EXPECT_EQ(NIMB_Connect_ByUID_Parallel("PENDINGCAM", id), NIMB_ER_CONNECT_STOPPED);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(NIMB_Connect_Stop_BySID(id), 0);  // harmless afterwards
    EXPECT_EQ(NIMB_Connect_Stop_BySID(123456), 0);

    // A stop that comes before its connect has begun is kept for it.
    int32_t early = NIMB_Get_SessionID();
    EXPECT_EQ(NIMB_Connect_Stop_BySID(early), 0);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(NIMB_Connect_ByUID_Parallel("PENDINGCAM", early), NIMB_ER_CONNECT_STOPPED);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // ... once: the same id can be connected again, and then hangs until stopped.
    t0 = std::chrono::steady_clock::now();  // before the stop's clock starts
    std::thread late([early] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        NIMB_Connect_Stop_BySID(early);
    });
    EXPECT_EQ(NIMB_Connect_ByUID_Parallel("PENDINGCAM", early), NIMB_ER_CONNECT_STOPPED);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));  // not the old stop
    late.join();
    NIMB_DeInitialize();
}

TEST_F(ConnectTest, DeviceRefusalsAreMinus41AndMinus19) {
    CamsimOptions o;
    o.uid = "ONESESSION";
    o.maxSessions = 1;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint());
    int32_t first = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
    ASSERT_GE(first, 0);
    EXPECT_EQ(NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID()), NIMB_ER_DEVICE_MAX_SESSION);
    NIMB_Session_Close(first);
    // Once the first one is gone the device takes a session again.
    int32_t again = -1;
    for (int i = 0; i < 20 && again < 0; ++i) {
        again = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
        if (again < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(again, 0);
    NIMB_Session_Close(again);

    CamsimOptions r;
    r.uid = "REFUSING";
    r.extra = {"--refuse-sessions"};
    CamsimProcess refusing;
    ASSERT_TRUE(refusing.start(master.endpoint(), r));
    EXPECT_EQ(NIMB_Connect_ByUID_Parallel(r.uid.c_str(), NIMB_Get_SessionID()), NIMB_ER_DEVICE_NOT_LISTENING);
}

TEST_F(ConnectTest, DeviceGoingAwayIsReportedOnEveryCall) {
    struct Case {
        bool kill;
        int32_t sessionCode;
        int32_t channelCode;
    };
    for (Case c : {Case{false, NIMB_ER_SESSION_CLOSE_BY_REMOTE, RAV_ER_SESSION_CLOSE_BY_REMOTE},
                   Case{true, NIMB_ER_REMOTE_TIMEOUT_DISCONNECT, RAV_ER_REMOTE_TIMEOUT_DISCONNECT}}) {
        SCOPED_TRACE(c.kill ? "killed" : "terminated");
        CamsimOptions o;
        o.uid = c.kill ? "GONEKILL" : "GONETERM";
        CamsimProcess cam;
        ASSERT_TRUE(cam.start(master.endpoint(), o));
        PlatformClient client(master.endpoint());
        OpenChannel ch = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch.av, 0) << ch.error;
        if (c.kill)
            cam.kill();
        else
            EXPECT_EQ(cam.terminate(), 0);
        uint32_t type = 0;
        char buf[1024];
        int32_t rc = RAV_ER_TIMEOUT;
        // An idle wait is a time-out, never one of the codes the receive loop reports.
        for (int i = 0; i < 40 && rc == RAV_ER_TIMEOUT; ++i) rc = ravRecvIOCtrl(ch.av, &type, buf, sizeof buf, 250);
        EXPECT_EQ(rc, c.channelCode);
        int32_t a = 0, e = 0, il = 0;
        uint32_t no = 0;
        char fi[16];
        EXPECT_EQ(ravRecvFrameData2(ch.av, buf, sizeof buf, &a, &e, fi, 16, &il, &no), c.channelCode);
        EXPECT_EQ(ravSendIOCtrl(ch.av, 1, buf, 4), c.channelCode);
        uint8_t info[64];
        EXPECT_EQ(NIMB_Session_Check(ch.sid, info), c.sessionCode);
        closeChannel(ch);
        EXPECT_EQ(NIMB_Session_Check(ch.sid, info), NIMB_ER_INVALID_SID);
    }
}

TEST_F(ConnectTest, DeviceThatWasStoppedLongerThanTheTimeOutsIsReachableAtOnce) {
    // Both time-outs longer than the fast ones, so that waiting one of them
    // out after the camera resumes is plainly more than the 2 s allowed.
    constexpr int kTimeoutMs = 4000;
    setenv("NIMB_SESSION_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
    MasterProcess slowMaster;
    ASSERT_TRUE(slowMaster.start());
    CamsimOptions o;
    o.uid = "STOPPED1";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(slowMaster.endpoint(), o));
    PlatformClient client(slowMaster.endpoint(), "", 0, kTimeoutMs);
    ASSERT_EQ(client.initResult(), 0);
    int32_t sid = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
    ASSERT_GE(sid, 0);
    NIMB_Session_Close(sid);

    const pid_t pid = cam.process().pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Long enough for the master to forget the camera; the stopped camera
    // sees the whole stop when it resumes.
    std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs * 2 + 1000));
    ASSERT_EQ(NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID()), NIMB_ER_UNKNOWN_DEVICE)
        << "the master still knew the stopped camera";
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const auto resumed = std::chrono::steady_clock::now();
    int32_t rc = -1;
    auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resumed)
            .count();
    };
    while (rc < 0 && since() < 3 * kTimeoutMs) rc = NIMB_Connect_ByUID_Parallel(o.uid.c_str(), NIMB_Get_SessionID());
    const long long took = since();
    ASSERT_GE(rc, 0) << "unreachable " << took << " ms after it resumed";
    EXPECT_LT(took, 2000) << "the camera waited for its own link to time out before it logged in again";
    NIMB_Session_Close(rc);
    unsetenv("NIMB_SESSION_TIMEOUT_MS");
    useFastTimings();
}

namespace {

// A lossy link between a device and its master: a UDP relay on loopback
// that drops every fifth datagram each way (a fixed pattern, so a run does
// not depend on chance), and counts the device's connects to the master:
// datagrams of a peer ENet has not connected yet carry the peer id 0xFFF.
class LossyLink {
public:
    explicit LossyLink(uint16_t masterPort) {
        deviceSide_ = socket(AF_INET, SOCK_DGRAM, 0);
        masterSide_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(deviceSide_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        bind(masterSide_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(deviceSide_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        master_.sin_family = AF_INET;
        master_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        master_.sin_port = htons(masterPort);
        thread_ = std::thread([this] { run(); });
    }
    ~LossyLink() {
        stop_ = true;
        thread_.join();
        close(deviceSide_);
        close(masterSide_);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    int connects() const { return connects_.load(); }

private:
    void run() {
        uint8_t buf[2048];
        bool connected = false;
        unsigned upCount = 0, downCount = 0;
        while (!stop_) {
            pollfd fds[2] = {{deviceSide_, POLLIN, 0}, {masterSide_, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                socklen_t len = sizeof device_;
                const ssize_t n = recvfrom(deviceSide_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&device_), &len);
                haveDevice_ = n > 0;
                if (n >= 2) {
                    const bool unconnected = ((buf[0] << 8 | buf[1]) & 0x0FFF) == 0x0FFF;
                    if (unconnected && !connected) ++connects_;
                    connected = !unconnected;
                }
                if (n > 0 && ++upCount % 5 != 0)
                    sendto(masterSide_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&master_), sizeof master_);
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = recv(masterSide_, buf, sizeof buf, 0);
                if (n > 0 && haveDevice_ && ++downCount % 5 != 0)
                    sendto(deviceSide_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&device_), sizeof device_);
            }
        }
    }
    int deviceSide_ = -1, masterSide_ = -1;
    uint16_t port_ = 0;
    sockaddr_in master_{}, device_{};
    bool haveDevice_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connects_{0};
    std::thread thread_;
};

uint16_t portOf(const std::string& endpoint) {
    return static_cast<uint16_t>(std::atoi(endpoint.c_str() + endpoint.rfind(':') + 1));
}

}  // namespace

// A device whose link to the master loses a datagram in five keeps its one
// login for many of its time-outs, and a relayed session over that link
// carries commands throughout.
TEST_F(ConnectTest, ALossyMasterLinkKeepsItsLoginAndItsRelayedSessions) {
    LossyLink link(portOf(master.endpoint()));
    CamsimOptions o;
    o.uid = "LOSSY1";
    o.relayOnly = true;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(link.endpoint(), o));
    PlatformClient client(master.endpoint());
    OpenChannel ch = openChannel(o.uid, o.account, o.password);
    ASSERT_GE(ch.av, 0) << ch.error;
    EXPECT_EQ(ch.mode, 1) << "relayed";
    NIMB_Timing t{};
    NIMB_Get_Timing(&t);
    // Five session time-outs of echoes, each answered.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * t.sessionTimeoutMs);
    int echoes = 0;
    while (std::chrono::steady_clock::now() < end) {
        const char ping[] = "ping";
        ASSERT_EQ(ravSendIOCtrl(ch.av, 0xFF01, ping, 4), 0) << "after " << echoes << " echoes";
        uint32_t type = 0;
        char buf[1024];
        ASSERT_EQ(ravRecvIOCtrl(ch.av, &type, buf, sizeof buf, 5000), 4) << "after " << echoes << " echoes";
        ++echoes;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    uint8_t info[64];
    EXPECT_EQ(NIMB_Session_Check(ch.sid, info), 0);
    EXPECT_EQ(link.connects(), 1) << "the device logged in again over a link that was only lossy";
    closeChannel(ch);
}

TEST_F(ConnectTest, LanSearchFindsEveryCameraOnThePort) {
    HeldUdpPort lan;
    const uint16_t lanPort = lan.port();
    ASSERT_NE(lanPort, 0);
    CamsimOptions a, b;
    a.uid = "LANCAM0001";
    b.uid = "LANCAM0002";
    a.lanPort = b.lanPort = lanPort;
    CamsimProcess ca, cb;
    ASSERT_TRUE(ca.start(master.endpoint(), a));
    ASSERT_TRUE(cb.start(master.endpoint(), b));
    PlatformClient client(master.endpoint(), "127.255.255.255", lanPort);
    __st_LanSearchInfo found[8];
    static_assert(sizeof(__st_LanSearchInfo) == 42);
    int32_t n = NIMB_Lan_Search(found, 8, 1000);
    ASSERT_EQ(n, 2);
    std::set<std::string> uids;
    for (int i = 0; i < n; ++i) {
        uids.insert(found[i].UID);
        EXPECT_STREQ(found[i].IP, "127.0.0.1");
        EXPECT_NE(found[i].port, 0);
    }
    EXPECT_EQ(uids, (std::set<std::string>{"LANCAM0001", "LANCAM0002"}));
    EXPECT_EQ(NIMB_Lan_Search(found, 1, 500), 1);  // never more than asked for
}

// Every device that answers for a UID gets its row, told apart by address
// and port; a device that answers one query several times still gets one.
TEST_F(ConnectTest, LanSearchGivesOneRowPerAnsweringDevice) {
    HeldUdpPort lan;
    const uint16_t lanPort = lan.port();
    ASSERT_NE(lanPort, 0);
    CamsimOptions o;
    o.uid = "LANCAM0001";
    o.lanPort = lanPort;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    LanAnswerer elsewhere, samehost;
    ASSERT_TRUE(elsewhere.start(lanPort, o.uid, "127.0.0.2", 40001, 3));
    ASSERT_TRUE(samehost.start(lanPort, o.uid, "127.0.0.1", 40002));
    PlatformClient client(master.endpoint(), "127.255.255.255", lanPort);

    __st_LanSearchInfo found[8];
    const int32_t n = NIMB_Lan_Search(found, 8, 1000);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(elsewhere.answered(), 1);
    std::set<std::pair<std::string, uint16_t>> rows;
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(found[i].UID, "LANCAM0001");
        rows.insert({found[i].IP, found[i].port});
    }
    EXPECT_EQ(rows.size(), 3u) << "no row twice";
    EXPECT_TRUE(rows.count({"127.0.0.2", 40001}));
    EXPECT_TRUE(rows.count({"127.0.0.1", 40002}));
}

}  // namespace
