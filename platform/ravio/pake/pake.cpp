/*
 * Turns a password into channel keys: stretch makes the prs, generator hashes the prs with the
 * context into a ristretto255 point, start multiplies that point by a random scalar to get the
 * share sent to the peer, and finish combines the own scalar with the peer's share into an
 * intermediate key. From that key the two confirmation tags, the session key and the rekey are
 * derived, each under its own label. startMac later uses the session key without another exchange.
 * Secret temporaries (scalar, point, intermediate key) are zeroed before returning.
 */
#include "pake.h"

#include <sodium.h>

#include <cstring>

namespace ravio::pake {

namespace {
// The label's terminating NUL is hashed too, so the label's end is fixed and its bytes cannot run
// into the data that follows.
void absorb(crypto_generichash_state& st, const char* label) {
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(label), std::strlen(label) + 1);
}

void absorbContext(crypto_generichash_state& st, const Context& ctx) {
    crypto_generichash_update(&st, ctx.binding, sizeof ctx.binding);
    crypto_generichash_update(&st, ctx.deviceKey, sizeof ctx.deviceKey);
    // The length goes in as one byte before the account, which marks where the account ends. Only
    // the first 255 bytes of a longer account are absorbed.
    uint8_t alen = static_cast<uint8_t>(ctx.account.size() > 255 ? 255 : ctx.account.size());
    crypto_generichash_update(&st, &alen, 1);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(ctx.account.data()), alen);
    crypto_generichash_update(&st, &ctx.channel, 1);
}

// Each label hashed under the same 32-byte key gives a separate 32-byte output, so one isk yields
// four unrelated values.
void keyed(const uint8_t key[32], const char* label, uint8_t out[32]) {
    crypto_generichash(out, 32, reinterpret_cast<const uint8_t*>(label), std::strlen(label) + 1, key, 32);
}
}  // namespace

bool stretch(const std::string& password, const uint8_t salt[kSaltLen], uint8_t prs[kPrsLen]) {
    static_assert(kSaltLen == crypto_pwhash_SALTBYTES);
    // Uses opslimit 2 and memlimit 16 MiB. A nonzero return from crypto_pwhash becomes false.
    return crypto_pwhash(prs, kPrsLen, password.data(), password.size(), salt, 2, 16u * 1024 * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

Party::~Party() { sodium_memzero(scalar, sizeof scalar); }
Keys::~Keys() {
    sodium_memzero(sessionKey, sizeof sessionKey);
    sodium_memzero(rekey, sizeof rekey);
}

namespace {
// The 64-byte hash depends on both the password and the context, so the generator, and with it
// every share, is tied to one password and one session, device, account and channel.
bool generator(const uint8_t prs[kPrsLen], const Context& ctx, uint8_t g[crypto_core_ristretto255_BYTES]) {
    uint8_t h[crypto_core_ristretto255_HASHBYTES];
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof h);
    absorb(st, "nimb-cpace-generator-v1");
    crypto_generichash_update(&st, prs, kPrsLen);
    absorbContext(st, ctx);
    crypto_generichash_final(&st, h, sizeof h);
    int rc = crypto_core_ristretto255_from_hash(g, h);
    sodium_memzero(h, sizeof h);
    return rc == 0;
}
}  // namespace

bool startWith(const uint8_t prs[kPrsLen], const Context& ctx, const uint8_t scalar[kScalarLen], Party& out) {
    uint8_t g[crypto_core_ristretto255_BYTES];
    if (!generator(prs, ctx, g)) return false;
    std::memcpy(out.scalar, scalar, kScalarLen);
    // A nonzero result (an identity point) makes start fail.
    bool ok = crypto_scalarmult_ristretto255(out.share, out.scalar, g) == 0;
    sodium_memzero(g, sizeof g);
    return ok;
}

bool start(const uint8_t prs[kPrsLen], const Context& ctx, Party& out) {
    uint8_t scalar[kScalarLen];
    crypto_core_ristretto255_scalar_random(scalar);
    bool ok = startWith(prs, ctx, scalar, out);
    sodium_memzero(scalar, sizeof scalar);
    return ok;
}

bool finish(const Party& own, const uint8_t peerShare[kShareLen], bool ownIsClient, const Context& ctx,
            Keys& out) {
    // A share that does not decode to a valid point is rejected before any multiplication.
    if (crypto_core_ristretto255_is_valid_point(peerShare) != 1) return false;
    uint8_t k[crypto_scalarmult_ristretto255_BYTES];
    if (crypto_scalarmult_ristretto255(k, own.scalar, peerShare) != 0) return false;  // identity
    // Shares are ordered by role, not by own or peer, so both sides hash the same bytes and reach
    // the same isk.
    const uint8_t* clientShare = ownIsClient ? own.share : peerShare;
    const uint8_t* deviceShare = ownIsClient ? peerShare : own.share;
    uint8_t isk[32];
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof isk);
    absorb(st, "nimb-cpace-isk-v1");
    crypto_generichash_update(&st, k, sizeof k);
    crypto_generichash_update(&st, clientShare, kShareLen);
    crypto_generichash_update(&st, deviceShare, kShareLen);
    absorbContext(st, ctx);
    crypto_generichash_final(&st, isk, sizeof isk);
    keyed(isk, "nimb-cpace-device-confirm-v1", out.deviceTag);
    keyed(isk, "nimb-cpace-client-confirm-v1", out.clientTag);
    keyed(isk, "nimb-cpace-session-key-v1", out.sessionKey);
    keyed(isk, "nimb-cpace-rekey-v1", out.rekey);
    sodium_memzero(k, sizeof k);
    sodium_memzero(isk, sizeof isk);
    return true;
}

void startMac(const uint8_t sessionKey[kKeyLen], uint32_t req, uint8_t channel, const std::string& account,
              uint8_t out[kTagLen]) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, sessionKey, kKeyLen, kTagLen);
    absorb(st, "nimb-channel-start-mac-v1");
    // req goes in as little-endian bytes, e.g. 0x01020304 gives 04 03 02 01, so both hosts MAC the
    // same bytes whatever their byte order.
    uint8_t r[4] = {static_cast<uint8_t>(req), static_cast<uint8_t>(req >> 8), static_cast<uint8_t>(req >> 16),
                    static_cast<uint8_t>(req >> 24)};
    crypto_generichash_update(&st, r, sizeof r);
    crypto_generichash_update(&st, &channel, 1);
    uint8_t alen = static_cast<uint8_t>(account.size() > 255 ? 255 : account.size());
    crypto_generichash_update(&st, &alen, 1);
    crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(account.data()), alen);
    crypto_generichash_final(&st, out, kTagLen);
}

// sodium_memcmp's running time depends on n, not on where the bytes differ.
bool equal(const uint8_t* a, const uint8_t* b, size_t n) { return sodium_memcmp(a, b, n) == 0; }

}  // namespace ravio::pake
