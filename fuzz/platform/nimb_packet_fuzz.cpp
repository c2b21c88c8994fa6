// Everything a peer of the session library or the master server can send:
// master messages, session packets (opened with a real session key), LAN
// records. Re-encoding what parsed must parse again to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto.h"
#include "nimb_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nimb;
    static bool init = cryptoInit();
    // A real session key of each cipher.
    static AeadKey keys[2];
    static bool keyed = [] {
        for (Cipher c : {Cipher::XChaCha20Poly1305, Cipher::Aes256Gcm}) {
            SessionKeys k;
            KeyPair a, b;
            a.generate();
            b.generate();
            const uint8_t offer = c == Cipher::Aes256Gcm ? ownCipherOffer(true) : uint8_t{wire::kOfferXChaCha20Poly1305};
            deriveKeys(true, a, b.pk, b.nonce, CipherOffers{true, offer, offer}, k);
            keys[static_cast<int>(c)].set(k.cipher, k.rx);
        }
        return true;
    }();
    (void)init;
    (void)keyed;

    wire::MasterMessage m;
    if (wire::parseMasterMessage(data, size, m)) {
        auto again = wire::encodeMasterMessage(m);
        wire::MasterMessage m2;
        if (!wire::parseMasterMessage(again.data(), again.size(), m2) || m2.uid != m.uid || m2.req != m.req)
            __builtin_trap();
    }
    wire::SessionPacket p;
    if (wire::parseSessionPacket(data, size, p) && p.type == wire::P_SEALED) {
        std::vector<uint8_t> out;
        for (const AeadKey& key : keys) {
            ReplayWindow w;
            if (w.check(p.seq) && open(key, p, out)) w.accept(p.seq);
        }
    }
    wire::LanMessage l;
    if (wire::parseLanMessage(data, size, l)) {
        auto again = wire::encodeLanMessage(l);
        wire::LanMessage l2;
        if (!wire::parseLanMessage(again.data(), again.size(), l2) || l2.uid != l.uid) __builtin_trap();
    }
    return 0;
}
