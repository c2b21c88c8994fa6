// The wire records and the session crypto on their own: parsers refuse
// what does not fit exactly, sealed packets open only once and only with
// their session's key, under either cipher.
#include <gtest/gtest.h>
#include <sodium.h>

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

// The ciphers this machine can run: XChaCha20-Poly1305 everywhere,
// AES-256-GCM where the CPU has it.
std::vector<Cipher> ciphersHere() {
    std::vector<Cipher> c{Cipher::XChaCha20Poly1305};
    if (crypto_aead_aes256gcm_is_available() != 0) c.push_back(Cipher::Aes256Gcm);
    return c;
}

uint8_t offerOf(Cipher c) {
    return c == Cipher::Aes256Gcm ? wire::kOfferXChaCha20Poly1305 | wire::kOfferAes256Gcm
                                  : wire::kOfferXChaCha20Poly1305;
}

TEST(SessionCrypto, SealedPacketsOpenOnceAndOnlyWithTheirKeys) {
    ASSERT_TRUE(cryptoInit());
    for (Cipher cipher : ciphersHere()) {
        SCOPED_TRACE(cipher == Cipher::Aes256Gcm ? "AES-256-GCM" : "XChaCha20-Poly1305");
        const CipherOffers offers{true, offerOf(cipher), offerOf(cipher)};
        KeyPair c, d;
        c.generate();
        d.generate();
        SessionKeys ck, dk;
        ASSERT_TRUE(deriveKeys(true, c, d.pk, d.nonce, offers, ck));
        ASSERT_TRUE(deriveKeys(false, d, c.pk, c.nonce, offers, dk));
        EXPECT_EQ(std::memcmp(ck.binding, dk.binding, 32), 0);
        ASSERT_EQ(ck.cipher, cipher);
        ASSERT_EQ(dk.cipher, cipher);
        AeadKey tx(ck.cipher, ck.tx), rx(dk.cipher, dk.rx);

        const uint8_t msg[] = {0x24, 1, 2, 3};
        const uint64_t seq = 0x0102030405060708ull;
        auto pkt = seal(tx, wire::kStreamUnreliable, seq, msg, sizeof msg);
        // The layout: the 10-byte header as associated data, the nonce the
        // stream byte and the sequence number (little-endian), zero padded.
        uint8_t nonce[24] = {wire::kStreamUnreliable, 8, 7, 6, 5, 4, 3, 2, 1};
        std::vector<uint8_t> expect(pkt.begin(), pkt.begin() + wire::kSealedHeaderLen);
        expect.resize(wire::kSealedHeaderLen + sizeof msg + wire::kTagLen);
        unsigned long long clen = 0;
        if (cipher == Cipher::Aes256Gcm)
            crypto_aead_aes256gcm_encrypt(expect.data() + wire::kSealedHeaderLen, &clen, msg, sizeof msg,
                                          expect.data(), wire::kSealedHeaderLen, nullptr, nonce, ck.tx);
        else
            crypto_aead_xchacha20poly1305_ietf_encrypt(expect.data() + wire::kSealedHeaderLen, &clen, msg,
                                                       sizeof msg, expect.data(), wire::kSealedHeaderLen, nullptr,
                                                       nonce, ck.tx);
        EXPECT_EQ(pkt, expect);
        EXPECT_EQ(pkt[0], wire::P_SEALED);
        EXPECT_EQ(pkt[2], 8);  // the sequence number's low byte first

        wire::SessionPacket p;
        ASSERT_TRUE(wire::parseSessionPacket(pkt.data(), pkt.size(), p));
        std::vector<uint8_t> out;
        ASSERT_TRUE(open(rx, p, out));
        EXPECT_EQ(out, std::vector<uint8_t>(msg, msg + sizeof msg));
        // Sealed straight into a packet buffer: the same packet.
        std::vector<uint8_t> into(pkt.size());
        sealInto(tx, wire::kStreamUnreliable, seq, msg, sizeof msg, into.data());
        EXPECT_EQ(into, pkt);
        // The same key under the other cipher does not open it.
        if (crypto_aead_aes256gcm_is_available() != 0) {
            AeadKey other(cipher == Cipher::Aes256Gcm ? Cipher::XChaCha20Poly1305 : Cipher::Aes256Gcm, dk.rx);
            EXPECT_FALSE(open(other, p, out));
        }

        // Any changed byte, header included, fails authentication.
        for (size_t i = 0; i < pkt.size(); ++i) {
            auto bad = pkt;
            bad[i] ^= 0x40;
            wire::SessionPacket bp;
            if (wire::parseSessionPacket(bad.data(), bad.size(), bp)) {
                EXPECT_FALSE(open(rx, bp, out)) << i;
            }
        }
        // A second session (new keys on the device side) cannot open a recording of the first.
        KeyPair d2;
        d2.generate();
        SessionKeys dk2;
        ASSERT_TRUE(deriveKeys(false, d2, c.pk, c.nonce, offers, dk2));
        EXPECT_FALSE(open(AeadKey(dk2.cipher, dk2.rx), p, out));
        EXPECT_NE(std::memcmp(dk.binding, dk2.binding, 32), 0);
    }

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

TEST(SessionCrypto, CipherChoiceComesFromBothOffersAndTheTranscriptCoversThem) {
    ASSERT_TRUE(cryptoInit());
    constexpr uint8_t X = wire::kOfferXChaCha20Poly1305, A = wire::kOfferAes256Gcm;
    struct Case {
        uint8_t client, device;
        bool agree;
        Cipher cipher;
    };
    const Case cases[] = {
        {X | A, X | A, true, Cipher::Aes256Gcm},
        {X, X | A, true, Cipher::XChaCha20Poly1305},  // a client without AES
        {X | A, X, true, Cipher::XChaCha20Poly1305},  // a camera without AES
        {X | 0x80, X | 0x40, true, Cipher::XChaCha20Poly1305},  // bits of later ciphers are ignored
        {A, X, false, {}},
        {0, X | A, false, {}},
    };
    for (const Case& c : cases) {
        Cipher got{};
        ASSERT_EQ(chooseCipher(c.client, c.device, got), c.agree) << int(c.client) << " " << int(c.device);
        if (c.agree) {
            EXPECT_EQ(got, c.cipher) << int(c.client) << " " << int(c.device);
        }
    }

    // The two ends agree on the transcript only when they saw the same
    // offers: one altered on the way (the device saw another than the
    // client sent, or the client another than the device sent), or
    // removed, gives the client another transcript than the one the
    // device signed.
    KeyPair cl, dv;
    cl.generate();
    dv.generate();
    auto transcript = [&](bool client, const CipherOffers& o) {
        SessionKeys k;
        EXPECT_TRUE(client ? deriveKeys(true, cl, dv.pk, dv.nonce, o, k) : deriveKeys(false, dv, cl.pk, cl.nonce, o, k));
        return std::vector<uint8_t>(k.transcript, k.transcript + 32);
    };
    const CipherOffers honest{true, X | A, X | A};
    EXPECT_EQ(transcript(true, honest), transcript(false, honest));
    for (const CipherOffers& seen : {CipherOffers{true, X, X | A}, CipherOffers{true, X | A, X}, CipherOffers{}})
        EXPECT_NE(transcript(true, honest), transcript(false, seen)) << int(seen.client) << " " << int(seen.device);

    // On the wire: the offer is a last optional byte of both hellos.
    const uint8_t offer = X | A;
    auto hello = wire::encodeHello(wire::P_HELLO, cl.pk, cl.nonce, &offer);
    wire::SessionPacket p;
    ASSERT_TRUE(wire::parseSessionPacket(hello.data(), hello.size(), p));
    EXPECT_TRUE(p.hasOffer);
    EXPECT_EQ(p.offer, offer);
    hello.pop_back();  // a hello of the first kind
    ASSERT_TRUE(wire::parseSessionPacket(hello.data(), hello.size(), p));
    EXPECT_FALSE(p.hasOffer);
    hello.push_back(offer);
    hello.push_back(0);
    EXPECT_FALSE(wire::parseSessionPacket(hello.data(), hello.size(), p));
    uint8_t sig[wire::kSignatureLen] = {};
    auto ack = wire::encodeHelloAck(dv.pk, dv.nonce, cl.nonce, dv.pk, sig, &offer);
    ASSERT_TRUE(wire::parseSessionPacket(ack.data(), ack.size(), p));
    EXPECT_TRUE(p.hasOffer);
    EXPECT_EQ(p.offer, offer);
    ack.push_back(0);
    EXPECT_FALSE(wire::parseSessionPacket(ack.data(), ack.size(), p));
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
