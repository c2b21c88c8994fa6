// The password proof of a channel start: a balanced PAKE in the manner of
// CPace over ristretto255. Both sides derive a generator from the stretched
// password and the session context, exchange one share each, and confirm
// the shared key with a tag per side before anything of the channel
// passes. Someone who does not know the password learns nothing from a
// run that lets them test a guess offline: each run decides one guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ravio::pake {

constexpr size_t kSaltLen = 16;
constexpr size_t kPrsLen = 32;  // the stretched password
constexpr size_t kShareLen = 32;
constexpr size_t kTagLen = 32;
constexpr size_t kKeyLen = 32;
constexpr size_t kScalarLen = 32;

// Argon2id (2 passes, 16 MiB) of the password with the salt. False when
// libsodium cannot (out of memory).
bool stretch(const std::string& password, const uint8_t salt[kSaltLen], uint8_t prs[kPrsLen]);

// What both sides bind the exchange to: the session's binding (only the
// two ends know it), the device's identity key, the account and the
// channel being started.
struct Context {
    uint8_t binding[32] = {};
    uint8_t deviceKey[32] = {};
    std::string account;
    uint8_t channel = 0;
};

struct Party {
    uint8_t scalar[kScalarLen] = {};
    uint8_t share[kShareLen] = {};
    ~Party();
};

// A fresh share (random scalar). False only on a failure of libsodium.
bool start(const uint8_t prs[kPrsLen], const Context& ctx, Party& out);
// The same with a given scalar (test vectors).
bool startWith(const uint8_t prs[kPrsLen], const Context& ctx, const uint8_t scalar[kScalarLen], Party& out);

struct Keys {
    uint8_t deviceTag[kTagLen] = {};  // the device's key confirmation
    uint8_t clientTag[kTagLen] = {};  // the client's
    uint8_t sessionKey[kKeyLen] = {}; // MACs of later channel starts on the session
    uint8_t rekey[kKeyLen] = {};      // the session's new traffic keys
    ~Keys();
};

// Both sides' shares (client's first) and own party. False when the peer's
// share is not a valid point or the result is the identity.
bool finish(const Party& own, const uint8_t peerShare[kShareLen], bool ownIsClient, const Context& ctx,
            Keys& out);

// A later channel start on an authenticated session: a MAC under the
// session key over the request, the channel and the account.
void startMac(const uint8_t sessionKey[kKeyLen], uint32_t req, uint8_t channel, const std::string& account,
              uint8_t out[kTagLen]);

bool equal(const uint8_t* a, const uint8_t* b, size_t n);  // constant time

}  // namespace ravio::pake
