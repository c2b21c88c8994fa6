// Session crypto: an X25519 key exchange of fresh keys on both sides per
// session (crypto_kx), one XChaCha20-Poly1305 key per direction, and a
// replay window per stream so that a sealed packet is accepted only once.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nimb_wire.h"

namespace nimb {

bool cryptoInit();

struct KeyPair {
    uint8_t pk[wire::kKeyLen];
    uint8_t sk[wire::kKeyLen];
    uint8_t nonce[wire::kNonceLen];
    void generate();
    ~KeyPair();
};

struct SessionKeys {
    uint8_t rx[32];
    uint8_t tx[32];
    uint8_t transcript[32];  // hash of both hellos
    uint8_t binding[32];     // keyed by the shared secret: known only to the two ends
    ~SessionKeys();
};

// Derives the keys of one side. client: true on the side that sent P_HELLO.
bool deriveKeys(bool client, const KeyPair& own, const uint8_t peerPk[wire::kKeyLen],
                const uint8_t peerNonce[wire::kNonceLen], SessionKeys& out);

// A device's long-term identity: an Ed25519 key pair.
struct Identity {
    uint8_t pk[wire::kIdentityKeyLen] = {};
    uint8_t sk[64] = {};
    void generate();
    // Reads the key from path, or makes one and writes it there (0600) when
    // the file does not exist. False when it exists but is not a key, or
    // cannot be written.
    bool loadOrCreate(const char* path);
    ~Identity();
};

// The device's signature of a session transcript in P_HELLO_ACK.
void signTranscript(const Identity& id, const uint8_t transcript[32], uint8_t sig[wire::kSignatureLen]);
bool verifyTranscript(const uint8_t pk[wire::kIdentityKeyLen], const uint8_t transcript[32],
                      const uint8_t sig[wire::kSignatureLen]);
// The device's login signature (wire::loginSignedBytes).
bool verifySignature(const uint8_t pk[wire::kIdentityKeyLen], const std::vector<uint8_t>& msg,
                     const uint8_t sig[wire::kSignatureLen]);
void sign(const Identity& id, const std::vector<uint8_t>& msg, uint8_t sig[wire::kSignatureLen]);

// One sealed packet: header (type, stream, seq) as associated data.
std::vector<uint8_t> seal(const uint8_t key[32], uint8_t stream, uint64_t seq, const uint8_t* plain, size_t len);
// The same packet written into out (kSealedHeaderLen + len + kTagLen bytes),
// with no allocation; plain must not overlap out.
void sealInto(const uint8_t key[32], uint8_t stream, uint64_t seq, const uint8_t* plain, size_t len, uint8_t* out);
// Opens a parsed P_SEALED packet into out; false when it does not authenticate.
bool open(const uint8_t key[32], const wire::SessionPacket& p, std::vector<uint8_t>& out);

// Accepts each sequence number once, within a window behind the highest seen.
class ReplayWindow {
public:
    static constexpr uint64_t kSize = 4096;
    bool check(uint64_t seq) const;  // would be accepted
    void accept(uint64_t seq);

private:
    uint64_t highest_ = 0;
    bool any_ = false;
    std::bitset<kSize> seen_;
};

}  // namespace nimb
