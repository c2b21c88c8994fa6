// The channel-start PAKE on its own: the pinned vectors, agreement only on
// the same password and context, and shares a peer must not get away with.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pake.h"

using namespace ravio;

namespace {

// Spells n bytes as lowercase hex, two digits per byte, so {0x0A, 0xFF} becomes "0a" "ff" joined
// as "0aff". The vectors file and every comparison below use this form.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The binding bytes count up from seed and the device key is the same every time, so two contexts
// differ only in seed, account or channel. A binding byte wraps past 255, since the value is cast
// to uint8_t.
pake::Context context(uint8_t seed, const std::string& account = "admin", uint8_t channel = 0) {
    pake::Context c;
    for (size_t i = 0; i < sizeof c.binding; ++i) c.binding[i] = static_cast<uint8_t>(seed + i);
    for (size_t i = 0; i < sizeof c.deviceKey; ++i) c.deviceKey[i] = static_cast<uint8_t>(0xA0 + i);
    c.account = account;
    c.channel = channel;
    return c;
}

// Reads whitespace-separated "key hex" pairs and skips blank lines and lines starting with '#'. If
// the file is missing, the map comes back empty, which the first test rejects. If a key appears
// twice, its last value wins.
std::map<std::string, std::string> readVectors() {
    std::map<std::string, std::string> v;
    std::ifstream in(QUILLON_SOURCE_DIR "/tests/platform/ravio/pake_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::string k, h;
        ss >> k >> h;
        v[k] = h;
    }
    return v;
}

TEST(Pake, MatchesThePinnedVectors) {
    ASSERT_GE(sodium_init(), 0);
    auto v = readVectors();
    ASSERT_FALSE(v.empty()) << "pake_vectors.txt not found";
    uint8_t salt[pake::kSaltLen];
    for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(i);
    uint8_t prs[pake::kPrsLen];
    ASSERT_TRUE(pake::stretch("secret-pw", salt, prs));
    // Scalars reduced from fixed bytes, as a random scalar would be.
    uint8_t wide[64], xc[32], xd[32];
    for (size_t i = 0; i < sizeof wide; ++i) wide[i] = static_cast<uint8_t>(3 * i + 1);
    crypto_core_ristretto255_scalar_reduce(xc, wide);
    for (size_t i = 0; i < sizeof wide; ++i) wide[i] = static_cast<uint8_t>(5 * i + 2);
    crypto_core_ristretto255_scalar_reduce(xd, wide);
    pake::Context ctx = context(1);
    pake::Party client, device;
    ASSERT_TRUE(pake::startWith(prs, ctx, xc, client));
    ASSERT_TRUE(pake::startWith(prs, ctx, xd, device));
    pake::Keys kc, kd;
    // Each side finishes with the other's share, and the flag tells finish which side it plays.
    // The device's results are checked against the client's after the loop.
    ASSERT_TRUE(pake::finish(client, device.share, true, ctx, kc));
    ASSERT_TRUE(pake::finish(device, client.share, false, ctx, kd));
    uint8_t mac[pake::kTagLen];
    // This MAC is taken over the client's session key and is pinned under the key
    // start_mac_req7_ch1.
    pake::startMac(kc.sessionKey, 7, 1, "admin", mac);
    std::map<std::string, std::string> got = {
        {"prs", hex(prs, sizeof prs)},
        {"client_share", hex(client.share, 32)},
        {"device_share", hex(device.share, 32)},
        {"device_confirm", hex(kc.deviceTag, 32)},
        {"client_confirm", hex(kc.clientTag, 32)},
        {"session_key", hex(kc.sessionKey, 32)},
        {"rekey", hex(kc.rekey, 32)},
        {"start_mac_req7_ch1", hex(mac, 32)},
    };
    // v[k] inserts an empty string for a key the file lacks, so a missing entry shows up as a
    // failed comparison naming that key.
    for (auto& [k, h] : got) {
        // With PAKE_PRINT_VECTORS set, each computed pair is printed in the file's own line
        // format.
        if (std::getenv("PAKE_PRINT_VECTORS")) std::printf("%s %s\n", k.c_str(), h.c_str());
        EXPECT_EQ(v[k], h) << k;
    }
    // The device derives the same confirmation tags and rekey as the client on its own, so
    // matching the client's pinned values shows both sides agree.
    EXPECT_EQ(hex(kd.deviceTag, 32), got["device_confirm"]);
    EXPECT_EQ(hex(kd.clientTag, 32), got["client_confirm"]);
    EXPECT_EQ(hex(kd.rekey, 32), got["rekey"]);
}

TEST(Pake, AgreesOnlyOnTheSamePasswordAndContext) {
    ASSERT_GE(sodium_init(), 0);
    // The two stretched passwords differ only in their first byte, and the rest are zero.
    uint8_t prs[pake::kPrsLen] = {1}, other[pake::kPrsLen] = {2};
    struct Case {
        const char* name;
        const uint8_t* devicePrs;
        pake::Context deviceCtx;
        bool agree;
    };
    const Case cases[] = {
        {"same", prs, context(1), true},
        {"other password", other, context(1), false},
        {"other session", prs, context(9), false},
        {"other account", prs, context(1, "guest"), false},
        {"other channel", prs, context(1, "admin", 3), false},
    };
    // Each case changes just one device-side input, while the client always uses prs and
    // context(1). finish still succeeds on a mismatch, so disagreement shows up only as different
    // tags and rekey.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pake::Context clientCtx = context(1);
        pake::Party client, device;
        ASSERT_TRUE(pake::start(prs, clientCtx, client));
        ASSERT_TRUE(pake::start(c.devicePrs, c.deviceCtx, device));
        pake::Keys kc, kd;
        ASSERT_TRUE(pake::finish(client, device.share, true, clientCtx, kc));
        ASSERT_TRUE(pake::finish(device, client.share, false, c.deviceCtx, kd));
        EXPECT_EQ(pake::equal(kc.deviceTag, kd.deviceTag, 32), c.agree);
        EXPECT_EQ(pake::equal(kc.clientTag, kd.clientTag, 32), c.agree);
        EXPECT_EQ(pake::equal(kc.rekey, kd.rekey, 32), c.agree);
    }
}

TEST(Pake, FakeWithAWrongGuessNeverMatchesAndEveryRunLooksNew) {
    ASSERT_GE(sodium_init(), 0);
    // A fake camera commits to one guess per run; only the right one gives
    // a confirmation the client accepts. The client's share is fresh each
    // run, so two runs give nothing to compare offline.
    const char* words[] = {"123456", "password", "admin", "secret-pw", "letmein"};
    uint8_t salt[pake::kSaltLen] = {};
    uint8_t real[pake::kPrsLen];
    ASSERT_TRUE(pake::stretch("secret-pw", salt, real));
    pake::Context ctx = context(4);
    int accepted = 0;
    std::string lastShare;
    for (const char* w : words) {
        uint8_t guess[pake::kPrsLen];
        ASSERT_TRUE(pake::stretch(w, salt, guess));
        pake::Party client, fake;
        ASSERT_TRUE(pake::start(real, ctx, client));
        ASSERT_TRUE(pake::start(guess, ctx, fake));
        // The client starts fresh each run, so its share must differ from the previous run's
        // share.
        EXPECT_NE(hex(client.share, 32), lastShare);
        lastShare = hex(client.share, 32);
        pake::Keys kc, kf;
        ASSERT_TRUE(pake::finish(client, fake.share, true, ctx, kc));
        ASSERT_TRUE(pake::finish(fake, client.share, false, ctx, kf));
        // The fake's device confirmation matches the client's only when the guess stretches to the
        // real password.
        bool ok = pake::equal(kf.deviceTag, kc.deviceTag, 32);
        EXPECT_EQ(ok, std::string(w) == "secret-pw") << w;
        accepted += ok;
    }
    // Each ok adds 0 or 1, so exactly one of the five words may be accepted.
    EXPECT_EQ(accepted, 1);
}

TEST(Pake, SharesThatAreNoPointOrTheIdentityFail) {
    ASSERT_GE(sodium_init(), 0);
    uint8_t prs[pake::kPrsLen] = {5};
    pake::Context ctx = context(2);
    pake::Party own;
    ASSERT_TRUE(pake::start(prs, ctx, own));
    // The all-zero encoding is the identity, and all 0xFF bytes exceed the field prime, so finish
    // must refuse each of these before deriving keys.
    uint8_t identity[32] = {};
    uint8_t ones[32];
    std::memset(ones, 0xFF, sizeof ones);
    uint8_t nonCanonical[32] = {};
    nonCanonical[0] = 1;  // odd: never a canonical encoding
    for (const uint8_t* share : {identity, ones, nonCanonical}) {
        pake::Keys k;
        EXPECT_FALSE(pake::finish(own, share, true, ctx, k)) << hex(share, 32);
    }
}

}  // namespace
