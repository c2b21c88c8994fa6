// Whatever arrives from outside must change nothing: random datagrams at
// the master, the device and its LAN port, and well-formed ENet peers that
// speak nonsense or replay a handshake.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "nimb_apis.h"
#include "nimb_wire.h"
#include "platform_fixture.h"
#include "ravio.h"

using namespace quillon::test;

namespace {

// Sends count datagrams of random length (0 to 1499 bytes) and random content from a fresh unbound
// UDP socket to that loopback port; send results are not checked, since only how the receiver
// copes matters.
void sprayUdp(uint16_t port, std::mt19937& rng, int count) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> d(rng() % 1500);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        // Some look like the start of our own records.
        if (!d.empty() && i % 3 == 0) d[0] = static_cast<uint8_t>(i % 12);
        // Every fifth datagram longer than eight bytes starts with this eight-byte tag instead of
        // random bytes; when i is a multiple of 15 it also overwrites the first byte set just
        // above.
        if (d.size() > 8 && i % 5 == 0) std::memcpy(d.data(), "NIMBLANQ", 8);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

// Services the host, dropping whatever arrives.
int pump(ENetHost* h, ENetEvent& ev, uint32_t ms) {
    // Waits up to ms for one event; a received packet is freed here because no caller reads its
    // contents, while connect and other events stay in ev for the caller to inspect.
    int n = enet_host_service(h, &ev, ms);
    if (n > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    return n;
}

// An ENet peer that connects with the given purpose and sends random
// packets on every channel, then a replayed-looking hello.
void nonsensePeer(uint16_t port, uint32_t purpose, std::mt19937& rng) {
    ENetHost* h = enet_host_create(nullptr, 1, nimb::wire::kChanCount, 0, 0);
    ASSERT_NE(h, nullptr);
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    // The purpose value travels as the ENet connect data, so the receiver sees each kind of
    // connection it distinguishes.
    ENetPeer* p = enet_host_connect(h, &a, nimb::wire::kChanCount, purpose);
    ENetEvent ev;
    bool connected = false;
    // Up to 100 waits of 20 ms, about two seconds, for the connect event; if it never comes
    // nothing is sent and the host is simply destroyed.
    for (int i = 0; i < 100 && !connected; ++i)
        if (pump(h, ev, 20) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
    if (connected) {
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> d(1 + rng() % 1200);
            for (auto& b : d) b = static_cast<uint8_t>(rng());
            d[0] = static_cast<uint8_t>(i % 20);  // every record type, and beyond
            // Odd i goes reliable and even i unreliable, so both delivery paths receive garbage.
            ENetPacket* pk = enet_packet_create(d.data(), d.size(), i % 2 ? ENET_PACKET_FLAG_RELIABLE : 0);
            // The channel cycles through all kChanCount channels; a packet that enet_peer_send
            // refuses is still ours and is freed here.
            if (enet_peer_send(p, static_cast<uint8_t>(i % nimb::wire::kChanCount), pk) != 0) enet_packet_destroy(pk);
            // Servicing every 50 packets flushes what is queued instead of letting all 300 pile up
            // before the first flush.
            if (i % 50 == 0) pump(h, ev, 1);
        }
        uint8_t key[32] = {}, nonce[32] = {};
        // The hello comes from the wire encoder, so it is well-formed even though its key and
        // nonce belong to no exchange.
        auto hello = nimb::wire::encodeHello(nimb::wire::P_HELLO, key, nonce);
        ENetPacket* hp = enet_packet_create(hello.data(), hello.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(p, nimb::wire::kChanReliable, hp) != 0) enet_packet_destroy(hp);
        for (int i = 0; i < 20; ++i) pump(h, ev, 10);
        // Resets the peer at once instead of waiting for a graceful disconnect, so the other side
        // must cope with the peer simply vanishing.
        enet_peer_disconnect_now(p, 0);
    }
    enet_host_destroy(h);
}

TEST(Robustness, GarbageChangesNothing) {
    useFastTimings();
    ASSERT_EQ(enet_initialize(), 0);
    MasterProcess master;
    ASSERT_TRUE(master.start());
    CamsimOptions o;
    o.uid = "STURDYCAM";
    HeldUdpPort lan;
    o.lanPort = lan.port();
    ASSERT_NE(o.lanPort, 0);
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint());
    OpenChannel ch = openChannel(o.uid, o.account, o.password);
    ASSERT_GE(ch.av, 0) << ch.error;
    uint8_t info[64];
    ASSERT_EQ(NIMB_Session_Check(ch.sid, info), 0);
    // The device's session port is read little-endian from bytes 8 and 9 of the session check
    // info.
    uint16_t devicePort = static_cast<uint16_t>(info[8] | info[9] << 8);
    ASSERT_NE(devicePort, 0);

    // A fixed seed sends the same garbage on every run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3; ++round) {
        sprayUdp(master.port(), rng, 300);
        sprayUdp(devicePort, rng, 300);
        sprayUdp(o.lanPort, rng, 300);
        nonsensePeer(master.port(), nimb::wire::kConnectMaster, rng);
        // The device port gets both session and master purposes, so a wrong purpose on a right
        // port is tried too.
        nonsensePeer(devicePort, nimb::wire::kConnectSession, rng);
        nonsensePeer(devicePort, nimb::wire::kConnectMaster, rng);
    }
    // Both processes still running shows that none of the garbage crashed them.
    EXPECT_TRUE(master.process().running());
    EXPECT_TRUE(cam.process().running());

    // The open session still works, commands and frames alike, and a new
    // one still connects.
    const char ping[] = "still";
    ASSERT_EQ(ravSendIOCtrl(ch.av, 0xFF01, ping, 5), 0);
    uint32_t type = 0;
    char buf[8192];
    EXPECT_EQ(ravRecvIOCtrl(ch.av, &type, buf, sizeof buf, 5000), 5);
    ASSERT_EQ(askFrames(ch.av, 1, 3000, 0), 0);
    int32_t rc = RAV_ER_DATA_NOREADY, a, e, il;
    uint32_t no;
    char fi[16];
    // Polls up to 500 times with 5 ms sleeps, about 2.5 seconds, for the single 3000-byte frame
    // just asked for.
    for (int i = 0; i < 500 && rc == RAV_ER_DATA_NOREADY; ++i) {
        rc = ravRecvFrameData2(ch.av, buf, sizeof buf, &a, &e, fi, 16, &il, &no);
        if (rc == RAV_ER_DATA_NOREADY) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rc, 3000);
    EXPECT_EQ(no, 1u);
    OpenChannel second = openChannel(o.uid, o.account, o.password);
    EXPECT_GE(second.av, 0) << second.error;
    closeChannel(second);
    closeChannel(ch);
    // The camera logged only what the client sent.
    for (auto& c : cam.commands()) EXPECT_TRUE(c.type == 0xFF01 || c.type == 0xFF03) << std::hex << c.type;
}

}  // namespace
