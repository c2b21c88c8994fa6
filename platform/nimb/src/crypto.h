// Session crypto: an X25519 key exchange of fresh keys on both sides per
// session (crypto_kx), one key per direction for the AEAD both hellos
// agreed on (AES-256-GCM where both ends have it in hardware,
// XChaCha20-Poly1305 otherwise), and a replay window per stream so that a
// sealed packet is accepted only once.
#pragma once

#include <sodium.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nimb_wire.h"

namespace nimb {

bool cryptoInit();

enum class Cipher : uint8_t { XChaCha20Poly1305 = 0, Aes256Gcm = 1 };

// What this side offers in its hello (wire::CipherOfferBit): always
// XChaCha20-Poly1305, and AES-256-GCM when the CPU runs it in hardware and
// allowAes (false: a test that stands in for a camera without it).
uint8_t ownCipherOffer(bool allowAes);
// The cipher of a session, the same on both ends: AES-256-GCM when both
// offered it, else XChaCha20-Poly1305 when both did; false when they share none.
bool chooseCipher(uint8_t clientOffer, uint8_t deviceOffer, Cipher& out);

// The two hellos' offers as this side saw them. present false: a hello of
// the first kind, without an offer, which gets XChaCha20-Poly1305 and the
// transcript of that kind.
struct CipherOffers {
    bool present = false;
    uint8_t client = 0;
    uint8_t device = 0;
};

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
    uint8_t transcript[32];  // hash of both hellos, their cipher offers included
    uint8_t binding[32];     // keyed by the shared secret: known only to the two ends
    Cipher cipher = Cipher::XChaCha20Poly1305;
    ~SessionKeys();
};

// Derives the keys of one side and chooses the cipher. client: true on the
// side that sent P_HELLO. The offers enter the transcript, which the device
// signs, so that an offer altered on the way fails the client's check of
// that signature instead of downgrading the cipher. False when the key
// exchange fails or the offers share no cipher.
bool deriveKeys(bool client, const KeyPair& own, const uint8_t peerPk[wire::kKeyLen],
                const uint8_t peerNonce[wire::kNonceLen], const CipherOffers& offers, SessionKeys& out);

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

// One direction's key, made ready for its cipher once (AES-256-GCM's key
// schedule is expanded here, not for every packet). Only read once set, so
// any number of threads seal or open with it at once.
class AeadKey {
public:
    AeadKey() = default;
    AeadKey(Cipher cipher, const uint8_t key[32]) { set(cipher, key); }
    AeadKey(const AeadKey&) = delete;
    AeadKey& operator=(const AeadKey&) = delete;
    ~AeadKey();
    void set(Cipher cipher, const uint8_t key[32]);
    Cipher cipher() const { return cipher_; }

private:
    friend void sealInto(const AeadKey&, uint8_t, uint64_t, const uint8_t*, size_t, uint8_t*);
    friend bool open(const AeadKey&, const wire::SessionPacket&, std::vector<uint8_t>&);
    Cipher cipher_ = Cipher::XChaCha20Poly1305;
    uint8_t key_[32] = {};
    crypto_aead_aes256gcm_state aes_{};  // AES-256-GCM only
};

// One sealed packet: header (type, stream, seq) as associated data.
std::vector<uint8_t> seal(const AeadKey& key, uint8_t stream, uint64_t seq, const uint8_t* plain, size_t len);
// The same packet written into out (kSealedHeaderLen + len + kTagLen bytes),
// with no allocation; plain must not overlap out.
void sealInto(const AeadKey& key, uint8_t stream, uint64_t seq, const uint8_t* plain, size_t len, uint8_t* out);
// Opens a parsed P_SEALED packet into out; false when it does not authenticate.
bool open(const AeadKey& key, const wire::SessionPacket& p, std::vector<uint8_t>& out);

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
