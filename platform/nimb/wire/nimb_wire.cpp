/*
 * Parses and encodes the platform's wire records: master-server messages, the outer session
 * packets of the handshake and sealed traffic, and LAN search datagrams. Each parser first resets
 * its output record. It then reads fields in order through a bounds-checked Reader, which yields
 * zeros once a read fails. It accepts the record only when every byte was used and no read failed;
 * a sealed packet is the exception, since it takes the rest as ciphertext. Encoders write the same
 * field order with a little-endian Writer.
 */
#include "nimb_wire.h"

#include <cstring>

#include "bytes.h"

namespace nimb::wire {

// A UID is 1 to kMaxUidLen (20) characters of ASCII letters, digits, '-' and '_'; for example
// "cam-01" passes, while "" and "cam 01" fail.
bool validUid(const std::string& uid) {
    if (uid.empty() || uid.size() > kMaxUidLen) return false;
    for (char c : uid) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

bool parseMasterMessage(const uint8_t* data, size_t len, MasterMessage& m) {
    if (data == nullptr || len == 0) return false;
    Reader r(data, len);
    m = MasterMessage{};
    m.type = r.u8();
    switch (m.type) {
    case M_LOGIN:
        m.uid = r.str8(kMaxUidLen);
        m.flags = r.u8();
        r.bytes(m.key, kIdentityKeyLen);
        break;
    case M_LOGIN_CHALLENGE:
        r.bytes(m.challenge, kChallengeLen);
        break;
    case M_LOGIN_PROOF:
        r.bytes(m.signature, kSignatureLen);
        break;
    case M_RELAY_PEER:
        m.relayId = r.u32();
        m.ip = r.u32();
        m.port = r.u16();
        break;
    case M_RELAY_AUTHED:
        m.relayId = r.u32();
        m.status = r.u8();
        // The status is a flag on the wire: any value above 1 rejects the message, even when every
        // byte fits.
        if (m.status > 1) return false;
        break;
    case M_LOGIN_OK:
        break;
    case M_LOGIN_REFUSED:
        m.status = r.u8();
        break;
    case M_LOOKUP:
    case M_RELAY_OPEN:
        m.req = r.u32();
        m.uid = r.str8(kMaxUidLen);
        break;
    case M_LOOKUP_RESULT:
        m.req = r.u32();
        m.status = r.u8();
        m.ip = r.u32();
        m.port = r.u16();
        m.flags = r.u8();
        r.bytes(m.key, kIdentityKeyLen);
        break;
    case M_RELAY_OPENED:
        m.req = r.u32();
        m.status = r.u8();
        m.relayId = r.u32();
        break;
    case M_RELAY_DATA:
        m.relayId = r.u32();
        // payload points into the caller's bytes rather than a copy, so it is usable only while
        // that buffer lives; an empty payload rejects the message.
        m.payload = r.rest(&m.payloadLen);
        if (m.payloadLen == 0) return false;
        break;
    case M_RELAY_CLOSE:
        m.relayId = r.u32();
        m.reason = r.u8();
        break;
    default:
        return false;
    }
    // done() also fails on leftover bytes, so a record with trailing bytes is rejected just as a
    // short one is.
    if (!r.done()) return false;
    // This runs after done(): a failed str8 leaves uid empty, which validUid rejects as well.
    if ((m.type == M_LOGIN || m.type == M_LOOKUP || m.type == M_RELAY_OPEN) && !validUid(m.uid)) return false;
    return true;
}

std::vector<uint8_t> encodeMasterMessage(const MasterMessage& m) {
    Writer w;
    w.u8(m.type);
    switch (m.type) {
    case M_LOGIN: w.str8(m.uid).u8(m.flags).bytes(m.key, kIdentityKeyLen); break;
    case M_LOGIN_CHALLENGE: w.bytes(m.challenge, kChallengeLen); break;
    case M_LOGIN_PROOF: w.bytes(m.signature, kSignatureLen); break;
    case M_RELAY_PEER: w.u32(m.relayId).u32(m.ip).u16(m.port); break;
    case M_RELAY_AUTHED: w.u32(m.relayId).u8(m.status); break;
    case M_LOGIN_OK: break;
    case M_LOGIN_REFUSED: w.u8(m.status); break;
    case M_LOOKUP:
    case M_RELAY_OPEN: w.u32(m.req).str8(m.uid); break;
    case M_LOOKUP_RESULT:
        w.u32(m.req).u8(m.status).u32(m.ip).u16(m.port).u8(m.flags).bytes(m.key, kIdentityKeyLen);
        break;
    case M_RELAY_OPENED: w.u32(m.req).u8(m.status).u32(m.relayId); break;
    case M_RELAY_DATA: w.u32(m.relayId).bytes(m.payload, m.payloadLen); break;
    case M_RELAY_CLOSE: w.u32(m.relayId).u8(m.reason); break;
    default: break;
    }
    return w.take();
}

std::vector<uint8_t> loginSignedBytes(const uint8_t challenge[kChallengeLen], const std::string& uid, uint8_t flags,
                                      const uint8_t key[kIdentityKeyLen]) {
    // Only the label's characters are written (sizeof minus 1 drops its terminating zero); the
    // challenge and the login fields follow in M_LOGIN's order.
    static const char kLabel[] = "nimb-login-v1";
    Writer w;
    w.bytes(kLabel, sizeof kLabel - 1).bytes(challenge, kChallengeLen).str8(uid).u8(flags).bytes(key, kIdentityKeyLen);
    return w.take();
}

bool parseSessionPacket(const uint8_t* data, size_t len, SessionPacket& p) {
    if (data == nullptr || len == 0) return false;
    Reader r(data, len);
    p = SessionPacket{};
    p.type = r.u8();
    switch (p.type) {
    case P_HELLO:
    case P_HELLO_ACK:
        p.version = r.u8();
        r.bytes(p.key, kKeyLen);
        r.bytes(p.nonce, kNonceLen);
        if (p.type == P_HELLO_ACK) {
            r.bytes(p.echo, kNonceLen);
            r.bytes(p.identity, kIdentityKeyLen);
            r.bytes(p.signature, kSignatureLen);
        }
        // Exactly one byte left after the fixed fields is the cipher offer. Without it the hello
        // is of the first kind and hasOffer stays false; two or more left bytes fail done().
        if (r.remaining() == 1) {
            p.hasOffer = true;
            p.offer = r.u8();
        }
        // The version is checked after the whole record is read, so a well-formed hello of another
        // version is still refused.
        return r.done() && p.version == kProtocolVersion;
    case P_HELLO_REFUSED:
        p.code = r.i32();
        // Refusal codes must be negative; a zero or positive code rejects the packet.
        return r.done() && p.code < 0;
    case P_SEALED:
        p.stream = r.u8();
        p.seq = r.u64();
        // sealed points at the type byte, so the 10-byte header (type, stream, sequence) can be
        // taken as associated data; cipher starts right after it.
        p.sealed = data;
        p.cipher = r.rest(&p.cipherLen);
        // ok() rather than done() is checked, since rest() used up every byte. The ciphertext must
        // hold at least the 16-byte tag and at most 1300 + 16 = 1316 bytes, so a 10-byte header
        // followed by 15 bytes is rejected.
        return r.ok() && p.stream < kStreamCount && p.cipherLen >= kTagLen &&
               p.cipherLen <= kMaxPlainLen + kTagLen;
    default:
        return false;
    }
}

std::vector<uint8_t> encodeHello(uint8_t type, const uint8_t key[kKeyLen], const uint8_t nonce[kNonceLen],
                                 const uint8_t* offer) {
    Writer w;
    w.u8(type).u8(kProtocolVersion).bytes(key, kKeyLen).bytes(nonce, kNonceLen);
    // With a null offer the hello ends right after its nonce, as one of the first kind.
    if (offer != nullptr) w.u8(*offer);
    return w.take();
}

std::vector<uint8_t> encodeHelloAck(const uint8_t key[kKeyLen], const uint8_t nonce[kNonceLen],
                                    const uint8_t echo[kNonceLen], const uint8_t identity[kIdentityKeyLen],
                                    const uint8_t signature[kSignatureLen], const uint8_t* offer) {
    Writer w;
    w.u8(P_HELLO_ACK).u8(kProtocolVersion).bytes(key, kKeyLen).bytes(nonce, kNonceLen).bytes(echo, kNonceLen);
    w.bytes(identity, kIdentityKeyLen).bytes(signature, kSignatureLen);
    if (offer != nullptr) w.u8(*offer);
    return w.take();
}

std::vector<uint8_t> encodeRefused(int32_t code) {
    Writer w;
    w.u8(P_HELLO_REFUSED).i32(code);
    return w.take();
}

namespace {
const char kLanQuery[kLanMagicLen] = {'N', 'I', 'M', 'B', 'L', 'A', 'N', 'Q'};
const char kLanReply[kLanMagicLen] = {'N', 'I', 'M', 'B', 'L', 'A', 'N', 'R'};
}  // namespace

bool parseLanMessage(const uint8_t* data, size_t len, LanMessage& m) {
    // The check needs the 8-byte magic plus at least the version byte before the magic is
    // compared.
    if (data == nullptr || len < kLanMagicLen + 1) return false;
    m = LanMessage{};
    if (std::memcmp(data, kLanQuery, kLanMagicLen) == 0) {
        m.response = false;
    } else if (std::memcmp(data, kLanReply, kLanMagicLen) == 0) {
        m.response = true;
    } else {
        return false;
    }
    Reader r(data + kLanMagicLen, len - kLanMagicLen);
    if (r.u8() != kProtocolVersion) return false;
    m.nonce = r.u32();
    m.uid = r.str8(kMaxUidLen);
    if (m.response) {
        m.port = r.u16();
        r.bytes(m.key, kIdentityKeyLen);
    }
    if (!r.done()) return false;
    // A reply must name a valid UID and a non-zero port; a query's UID may be empty, which seeks
    // every device.
    if (m.response) return validUid(m.uid) && m.port != 0;
    return m.uid.empty() || validUid(m.uid);
}

std::vector<uint8_t> encodeLanMessage(const LanMessage& m) {
    Writer w;
    w.bytes(m.response ? kLanReply : kLanQuery, kLanMagicLen).u8(kProtocolVersion).u32(m.nonce).str8(m.uid);
    if (m.response) w.u16(m.port).bytes(m.key, kIdentityKeyLen);
    return w.take();
}

}  // namespace nimb::wire
