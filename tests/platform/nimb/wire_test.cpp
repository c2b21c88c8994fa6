// The wire records and the session crypto on their own: parsers refuse
// what does not fit exactly, sealed packets open only once and only with
// their session's key.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto.h"
#include "nimb_wire.h"
#include "ravio_wire.h"
#include "session.h"

namespace {

using namespace nimb;

TEST(NimbWire, MasterMessagesRoundTripAndRejectEveryTruncation) {
    std::vector<wire::MasterMessage> msgs(5);
    msgs[0].type = wire::M_LOGIN;
    msgs[0].uid = "CAM-01_x";
    msgs[0].flags = 1;
    msgs[1].type = wire::M_LOOKUP_RESULT;
    msgs[1].req = 77;
    msgs[1].ip = 0x0100007F;
    msgs[1].port = 4242;
    msgs[2].type = wire::M_RELAY_OPEN;
    msgs[2].req = 9;
    msgs[2].uid = "Z";
    uint8_t payload[3] = {1, 2, 3};
    msgs[3].type = wire::M_RELAY_DATA;
    msgs[3].relayId = 5;
    msgs[3].payload = payload;
    msgs[3].payloadLen = 3;
    msgs[4].type = wire::M_RELAY_CLOSE;
    msgs[4].relayId = 6;
    msgs[4].reason = 1;
    for (auto& m : msgs) {
        auto b = wire::encodeMasterMessage(m);
        wire::MasterMessage back;
        ASSERT_TRUE(wire::parseMasterMessage(b.data(), b.size(), back)) << int(m.type);
        EXPECT_EQ(back.uid, m.uid);
        EXPECT_EQ(back.req, m.req);
        EXPECT_EQ(back.relayId, m.relayId);
        EXPECT_EQ(back.port, m.port);
        if (m.type == wire::M_RELAY_DATA) continue;  // its payload is the rest: any length parses
        for (size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(wire::parseMasterMessage(b.data(), n, back)) << n;
        b.push_back(0);
        EXPECT_FALSE(wire::parseMasterMessage(b.data(), b.size(), back));
    }
    wire::MasterMessage bad;
    bad.type = wire::M_LOOKUP;
    for (std::string uid : {std::string(), std::string("has space"), std::string("x/y"), std::string(21, 'A')}) {
        bad.uid = uid;
        auto b = wire::encodeMasterMessage(bad);
        wire::MasterMessage back;
        EXPECT_FALSE(wire::parseMasterMessage(b.data(), b.size(), back)) << uid;
    }
}

TEST(NimbWire, LanRecordsAndUidField) {
    wire::LanMessage r;
    r.response = true;
    r.nonce = 99;
    r.uid = std::string(20, 'U');  // the longest that fits the 21-byte result field
    r.port = 5000;
    auto b = wire::encodeLanMessage(r);
    wire::LanMessage back;
    ASSERT_TRUE(wire::parseLanMessage(b.data(), b.size(), back));
    EXPECT_TRUE(back.response);
    EXPECT_EQ(back.uid, r.uid);
    EXPECT_EQ(back.port, 5000);
    b[8] = 9;  // unknown version
    EXPECT_FALSE(wire::parseLanMessage(b.data(), b.size(), back));
}

TEST(SessionCrypto, SealedPacketsOpenOnceAndOnlyWithTheirKeys) {
    ASSERT_TRUE(cryptoInit());
    KeyPair c, d;
    c.generate();
    d.generate();
    SessionKeys ck, dk;
    ASSERT_TRUE(deriveKeys(true, c, d.pk, d.nonce, ck));
    ASSERT_TRUE(deriveKeys(false, d, c.pk, c.nonce, dk));
    EXPECT_EQ(std::memcmp(ck.binding, dk.binding, 32), 0);

    const uint8_t msg[] = {0x24, 1, 2, 3};
    auto pkt = seal(ck.tx, wire::kStreamReliable, 1, msg, sizeof msg);
    wire::SessionPacket p;
    ASSERT_TRUE(wire::parseSessionPacket(pkt.data(), pkt.size(), p));
    std::vector<uint8_t> out;
    ASSERT_TRUE(open(dk.rx, p, out));
    EXPECT_EQ(out, std::vector<uint8_t>(msg, msg + sizeof msg));
    // Sealed straight into a packet buffer: the same packet.
    std::vector<uint8_t> into(pkt.size());
    sealInto(ck.tx, wire::kStreamReliable, 1, msg, sizeof msg, into.data());
    EXPECT_EQ(into, pkt);

    // Any changed byte, header included, fails authentication.
    for (size_t i = 0; i < pkt.size(); ++i) {
        auto bad = pkt;
        bad[i] ^= 0x40;
        wire::SessionPacket bp;
        if (wire::parseSessionPacket(bad.data(), bad.size(), bp)) {
            EXPECT_FALSE(open(dk.rx, bp, out)) << i;
        }
    }
    // A second session (new keys on the device side) cannot open a recording of the first.
    KeyPair d2;
    d2.generate();
    SessionKeys dk2;
    ASSERT_TRUE(deriveKeys(false, d2, c.pk, c.nonce, dk2));
    EXPECT_FALSE(open(dk2.rx, p, out));
    EXPECT_NE(std::memcmp(dk.binding, dk2.binding, 32), 0);

    ReplayWindow w;
    EXPECT_TRUE(w.check(5));
    w.accept(5);
    EXPECT_FALSE(w.check(5));  // replayed
    EXPECT_TRUE(w.check(3));   // late but new
    w.accept(3);
    EXPECT_FALSE(w.check(3));
    w.accept(5 + ReplayWindow::kSize + 10);
    EXPECT_FALSE(w.check(6));  // too old to tell: refused
}

TEST(RavioWire, MediaFragmentsMustMatchTheirFrame) {
    std::vector<uint8_t> data(ravio::wire::kFragmentData, 7);
    ravio::wire::Message m;
    m.type = ravio::wire::R_MEDIA;
    m.channel = 3;
    m.kind = ravio::wire::kVideo;
    m.frameNo = 1;
    m.total = 2500;
    m.fragCount = ravio::wire::fragmentsFor(2500);
    ASSERT_EQ(m.fragCount, 3);
    m.fragIndex = 0;
    m.data = data.data();
    m.dataLen = data.size();
    auto b = ravio::wire::encode(m);
    ravio::wire::Message back;
    ASSERT_TRUE(ravio::wire::parse(b.data(), b.size(), back));
    EXPECT_EQ(back.dataLen, data.size());
    // A sender that gathers header and data puts the same bytes on the wire.
    std::vector<uint8_t> gathered(ravio::wire::kMediaHeaderLen);
    ravio::wire::encodeMediaHeader(m, gathered.data());
    gathered.insert(gathered.end(), data.begin(), data.end());
    EXPECT_EQ(gathered, b);
    struct Bad {
        const char* what;
        void (*change)(ravio::wire::Message&);
    };
    for (Bad bad : {Bad{"last fragment too long", [](ravio::wire::Message& x) { x.fragIndex = 2; }},
                    Bad{"index out of range", [](ravio::wire::Message& x) { x.fragIndex = 3; }},
                    Bad{"count disagrees", [](ravio::wire::Message& x) { x.fragCount = 4; }},
                    Bad{"frame too big", [](ravio::wire::Message& x) { x.total = ravio::wire::kMaxVideoFrame + 1; }},
                    Bad{"channel out of range", [](ravio::wire::Message& x) { x.channel = 32; }},
                    Bad{"frame number 0", [](ravio::wire::Message& x) { x.frameNo = 0; }}}) {
        auto x = m;
        bad.change(x);
        auto bx = ravio::wire::encode(x);
        EXPECT_FALSE(ravio::wire::parse(bx.data(), bx.size(), back)) << bad.what;
    }
    ravio::wire::Message io;
    io.type = ravio::wire::R_IOCTRL;
    io.ioType = 0x32A;
    io.data = data.data();
    io.dataLen = 8;
    auto bi = ravio::wire::encode(io);
    ASSERT_TRUE(ravio::wire::parse(bi.data(), bi.size(), back));
    bi.pop_back();  // declared length no longer matches
    EXPECT_FALSE(ravio::wire::parse(bi.data(), bi.size(), back));
}

// Session silences are measured on a wrapping millisecond clock that other
// threads stamp while a tick runs: a stamp a moment after the tick read the
// clock is no silence at all (an unsigned difference made it 49 days, and
// healthy sessions timed out under load).
TEST(SessionClock, StampLaterThanNowIsNoSilenceAndTheWrapCountsForward) {
    struct Case {
        uint32_t now, then, elapsed;
    } cases[] = {{1000, 997, 3}, {997, 1000, 0}, {5, 0xFFFFFFFEu, 7}, {0xFFFFFFFEu, 5, 0}, {42, 42, 0}};
    for (const auto& c : cases) EXPECT_EQ(nimb::elapsedMs(c.now, c.then), c.elapsed) << c.now << " " << c.then;
}

}  // namespace
