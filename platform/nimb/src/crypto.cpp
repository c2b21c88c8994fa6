/*
 * Wraps libsodium for the session library: a long-term Ed25519 identity kept as a seed file, a
 * per-session X25519 exchange whose keys feed a BLAKE2b transcript and binding, AEAD sealing and
 * opening of packets, and a per-stream replay window. cryptoInit must succeed before any other
 * call. deriveKeys needs each side's KeyPair::generate first; its rx and tx then go to
 * AeadKey::set, and the device signs its transcript with signTranscript. The destructors of
 * key-holding types zero their secrets.
 */
#include "crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cstring>

#include <cerrno>

#include "bytes.h"

namespace nimb {

// sodium_init returns 1 when already initialized, so repeated calls still count as success.
bool cryptoInit() { return sodium_init() >= 0; }

void KeyPair::generate() {
    crypto_kx_keypair(pk, sk);
    // The random nonce enters the transcript, so the transcript differs per session.
    randombytes_buf(nonce, sizeof nonce);
}

KeyPair::~KeyPair() { sodium_memzero(sk, sizeof sk); }

void Identity::generate() { crypto_sign_keypair(pk, sk); }

Identity::~Identity() { sodium_memzero(sk, sizeof sk); }

bool Identity::loadOrCreate(const char* path) {
    // The file holds the 32-byte seed; the key pair follows from it.
    uint8_t seed[crypto_sign_SEEDBYTES];
    // O_NOFOLLOW makes a symlink at path fail to open instead of being followed.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st {};
        // Only a regular file of exactly the seed size is accepted; a short read also fails.
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == sizeof seed &&
                  ::read(fd, seed, sizeof seed) == static_cast<ssize_t>(sizeof seed);
        ::close(fd);
        if (!ok) return false;
    } else {
        // Only a missing file leads to creating one; any other open error returns false and leaves
        // the path alone.
        if (errno != ENOENT) return false;
        randombytes_buf(seed, sizeof seed);
        // O_EXCL fails rather than overwriting when the file appeared since the first open.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        bool ok = ::write(fd, seed, sizeof seed) == static_cast<ssize_t>(sizeof seed) && ::fsync(fd) == 0;
        ::close(fd);
        // A half-written file would fail every later load on its size, so it is removed.
        if (!ok) {
            ::unlink(path);
            return false;
        }
    }
    // The same seed always yields the same key pair.
    crypto_sign_seed_keypair(pk, sk, seed);
    sodium_memzero(seed, sizeof seed);
    return true;
}

namespace {
// sizeof minus one drops the terminating NUL from the signed bytes.
const char kAckLabel[] = "nimb-hello-ack-v1";
}

void signTranscript(const Identity& id, const uint8_t transcript[32], uint8_t sig[wire::kSignatureLen]) {
    // Signed message: the 17 label bytes, then the 32 transcript bytes, 49 in all.
    std::vector<uint8_t> msg(kAckLabel, kAckLabel + sizeof kAckLabel - 1);
    msg.insert(msg.end(), transcript, transcript + 32);
    sign(id, msg, sig);
}

bool verifyTranscript(const uint8_t pk[wire::kIdentityKeyLen], const uint8_t transcript[32],
                      const uint8_t sig[wire::kSignatureLen]) {
    // Must build exactly the bytes signTranscript signs.
    std::vector<uint8_t> msg(kAckLabel, kAckLabel + sizeof kAckLabel - 1);
    msg.insert(msg.end(), transcript, transcript + 32);
    return verifySignature(pk, msg, sig);
}

bool verifySignature(const uint8_t pk[wire::kIdentityKeyLen], const std::vector<uint8_t>& msg,
                     const uint8_t sig[wire::kSignatureLen]) {
    return crypto_sign_verify_detached(sig, msg.data(), msg.size(), pk) == 0;
}

void sign(const Identity& id, const std::vector<uint8_t>& msg, uint8_t sig[wire::kSignatureLen]) {
    crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), id.sk);
}

SessionKeys::~SessionKeys() {
    sodium_memzero(rx, sizeof rx);
    sodium_memzero(tx, sizeof tx);
    sodium_memzero(binding, sizeof binding);
}

uint8_t ownCipherOffer(bool allowAes) {
    uint8_t offer = wire::kOfferXChaCha20Poly1305;
    if (allowAes && crypto_aead_aes256gcm_is_available() != 0) offer |= wire::kOfferAes256Gcm;
    return offer;
}

// The shared bits decide. A client offering both and a device offering only XChaCha20-Poly1305
// gets XChaCha20-Poly1305. No shared bit gives false.
bool chooseCipher(uint8_t clientOffer, uint8_t deviceOffer, Cipher& out) {
    const uint8_t both = clientOffer & deviceOffer;
    if ((both & wire::kOfferAes256Gcm) != 0) {
        out = Cipher::Aes256Gcm;
        return true;
    }
    if ((both & wire::kOfferXChaCha20Poly1305) != 0) {
        out = Cipher::XChaCha20Poly1305;
        return true;
    }
    return false;
}

bool deriveKeys(bool client, const KeyPair& own, const uint8_t peerPk[wire::kKeyLen],
                const uint8_t peerNonce[wire::kNonceLen], const CipherOffers& offers, SessionKeys& out) {
    // A hello without offers keeps this cipher.
    out.cipher = Cipher::XChaCha20Poly1305;
    if (offers.present && !chooseCipher(offers.client, offers.device, out.cipher)) return false;
    // The client and server variants swap roles, so the client's tx equals the device's rx. A
    // nonzero rc means the peer key was rejected.
    int rc = client ? crypto_kx_client_session_keys(out.rx, out.tx, own.pk, own.sk, peerPk)
                    : crypto_kx_server_session_keys(out.rx, out.tx, own.pk, own.sk, peerPk);
    if (rc != 0) return false;
    // Transcript: client key, client nonce, device key, device nonce, then
    // (hellos with an offer, under a label of their own) both offers.
    const uint8_t* cpk = client ? own.pk : peerPk;
    const uint8_t* cn = client ? own.nonce : peerNonce;
    const uint8_t* dpk = client ? peerPk : own.pk;
    const uint8_t* dn = client ? peerNonce : own.nonce;
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof out.transcript);
    static const char kLabel[] = "nimb-session-v1";
    static const char kOfferLabel[] = "nimb-session-v2";
    // The separate label keeps transcripts of hellos with and without offers from ever matching.
    if (offers.present)
        crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kOfferLabel), sizeof kOfferLabel - 1);
    else
        crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel - 1);
    crypto_generichash_update(&st, cpk, wire::kKeyLen);
    crypto_generichash_update(&st, cn, wire::kNonceLen);
    crypto_generichash_update(&st, dpk, wire::kKeyLen);
    crypto_generichash_update(&st, dn, wire::kNonceLen);
    if (offers.present) {
        const uint8_t both[2] = {offers.client, offers.device};
        crypto_generichash_update(&st, both, sizeof both);
    }
    crypto_generichash_final(&st, out.transcript, sizeof out.transcript);
    // Binding: the transcript keyed by the client-to-device key, then the
    // device-to-client key; both ends compute the same value.
    const uint8_t* c2d = client ? out.tx : out.rx;
    const uint8_t* d2c = client ? out.rx : out.tx;
    crypto_generichash_init(&st, c2d, 32, sizeof out.binding);
    crypto_generichash_update(&st, out.transcript, sizeof out.transcript);
    crypto_generichash_update(&st, d2c, 32);
    crypto_generichash_final(&st, out.binding, sizeof out.binding);
    return true;
}

// The nonce of a sealed packet is its stream byte and its sequence number
// (little-endian), zero padded: 9 of AES-256-GCM's 12 bytes, of
// XChaCha20's 24. It never repeats under one key: every key seals in one
// direction of one session only (crypto_kx gives each direction its own,
// and a re-key derives new ones per direction), and within a direction
// each stream's sequence number is taken from its own counter, once, and
// only ever grows (a re-key moves it forward, never back; 2^64 is out of
// reach). A resent packet is the same bytes, not sealed again.
namespace {
// Sized for XChaCha20's 24-byte nonce; AES-256-GCM reads only the leading bytes.
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
static_assert(crypto_aead_aes256gcm_NPUBBYTES <= kNonceBytes && 1 + 8 <= crypto_aead_aes256gcm_NPUBBYTES);
static_assert(crypto_aead_aes256gcm_ABYTES == wire::kTagLen &&
              crypto_aead_xchacha20poly1305_ietf_ABYTES == wire::kTagLen);

// For stream 2 and seq 0x0102, the bytes are 02 02 01, then zeros.
void makeNonce(uint8_t stream, uint64_t seq, uint8_t nonce[kNonceBytes]) {
    sodium_memzero(nonce, kNonceBytes);
    nonce[0] = stream;
    for (int i = 0; i < 8; ++i) nonce[1 + i] = static_cast<uint8_t>(seq >> (8 * i));
}
}  // namespace

// For AES-256-GCM the key schedule is expanded once into aes_; XChaCha20 uses key_ directly.
void AeadKey::set(Cipher cipher, const uint8_t key[32]) {
    cipher_ = cipher;
    std::memcpy(key_, key, sizeof key_);
    if (cipher == Cipher::Aes256Gcm) crypto_aead_aes256gcm_beforenm(&aes_, key_);
}

AeadKey::~AeadKey() {
    sodium_memzero(key_, sizeof key_);
    sodium_memzero(&aes_, sizeof aes_);
}

std::vector<uint8_t> seal(const AeadKey& key, uint8_t stream, uint64_t seq, const uint8_t* plain, size_t len) {
    std::vector<uint8_t> out(wire::kSealedHeaderLen + len + wire::kTagLen);
    sealInto(key, stream, seq, plain, len, out.data());
    return out;
}

void sealInto(const AeadKey& key, uint8_t stream, uint64_t seq, const uint8_t* plain, size_t len, uint8_t* out) {
    // Type, stream and little-endian seq form the header, which is authenticated as associated
    // data.
    out[0] = wire::P_SEALED;
    out[1] = stream;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(seq >> (8 * i));
    uint8_t nonce[kNonceBytes];
    makeNonce(stream, seq, nonce);
    unsigned long long clen = 0;
    // Ciphertext plus tag follows the header, filling exactly the len + kTagLen bytes sized by
    // seal.
    uint8_t* c = out + wire::kSealedHeaderLen;
    if (key.cipher_ == Cipher::Aes256Gcm)
        crypto_aead_aes256gcm_encrypt_afternm(c, &clen, plain, len, out, wire::kSealedHeaderLen, nullptr, nonce,
                                              &key.aes_);
    else
        crypto_aead_xchacha20poly1305_ietf_encrypt(c, &clen, plain, len, out, wire::kSealedHeaderLen, nullptr, nonce,
                                                   key.key_);
}

bool open(const AeadKey& key, const wire::SessionPacket& p, std::vector<uint8_t>& out) {
    // Below tag length nothing can authenticate, and the subtraction below would wrap.
    if (p.cipherLen < wire::kTagLen) return false;
    out.resize(p.cipherLen - wire::kTagLen);
    uint8_t nonce[kNonceBytes];
    makeNonce(p.stream, p.seq, nonce);
    unsigned long long mlen = 0;
    const int rc = key.cipher_ == Cipher::Aes256Gcm
                       ? crypto_aead_aes256gcm_decrypt_afternm(out.data(), &mlen, nullptr, p.cipher, p.cipherLen,
                                                               p.sealed, wire::kSealedHeaderLen, nonce, &key.aes_)
                       : crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &mlen, nullptr, p.cipher,
                                                                    p.cipherLen, p.sealed, wire::kSealedHeaderLen,
                                                                    nonce, key.key_);
    if (rc != 0) return false;
    out.resize(mlen);
    return true;
}

// Leaves the window unchanged. With kSize 4096 and highest 5000, seq 904 (4096 behind) is refused,
// and seq 905 depends on its bit.
bool ReplayWindow::check(uint64_t seq) const {
    if (!any_ || seq > highest_) return true;
    if (highest_ - seq >= kSize) return false;
    return !seen_.test(seq % kSize);
}

void ReplayWindow::accept(uint64_t seq) {
    if (!any_ || seq > highest_) {
        // from is the first sequence number past the old highest whose slot must be cleared.
        uint64_t from = any_ ? highest_ + 1 : seq;
        // Slots are reused every kSize numbers, so skipped ones are cleared. From highest 10 to
        // seq 5000 the gap is 4989, at least 4096, so the whole set is cleared at once.
        if (seq - from >= kSize) {
            seen_.reset();
        } else {
            for (uint64_t s = from; s <= seq; ++s) seen_.reset(s % kSize);
        }
        highest_ = seq;
        any_ = true;
    }
    // Sets the bit without checking, so callers run check first to refuse duplicates.
    seen_.set(seq % kSize);
}

}  // namespace nimb
