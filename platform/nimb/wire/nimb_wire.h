// The session library's wire records: the master-server protocol, the
// outer session packets (handshake and sealed traffic) and LAN search.
// Parsers take untrusted bytes and accept a record only when every field
// fits and the record is used up exactly; everything else is rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nimb::wire {

// ENet connect data: what the connecting side wants of the host.
enum ConnectPurpose : uint32_t { kConnectMaster = 0x4E4D0001u, kConnectSession = 0x4E4D0002u };

// ENet channels: master control, reliable ordered traffic, unreliable media.
enum NetChannel : uint8_t { kChanControl = 0, kChanReliable = 1, kChanMedia = 2, kChanCount = 3 };

// ENet disconnect data: why a peer was let go.
// kDiscIdle: the master let go of a connection that held nothing and had
// asked nothing for a while; a request that crossed it is sent again.
enum DisconnectReason : uint32_t { kDiscNone = 0, kDiscBye = 1, kDiscRefused = 2, kDiscProtocol = 3, kDiscIdle = 4 };

constexpr size_t kMaxUidLen = 20;  // fits the 21-byte UID of a LAN search result
constexpr size_t kIdentityKeyLen = 32;  // a device's Ed25519 public key
constexpr size_t kSignatureLen = 64;
constexpr size_t kChallengeLen = 32;

// ENet limits every host sets: no record of the protocol comes near them,
// so nothing larger is ever buffered for a peer.
constexpr size_t kMaxEnetPacket = 4096;
// Data ENet holds for one peer before the host takes it. One receive pass of
// ENet reads up to 256 datagrams (each at most ENet's largest MTU, 4096
// bytes) before it hands any over, and refuses what comes past this cap: a
// video frame of 300 KB is such a burst. So the cap is what one pass can
// take in, on top of the 256 KiB a peer may keep waiting between passes
// (reliable packets held for one that is missing).
constexpr size_t kEnetPassDatagrams = 256;
constexpr size_t kEnetMaxDatagram = 4096;
constexpr size_t kMaxEnetWaitingData = kEnetPassDatagrams * kEnetMaxDatagram + 256 * 1024;
bool validUid(const std::string& uid);

// ---- master protocol (plain: it carries UIDs and addresses; sessions
// relayed through the master stay end-to-end sealed) ----
enum MasterType : uint8_t {
    M_LOGIN = 1,           // device -> master: uid, flags
    M_LOGIN_OK = 2,        // master -> device
    M_LOGIN_REFUSED = 3,   // master -> device: status
    M_LOOKUP = 4,          // client -> master: req, uid
    M_LOOKUP_RESULT = 5,   // master -> client: req, status, ip, port, flags
    M_RELAY_OPEN = 6,      // client -> master: req, uid
    M_RELAY_OPENED = 7,    // master -> client: req, status, relayId
    M_RELAY_DATA = 8,      // both ways: relayId, one session packet
    M_RELAY_CLOSE = 9,     // both ways: relayId, reason
    M_LOGIN_CHALLENGE = 10,  // master -> device: challenge
    M_LOGIN_PROOF = 11,      // device -> master: signature of the login
    M_RELAY_PEER = 12,       // master -> device: relayId, the client's address
    M_RELAY_AUTHED = 13,     // device -> master: relayId, state (1 authenticated, 0 a wrong password was answered)
};
enum MasterStatus : uint8_t { kStatusOk = 0, kStatusUnknown = 1, kStatusRefused = 2 };
// M_LOGIN_REFUSED status
// 3: the UID is new and this connection or address bound too many lately.
enum LoginRefusal : uint8_t { kLoginKeyMismatch = 1, kLoginBadProof = 2, kLoginTooManyBinds = 3 };
enum LoginFlags : uint8_t { kLoginRelayOnly = 1 };

struct MasterMessage {
    uint8_t type = 0;
    uint32_t req = 0;
    std::string uid;
    uint8_t flags = 0;
    uint8_t status = 0;
    uint32_t ip = 0;       // IPv4 in network byte order, as ENet keeps it
    uint16_t port = 0;
    uint32_t relayId = 0;
    uint8_t reason = 0;
    uint8_t key[kIdentityKeyLen] = {};    // M_LOGIN, M_LOOKUP_RESULT: the device's identity key
    uint8_t challenge[kChallengeLen] = {};
    uint8_t signature[kSignatureLen] = {};
    const uint8_t* payload = nullptr;  // M_RELAY_DATA: points into the parsed bytes
    size_t payloadLen = 0;
};
bool parseMasterMessage(const uint8_t* data, size_t len, MasterMessage& out);
std::vector<uint8_t> encodeMasterMessage(const MasterMessage& m);
// What a device signs to log in: the master's challenge, its UID, flags and key.
std::vector<uint8_t> loginSignedBytes(const uint8_t challenge[kChallengeLen], const std::string& uid, uint8_t flags,
                                      const uint8_t key[kIdentityKeyLen]);

// ---- session packets ----
enum PacketType : uint8_t {
    P_HELLO = 0x01,          // client -> device: version, client public key, nonce[, cipher offer]
    P_HELLO_ACK = 0x02,      // device -> client: version, device public key, nonce, client nonce, identity key, signature[, cipher offer]
    P_HELLO_REFUSED = 0x03,  // device -> client: code (a negative session-library code)
    P_SEALED = 0x10,         // stream, sequence, AEAD ciphertext with tag
};
constexpr uint8_t kProtocolVersion = 1;
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 32;
constexpr size_t kTagLen = 16;
constexpr size_t kSealedHeaderLen = 10;  // type, stream, u64 sequence
enum Stream : uint8_t { kStreamReliable = 0, kStreamUnreliable = 1, kStreamCount = 2 };
// A hello's cipher offer: one bit per AEAD its side can seal with. Hellos
// of the first kind end before it and stand for XChaCha20-Poly1305 alone; a
// device answers such a hello with an acknowledgement without an offer.
enum CipherOfferBit : uint8_t { kOfferXChaCha20Poly1305 = 1u << 0, kOfferAes256Gcm = 1u << 1 };
// The largest plaintext a sealed packet carries (keeps a relayed packet
// within one ENet datagram).
constexpr size_t kMaxPlainLen = 1300;

struct SessionPacket {
    uint8_t type = 0;
    uint8_t version = 0;
    uint8_t key[kKeyLen] = {};
    uint8_t nonce[kNonceLen] = {};
    uint8_t echo[kNonceLen] = {};            // P_HELLO_ACK: the client nonce it answers
    uint8_t identity[kIdentityKeyLen] = {};  // P_HELLO_ACK
    uint8_t signature[kSignatureLen] = {};   // P_HELLO_ACK: of the session transcript
    bool hasOffer = false;                   // P_HELLO, P_HELLO_ACK: the cipher offer is there
    uint8_t offer = 0;                       // its bits (CipherOfferBit; unknown bits are ignored)
    int32_t code = 0;
    uint8_t stream = 0;
    uint64_t seq = 0;
    const uint8_t* sealed = nullptr;  // P_SEALED: header (AAD) start
    const uint8_t* cipher = nullptr;  // ciphertext with its tag
    size_t cipherLen = 0;
};
bool parseSessionPacket(const uint8_t* data, size_t len, SessionPacket& out);
// offer: the sender's cipher offer, or nullptr for a hello (or the answer
// to one) of the first kind, without an offer.
std::vector<uint8_t> encodeHello(uint8_t type, const uint8_t key[kKeyLen], const uint8_t nonce[kNonceLen],
                                 const uint8_t* offer = nullptr);
std::vector<uint8_t> encodeHelloAck(const uint8_t key[kKeyLen], const uint8_t nonce[kNonceLen],
                                    const uint8_t echo[kNonceLen], const uint8_t identity[kIdentityKeyLen],
                                    const uint8_t signature[kSignatureLen], const uint8_t* offer = nullptr);
std::vector<uint8_t> encodeRefused(int32_t code);

// Messages of the session layer inside sealed packets; the channel
// library's own messages use types from 0x20 up.
// S_REKEY: from which sequence numbers (reliable, unreliable) the sender
// seals with the keys of the session's authentication.
enum InnerType : uint8_t { S_KEEPALIVE = 0x01, S_BYE = 0x02, S_REKEY = 0x03 };
constexpr uint8_t kFirstChannelType = 0x20;

// ---- LAN search (plain UDP) ----
constexpr size_t kLanMagicLen = 8;
struct LanMessage {
    bool response = false;
    uint32_t nonce = 0;
    std::string uid;   // query: the UID sought (empty = every device); response: the device's UID
    uint16_t port = 0; // response: the device's session port
    uint8_t key[kIdentityKeyLen] = {};  // response: the device's identity key
};
bool parseLanMessage(const uint8_t* data, size_t len, LanMessage& out);
std::vector<uint8_t> encodeLanMessage(const LanMessage& m);

}  // namespace nimb::wire
