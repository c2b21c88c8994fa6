// What a session does with a sealed packet's plaintext once it opened:
// the session layer's own messages (keep-alive, bye, re-key) and the hand
// over to the channel library. The input is sealed with a fixed test key
// of an open session, so every input reaches the plaintext handling.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nimb_transport.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nimb;
    static bool init = cryptoInit();
    (void)init;
    // A host that is never started: sends through it find no connection.
    static std::shared_ptr<Host> host(Host::create(nullptr, 1, [](NetEvent&) {}, [] {}).release());
    if (size == 0 || size > wire::kMaxPlainLen) return 0;
    auto s = std::make_shared<Session>();
    s->id = -1;  // not registered: nothing is delivered to a channel library
    s->relayed = true;  // no link: closing sends nothing
    s->host = host;
    std::memset(s->keys.rx, 0x42, sizeof s->keys.rx);
    // Inputs of odd length under AES-256-GCM where the processor has it.
    if ((size & 1) != 0 && crypto_aead_aes256gcm_is_available() != 0) s->keys.cipher = Cipher::Aes256Gcm;
    s->useKeys();
    s->state = Session::Open;
    // Half of the inputs arrive after a re-key was installed.
    if (data[0] & 0x80) {
        uint8_t secret[32] = {7};
        s->installKeys(secret);
    }
    uint8_t stream = data[0] & 1;
    uint64_t seq = 1 + (data[0] >> 1 & 0x3F);
    auto pkt = seal(s->rxKey, stream, seq, data, size);
    s->onPacket(pkt.data(), pkt.size());
    if (s->keysInstalled.load()) {
        auto pkt2 = seal(s->nextRx, stream, seq + 1, data, size);
        s->onPacket(pkt2.data(), pkt2.size());
    }
    return 0;
}
