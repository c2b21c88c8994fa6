// What one source address can do before it identified itself, and what
// guessing and claiming UIDs cost: half-open ENet handshakes and idle
// connections from one address, password guessers on many sessions and
// addresses, and a flood of new UID bindings. In each, a legitimate client
// or camera elsewhere keeps working, and the attacker gets no more than its
// bound. 127.0.0.2 and up stand in for other hosts.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <enet/protocol.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "nimb_apis.h"
#include "nimb_device.h"
#include "nimb_wire.h"
#include "platform_fixture.h"
#include "ravio.h"
#include "raw_enet_host.h"

using namespace quillon::test;
namespace wire = nimb::wire;
using Clock = std::chrono::steady_clock;

namespace {

// ENet connects that are never completed, sent from a raw UDP socket on
// `from` at a steady rate, each with a new connect id (so each takes a slot
// of its own until the receiver lets it go).
class HalfOpenFlood {
public:
    ~HalfOpenFlood() { stop(); }
    bool start(const char* from, uint16_t port, int perSecond, uint32_t purpose) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to_.sin_addr);
        running_ = true;
        thread_ = std::thread([this, perSecond, purpose] { run(perSecond, purpose); });
        return true;
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int sent() const { return sent_.load(); }

private:
    void sendOne(uint16_t peerId, uint32_t purpose) {
        uint8_t buf[2 + sizeof(ENetProtocolConnect)];
        uint16_t header = htons(ENET_PROTOCOL_MAXIMUM_PEER_ID);
        std::memcpy(buf, &header, 2);
        ENetProtocolConnect c{};
        c.header.command = static_cast<uint8_t>(ENET_PROTOCOL_COMMAND_CONNECT) | static_cast<uint8_t>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
        c.header.channelID = 0xFF;
        c.header.reliableSequenceNumber = htons(1);
        c.outgoingPeerID = htons(peerId);
        c.incomingSessionID = 0xFF;
        c.outgoingSessionID = 0xFF;
        c.mtu = htonl(1392);
        c.windowSize = htonl(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
        c.channelCount = htonl(wire::kChanCount);
        c.packetThrottleInterval = htonl(ENET_PEER_PACKET_THROTTLE_INTERVAL);
        c.packetThrottleAcceleration = htonl(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
        c.packetThrottleDeceleration = htonl(ENET_PEER_PACKET_THROTTLE_DECELERATION);
        c.connectID = randombytes_random();
        c.data = htonl(purpose);
        std::memcpy(buf + 2, &c, sizeof c);
        if (sendto(fd_, buf, sizeof buf, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) > 0) ++sent_;
    }
    void run(int perSecond, uint32_t purpose) {
        auto t0 = Clock::now();
        uint16_t peerId = 0;
        while (running_) {
            double due = std::chrono::duration<double>(Clock::now() - t0).count() * perSecond;
            while (sent_ < due && running_) sendOne(peerId++ & 0x7FF, purpose);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int fd_ = -1;
    sockaddr_in to_{};
    std::atomic<bool> running_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// Connects to uid from this process (127.0.0.1), starts channel 0 and
// receives a frame of the camera's test stream.
struct Streamed {
    int32_t error = 0;
    uint8_t mode = 255;
    bool frame = false;
};
Streamed connectAndStream(const CamsimOptions& o) {
    // The floods load the machine (the attacker runs in this process):
    // under a sanitizer a direct attempt needs longer than the fast timings
    // give it, and the mode is what the tests assert.
    NIMB_Timing t{};
    NIMB_Get_Timing(&t);
    t.directTimeoutMs = static_cast<uint32_t>(authTimeoutMs() / 5);
    t.connectTimeoutMs = static_cast<uint32_t>(authTimeoutMs() + 4000);
    NIMB_Set_Timing(&t);
    Streamed r;
    OpenChannel ch = openChannel(o.uid, o.account, o.password);
    r.error = ch.error;
    r.mode = ch.mode;
    if (ch.av >= 0 && askFrames(ch.av, 5, 2000, 20) == 0) {
        std::vector<char> buf(307200);
        uint8_t info[16];
        int32_t actual = 0, expected = 0, infoLen = 0;
        uint32_t no = 0;
        auto until = Clock::now() + std::chrono::seconds(10);
        while (!r.frame && Clock::now() < until) {
            int32_t n = ravRecvFrameData2(ch.av, buf.data(), static_cast<int32_t>(buf.size()), &actual, &expected,
                                          reinterpret_cast<char*>(info), 16, &infoLen, &no);
            r.frame = n > 0;
            if (!r.frame) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    closeChannel(ch);
    return r;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A lookup of uid from 127.0.0.3 on a new master connection: the seconds
// until the answer came (connection included), or a negative value when the
// device was not found or nothing came within 10 s.
double lookupSeconds(uint16_t masterPort, const std::string& uid) {
    RawHost h(1, "127.0.0.3");
    auto t0 = Clock::now();
    ENetPeer* p = h.connect(masterPort, wire::kConnectMaster);
    bool sent = false, found = false, answered = false;
    while (!answered && secondsSince(t0) < 10) {
        if (!sent && p->state == ENET_PEER_STATE_CONNECTED) {
            h.sendLookup(p, uid, 1);
            sent = true;
        }
        h.pump(1, [&](ENetPeer*, const uint8_t* d, size_t n) {
            wire::MasterMessage r;
            if (!wire::parseMasterMessage(d, n, r) || r.type != wire::M_LOOKUP_RESULT) return;
            answered = true;
            found = r.status == wire::kStatusOk;
        });
    }
    double took = secondsSince(t0);
    // Let go at once, so that many of these do not count at the master.
    enet_peer_disconnect_now(p, wire::kDiscBye);
    enet_host_flush(h.get());
    return found ? took : -1;
}

class LimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();

        ASSERT_EQ(enet_initialize(), 0);
        ASSERT_GE(sodium_init(), 0);
    }
    MasterProcess master;
};

// Half-open handshakes and idle connections from one address, at the master
// and at a camera. Unbounded, the half-open ones alone fill the camera's
// peer table in a moment (its direct connect fails and the client falls
// back to the relay) and the master's in a few seconds (lookups fail).
TEST_F(LimitsTest, UnidentifiedConnectionsFromOneAddressLeaveOthersServed) {
    ASSERT_TRUE(master.start());
    CamsimOptions o;
    o.uid = "LIMITCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    uint16_t devicePort = 0;
    {
        PlatformClient client(master.endpoint());
        Streamed first = connectAndStream(o);
        ASSERT_TRUE(first.frame) << first.error;
        ASSERT_EQ(first.mode, 0);
        uint8_t info[64];
        OpenChannel probe = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(probe.sid, 0) << probe.error;
        NIMB_Session_Check(probe.sid, info);
        devicePort = static_cast<uint16_t>(info[8] | info[9] << 8);
        closeChannel(probe);
    }
    // Each connect is bounded by its own time-out; a sanitizer build is
    // slower, so the bound scales with the fixture's authentication time.
    const double bound = authTimeoutMs() / 1000.0 + 3;

    struct Case {
        const char* what;
        uint16_t port;
        int perSecond;
        uint32_t purpose;
        int floodFirst;  // handshakes sent before the legitimate connect
    };
    const Case cases[] = {
        {"1000 half-open handshakes a second at the master", master.port(), 1000, wire::kConnectMaster, 5000},
        {"100 half-open handshakes a second at the camera", devicePort, 100, wire::kConnectSession, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HalfOpenFlood flood;
        ASSERT_TRUE(flood.start("127.0.0.2", c.port, c.perSecond, c.purpose));
        // More than the master's 4000 peers before the client asks.
        const auto floodUntil = Clock::now() + std::chrono::milliseconds(scaledMs(4 * 1000 * c.floodFirst / c.perSecond));
        while (flood.sent() < c.floodFirst && Clock::now() < floodUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(flood.sent(), c.floodFirst) << "the flood did not get going";
        if (c.purpose == wire::kConnectMaster) {
            double lookup = lookupSeconds(master.port(), o.uid);
            EXPECT_GE(lookup, 0);
            EXPECT_LT(lookup, bound);
            std::printf("[ info ] %s: lookup from another address answered in %.0f ms\n", c.what, lookup * 1000);
        }
        // A fresh client process's view: a new master connection too.
        PlatformClient again(master.endpoint());
        auto t0 = Clock::now();
        Streamed r = connectAndStream(o);
        EXPECT_TRUE(r.frame) << r.error;
        EXPECT_EQ(r.mode, 0);  // direct, not pushed onto the relay
        EXPECT_LT(secondsSince(t0), bound);
        flood.stop();
    }

    // 4000 connections that complete the handshake and then say nothing,
    // from an address the half-open floods did not use.
    RawHost idle(4000, "127.0.0.4");
    for (int i = 0; i < 4000; ++i) idle.connect(master.port(), wire::kConnectMaster);
    size_t most = 0;
    auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
        idle.pump(20);
        most = std::max(most, idle.connected());
    }
    std::atomic<bool> stop{false};
    std::thread keepUp([&] {
        while (!stop) {
            idle.pump(20);
            size_t n = idle.connected();
            if (n > most) most = n;
        }
    });
    double lookup = lookupSeconds(master.port(), o.uid);
    auto t0 = Clock::now();
    Streamed r;
    {
        PlatformClient again(master.endpoint());
        r = connectAndStream(o);
    }
    double took = secondsSince(t0);
    stop = true;
    keepUp.join();
    EXPECT_TRUE(r.frame) << r.error;
    EXPECT_EQ(r.mode, 0);
    EXPECT_LT(took, bound);
    EXPECT_GE(lookup, 0);
    EXPECT_LT(lookup, bound);
    std::printf("[ info ] 4000 idle connections: lookup from another address answered in %.0f ms\n", lookup * 1000);
    EXPECT_LE(most, 16u);  // the master's bound for one address
    EXPECT_GE(most, 1u);   // the flood was served as far as its bound
}

// Master connections from one address, up to `peers` at once, each sending
// one lookup for a UID nobody holds as soon as it is up. Connects go out a
// few dozen at a time, and one that is not taken within a moment is given
// up and sent again, so the flood gets in as fast as the master lets it;
// every connection the master lets go is opened again at once.
class LookupFlood {
public:
    ~LookupFlood() { stop(); }
    bool start(uint16_t masterPort, const char* from, size_t peers) {
        host_ = std::make_unique<RawHost>(peers, from);
        if (host_->get() == nullptr) return false;
        port_ = masterPort;
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        host_.reset();
    }
    int answered() const { return answered_.load(); }
    int idleClosed() const { return idleClosed_.load(); }
    int mostConnected() const { return most_.load(); }

private:
    enum State { Free, Connecting, Up };
    struct Slot {
        State state = Free;
        Clock::time_point since;
    };
    void run() {
        constexpr int kInFlight = 32;
        ENetHost* h = host_->get();
        std::vector<Slot> slots(h->peerCount);
        auto slotOf = [&](ENetPeer* p) -> Slot& { return slots[static_cast<size_t>(p - h->peers)]; };
        int connected = 0, connecting = 0;
        uint32_t req = 0;
        while (running_) {
            auto now = Clock::now();
            for (size_t i = 0; i < h->peerCount; ++i) {
                Slot& sl = slots[i];
                if (sl.state == Connecting && now - sl.since > std::chrono::milliseconds(200)) {
                    enet_peer_reset(&h->peers[i]);
                    sl.state = Free;
                    --connecting;
                }
            }
            while (connecting < kInFlight && connected + connecting < static_cast<int>(h->peerCount)) {
                ENetPeer* p = host_->connect(port_, wire::kConnectMaster);
                if (p == nullptr) break;
                slotOf(p) = Slot{Connecting, now};
                ++connecting;
            }
            ENetEvent ev;
            for (int n = enet_host_service(h, &ev, 2); n > 0; n = enet_host_check_events(h, &ev)) {
                Slot& sl = slotOf(ev.peer);
                switch (ev.type) {
                case ENET_EVENT_TYPE_CONNECT: {
                    if (sl.state == Connecting) --connecting;
                    sl.state = Up;
                    most_ = std::max(most_.load(), ++connected);
                    ++req;
                    host_->sendLookup(ev.peer, "NOBODY" + std::to_string(req % 100000), req);
                    break;
                }
                case ENET_EVENT_TYPE_RECEIVE:
                    ++answered_;
                    enet_packet_destroy(ev.packet);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT:
                    if (sl.state == Up) --connected;
                    if (sl.state == Connecting) --connecting;
                    sl.state = Free;
                    if (ev.data == wire::kDiscIdle) ++idleClosed_;
                    break;
                default:
                    break;
                }
            }
        }
    }
    std::unique_ptr<RawHost> host_;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<int> answered_{0}, idleClosed_{0}, most_{0};
    std::thread thread_;
};

// More connections from one address than the master's peer table holds,
// each sending a lookup: a lookup
// proves nothing, so they count against the address until they hold
// something, and the master lets each go a few seconds after its lookup.
// Unbounded, they fill the master's peer table within seconds: lookups
// from everywhere fail, and a camera that restarts cannot log in again.
TEST_F(LimitsTest, LookupFloodFromOneAddressLeavesOthersServed) {
    ASSERT_TRUE(master.start());
    CamsimOptions o;
    o.uid = "FLOODCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    LookupFlood flood;
    ASSERT_TRUE(flood.start(master.port(), "127.0.0.2", 4095));
    // Until the master let go of the flood's first connections and the
    // flood refilled them: it has held what it may and keeps at it.
    const auto until = Clock::now() + std::chrono::milliseconds(scaledMs(30000));
    while (flood.idleClosed() < 256 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(flood.idleClosed(), 256) << flood.answered() << " lookups answered";
    const double bound = authTimeoutMs() / 1000.0 + 3;
    double lookup = lookupSeconds(master.port(), o.uid);
    EXPECT_GE(lookup, 0);
    EXPECT_LT(lookup, bound);
    std::printf("[ info ] lookup flood: lookup from another address answered in %.0f ms\n", lookup * 1000);

    // The camera restarts meanwhile: it logs in again and is reached.
    cam.kill();
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    {
        PlatformClient client(master.endpoint());
        Streamed r = connectAndStream(o);
        EXPECT_TRUE(r.frame) << r.error;
        EXPECT_EQ(r.mode, 0);
    }
    flood.stop();
    EXPECT_LE(flood.mostConnected(), 256);  // the master's bound for one address
    std::printf("[ info ] lookup flood: %d lookups answered, %d connections let go as idle, at most %d at once\n",
                flood.answered(), flood.idleClosed(), flood.mostConnected());
}

// The master lets go of a connection that only looked up, a while after its
// lookup, and never of a registered camera's: lookups on fresh connections
// find the camera all along, past several idle times.
TEST_F(LimitsTest, IdleLookupConnectionsAreClosedAndRegisteredCamerasStay) {
    const int idleMs = scaledMs(300);
    master.options = {"--idle-close-ms", std::to_string(idleMs)};
    ASSERT_TRUE(master.start());
    CamsimOptions o;
    o.uid = "STAYCAM";
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    RawHost h(1);
    ENetPeer* p = h.connect(master.port(), wire::kConnectMaster);
    auto t0 = Clock::now();
    bool sent = false, answered = false;
    uint32_t why = 0xFFFFFFFF;
    double closedAfter = -1;
    ENetEvent ev;
    while (closedAfter < 0 && secondsSince(t0) < 10 * idleMs / 1000.0 + 5) {
        if (!sent && p->state == ENET_PEER_STATE_CONNECTED) {
            h.sendLookup(p, o.uid, 1);
            sent = true;
            t0 = Clock::now();
        }
        if (enet_host_service(h.get(), &ev, 5) <= 0) continue;
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            answered = true;
            enet_packet_destroy(ev.packet);
        } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
            why = ev.data;
            closedAfter = secondsSince(t0);
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(why, wire::kDiscIdle);
    EXPECT_GE(closedAfter, idleMs / 1000.0);
    // The camera's connection asked nothing all that time, and stays: let
    // go, it would be missing until it logged in again (a tick or more).
    int lookups = 0, missed = 0;
    for (auto end = Clock::now() + std::chrono::milliseconds(4 * idleMs); Clock::now() < end; ++lookups)
        missed += lookupSeconds(master.port(), o.uid) < 0;
    EXPECT_EQ(missed, 0) << "of " << lookups;
    std::printf("[ info ] a lookup-only connection was let go %.0f ms after its lookup (idle time %d ms)\n",
                closedAfter * 1000, idleMs);
}

// Counts the password-dependent answers guessers got, from the lines they print.
struct Guessers {
    std::vector<std::unique_ptr<Process>> procs;
    std::vector<long long> early;  // the first answers, read while waiting for them
    bool start(const std::string& masterEp, const std::string& uid, const std::string& from, int sessions,
               int seconds) {
        setenv("NIMB_TEST_CLIENT_ADDRESS", from.c_str(), 1);
        auto p = std::make_unique<Process>();
        bool ok = p->start({programDir() + "/nimb_test_guesser", "--master", masterEp, "--uid", uid, "--sessions",
                            std::to_string(sessions), "--seconds", std::to_string(seconds)});
        unsetenv("NIMB_TEST_CLIENT_ADDRESS");
        ok = ok && !p->waitForLine("started", scaledMs(10000)).empty();
        procs.push_back(std::move(p));
        return ok;
    }
    // Until every guesser had its first answer: from then on the camera
    // knows each address as a guesser's. False when one ended without.
    bool waitFirstAnswers(int timeoutMs) {
        for (auto& p : procs) {
            std::string line = p->waitForLine("", timeoutMs);
            while (!line.empty() && line.rfind("reply ", 0) != 0 && line != "done")
                line = p->waitForLine("", timeoutMs);
            if (line.rfind("reply ", 0) != 0) return false;
            early.push_back(std::atoll(line.c_str() + 6));
        }
        return true;
    }
    // Every reply time of every guesser, once all ended.
    std::vector<long long> replies(int timeoutMs) {
        std::vector<long long> all = early;
        for (auto& p : procs) {
            for (;;) {
                std::string line = p->waitForLine("", timeoutMs);
                if (line.empty() || line == "done") break;
                if (line.rfind("reply ", 0) == 0) all.push_back(std::atoll(line.c_str() + 6));
            }
        }
        std::sort(all.begin(), all.end());
        return all;
    }
};

long long monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Sixteen sessions from one address, or a few from each of six: at most 2
// answers a second that let them test a guess (after each address's first,
// which it gets before it is known as a guesser), while a client on a clean
// address gets in at once.
TEST_F(LimitsTest, GuessingIsBoundedPerCamera) {
    ASSERT_TRUE(master.start());
    struct Case {
        const char* uid;
        int addresses;
        int sessionsEach;
    };
    const Case cases[] = {{"GUESSONE", 1, 16}, {"GUESSSIX", 6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        CamsimOptions o;
        o.uid = c.uid;
        CamsimProcess cam;
        ASSERT_TRUE(cam.start(master.endpoint(), o));
        const int seconds = 8;
        Guessers g;
        long long t0 = monotonicMs();
        for (int a = 0; a < c.addresses; ++a)
            ASSERT_TRUE(g.start(master.endpoint(), o.uid, "127.0.0." + std::to_string(2 + a), c.sessionsEach, seconds));
        // Once the guessers are known as such, the legitimate client comes.
        ASSERT_TRUE(g.waitFirstAnswers(scaledMs(10000)));
        {
            PlatformClient client(master.endpoint());
            auto start = Clock::now();
            Streamed r = connectAndStream(o);
            double took = secondsSince(start);
            EXPECT_TRUE(r.frame) << r.error;
            EXPECT_LT(took, authTimeoutMs() / 1000.0 + 2);
            std::printf("[ info ] %s: the client on a clean address connected and streamed in %.0f ms\n", c.uid, took * 1000);
        }
        auto replies = g.replies(seconds * 1000 + 20000);
        long long t1 = monotonicMs();
        ASSERT_FALSE(replies.empty());
        double span = (t1 - t0) / 1000.0;
        // Each address's first answer comes before it is known as a guesser.
        double rate = (static_cast<double>(replies.size()) - c.addresses) / span;
        EXPECT_LE(rate, 2.0) << replies.size() << " answers in " << span << " s";
        // And in no second more than the budget (plus one at its edge).
        size_t most = 0;
        for (size_t i = 0, j = 0; i < replies.size(); ++i) {
            while (replies[i] - replies[j] >= 1000) ++j;
            most = std::max(most, i - j + 1);
        }
        EXPECT_LE(most, static_cast<size_t>(c.addresses) + 3);
        std::printf("[ info ] %s: %zu answers to guesses in %.1f s (%.2f/s past each address's first), at most %zu in a second\n",
                    c.uid, replies.size(), span, rate, most);
    }
}

// A pipelined claimer of UIDs: `connections` master connections from one
// address, each logging in with fresh UIDs one after another, every
// connection with its own key. Records when each login was acknowledged.
class Binder {
public:
    Binder(uint16_t port, size_t connections, const char* from = "127.0.0.2") : host_(connections, from) {
        for (size_t i = 0; i < connections; ++i) {
            Conn c;
            c.peer = host_.connect(port, wire::kConnectMaster);
            crypto_sign_keypair(c.pk, c.sk);
            conns_.push_back(c);
        }
    }
    // Runs until `total` logins were answered in all (or the time is up).
    // Each connection logs in with prefix + a running number.
    void run(size_t total, const std::string& prefix, int timeoutMs, const std::function<void(size_t)>& progress = {}) {
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (answered_ < total && Clock::now() < until) {
            for (auto& c : conns_) {
                if (!c.busy && c.peer->state == ENET_PEER_STATE_CONNECTED && issued_ < total) {
                    c.uid = prefix + std::to_string(issued_++);
                    wire::MasterMessage m;
                    m.type = wire::M_LOGIN;
                    m.uid = c.uid;
                    std::memcpy(m.key, c.pk, 32);
                    host_.send(c.peer, wire::kChanControl, wire::encodeMasterMessage(m));
                    c.busy = true;
                }
            }
            host_.pump(5, [&](ENetPeer* peer, const uint8_t* d, size_t n) { onAnswer(peer, d, n, progress); });
        }
    }
    struct Ack {
        std::string uid;
        std::vector<uint8_t> key;
        Clock::time_point at;
    };
    const std::vector<Ack>& acks() const { return acks_; }
    const std::map<uint8_t, size_t>& refusals() const { return refusals_; }
    size_t answered() const { return answered_; }
    // Logs in again with an acknowledged UID on connection 0.
    void retry(const std::string& uid) {
        auto& c = conns_[0];
        auto connectBy = Clock::now() + std::chrono::seconds(5);
        while (c.peer->state != ENET_PEER_STATE_CONNECTED && Clock::now() < connectBy) host_.pump(5);
        c.uid = uid;
        wire::MasterMessage m;
        m.type = wire::M_LOGIN;
        m.uid = uid;
        std::memcpy(m.key, c.pk, 32);
        host_.send(c.peer, wire::kChanControl, wire::encodeMasterMessage(m));
        c.busy = true;
        size_t before = answered_;
        auto until = Clock::now() + std::chrono::seconds(5);
        while (answered_ == before && Clock::now() < until)
            host_.pump(5, [&](ENetPeer* peer, const uint8_t* d, size_t n) { onAnswer(peer, d, n, {}); });
    }

private:
    struct Conn {
        ENetPeer* peer = nullptr;
        uint8_t pk[32], sk[64];
        std::string uid;
        bool busy = false;
    };
    void onAnswer(ENetPeer* peer, const uint8_t* d, size_t n, const std::function<void(size_t)>& progress) {
        wire::MasterMessage m;
        if (!wire::parseMasterMessage(d, n, m)) return;
        for (auto& c : conns_) {
            if (c.peer != peer) continue;
            if (m.type == wire::M_LOGIN_CHALLENGE) {
                auto msg = wire::loginSignedBytes(m.challenge, c.uid, 0, c.pk);
                wire::MasterMessage proof;
                proof.type = wire::M_LOGIN_PROOF;
                crypto_sign_detached(proof.signature, nullptr, msg.data(), msg.size(), c.sk);
                host_.send(peer, wire::kChanControl, wire::encodeMasterMessage(proof));
            } else if (m.type == wire::M_LOGIN_OK || m.type == wire::M_LOGIN_REFUSED) {
                if (m.type == wire::M_LOGIN_OK)
                    acks_.push_back(Ack{c.uid, std::vector<uint8_t>(c.pk, c.pk + 32), Clock::now()});
                else
                    ++refusals_[m.status];
                c.busy = false;
                ++answered_;
                if (progress) progress(answered_);
            }
        }
    }
    RawHost host_;
    std::vector<Conn> conns_;
    std::vector<Ack> acks_;
    std::map<uint8_t, size_t> refusals_;
    size_t issued_ = 0, answered_ = 0;
};

std::map<std::string, std::string> registryLines(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string uid, hex;
    while (in >> uid >> hex) out[uid] = hex;
    return out;
}

std::string hexOf(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(d[x >> 4]);
        s.push_back(d[x & 15]);
    }
    return s;
}

// 10,000 new bindings: the last thousand take no more than twice as long as
// the first (the registry is appended to, not rewritten), a real camera
// logs in meanwhile, and every acknowledged binding survives the master
// being killed.
TEST_F(LimitsTest, ManyBindingsStayCheapAndDurable) {
    master.options = {"--bind-rate", "1000000,1000000"};
    ASSERT_TRUE(master.start());
    Binder binder(master.port(), 64);
    const size_t total = 10000;
    CamsimProcess cam;
    bool camReady = false;
    std::thread camStart;
    binder.run(total, "SQUAT", 200000, [&](size_t answered) {
        if (answered == total / 2)
            camStart = std::thread([&] {
                CamsimOptions o;
                o.uid = "BINDCAM";
                camReady = cam.start(master.endpoint(), o);
            });
    });
    if (camStart.joinable()) camStart.join();
    EXPECT_TRUE(camReady);
    const auto& acks = binder.acks();
    ASSERT_EQ(acks.size(), total) << binder.answered() << " answered";
    auto span = [&](size_t from, size_t to) {
        return std::chrono::duration<double>(acks[to - 1].at - acks[from].at).count();
    };
    // The first thousand include the connections coming up; the second is
    // the start proper.
    double first = span(1000, 2000), last = span(total - 1000, total);
    EXPECT_LE(last, 2 * first + 0.05) << "first thousand " << first << " s, last " << last << " s";
    std::printf("[ info ] 10000 bindings: first 1000 in %.3f s, last 1000 in %.3f s\n", first, last);

    // Killed, not stopped: whatever was acknowledged must be on disk.
    master.process().stop(SIGKILL);
    auto lines = registryLines(master.registryPath());
    size_t missing = 0;
    for (const auto& a : acks) missing += lines.count(a.uid) == 0 || lines[a.uid] != hexOf(a.key);
    EXPECT_EQ(missing, 0u);
    ASSERT_TRUE(master.start());
    // Another key for a bound UID is refused after the restart.
    Binder other(master.port(), 1, "127.0.0.3");
    other.retry(acks.front().uid);
    EXPECT_EQ(other.refusals().count(wire::kLoginKeyMismatch), 1u);
}

// At the shipped rate, a connection binds 10 new UIDs a minute and an
// address 60; logins with UIDs already bound to the key are not counted,
// and another address still binds.
TEST_F(LimitsTest, NewBindingsAreRationedPerConnectionAndAddress) {
    ASSERT_TRUE(master.start());
    // The budgets refill evenly over the minute: what the test's own time
    // gives back is allowed for.
    const auto t0 = Clock::now();
    auto refilled = [&](double perMinute) { return static_cast<size_t>(secondsSince(t0) * perMinute / 60.0); };
    {
        Binder one(master.port(), 1);
        one.run(11, "ONECONN", 20000);
        EXPECT_GE(one.acks().size(), 10u);
        EXPECT_LE(one.acks().size(), 10u + refilled(10));
        EXPECT_EQ(one.acks().size() + one.refusals().count(wire::kLoginTooManyBinds), 11u);
        size_t before = one.acks().size();
        one.retry(one.acks().front().uid);  // already bound to this key: not new
        EXPECT_EQ(one.acks().size(), before + 1);
    }
    Binder many(master.port(), 6);
    many.run(60, "MANYCONN", 20000);  // about 50 of them still fit the address's 60
    size_t refused = many.refusals().count(wire::kLoginTooManyBinds) ? many.refusals().at(wire::kLoginTooManyBinds) : 0;
    EXPECT_GE(many.acks().size(), 40u);  // a connection that ran ahead may have met its own bound first
    EXPECT_LE(many.acks().size(), 50u + refilled(60));
    EXPECT_EQ(many.acks().size() + refused, 60u);
    Binder elsewhere(master.port(), 1, "127.0.0.3");
    elsewhere.run(1, "ELSEWHERE", 20000);
    EXPECT_EQ(elsewhere.acks().size(), 1u);
}

}  // namespace
