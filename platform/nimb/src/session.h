// A platform session: one sealed conversation between a client and a
// device, carried either by its own ENet connection (direct, LAN) or by the
// master's relay over each side's master connection.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto.h"
#include "host.h"
#include "nimb_device.h"
#include "nimb_transport.h"
#include "nimb_wire.h"

namespace nimb {

enum SessionMode : uint8_t { kModeDirect = 0, kModeRelay = 1, kModeLan = 2 };

// How much one AES-256-GCM key may seal before its session ends: 2^38
// bytes (about 275 GB, some four days of an 8 Mbit/s stream), below the
// roughly 350 GB a key should seal at most. Test option:
// NIMB_TEST_KEY_VOLUME=<bytes>, read when a stack starts, sets it lower.
inline constexpr uint64_t kAesKeyVolume = uint64_t{1} << 38;
uint64_t keyVolumeFromEnv();

struct Session : std::enable_shared_from_this<Session> {
    enum State { Handshake = 0, Open = 1, Closed = 2 };

    int32_t id = -1;
    bool device = false;
    uint8_t mode = kModeDirect;
    std::shared_ptr<Host> host;
    std::shared_ptr<PeerCtx> link;  // direct: the peer; relayed: the master connection
    bool relayed = false;
    uint32_t relayId = 0;
    ENetAddress remote{};
    char uid[24] = {};

    KeyPair own;
    uint8_t cipherOffer = wire::kOfferXChaCha20Poly1305;  // what this side offers in its hello
    SessionKeys keys;
    // keys.tx and keys.rx ready for the session's cipher (useKeys).
    AeadKey txKey, rxKey;
    void useKeys();
    std::atomic<int> state{Handshake};
    std::atomic<int> refusedCode{0};  // client: P_HELLO_REFUSED
    std::atomic<int> closeCode{0};    // why it closed (NIMB_ER_*)
    std::atomic<uint64_t> txSeq[wire::kStreamCount] = {{1}, {1}};
    // What this side has sealed under its first send key [0] and its
    // re-keyed one [1], in bytes; an AES-256-GCM key is retired (the
    // session ends with a bye, the owner connects again with fresh keys)
    // once either reaches keyVolume.
    uint64_t keyVolume = kAesKeyVolume;
    std::atomic<uint64_t> sealedBytes[2] = {{0}, {0}};
    std::atomic<bool> keyWornOut{false};
    std::mutex rxMutex;
    ReplayWindow window[wire::kStreamCount];
    std::atomic<uint32_t> lastRx{0}, lastTx{0};
    std::atomic<uint32_t> channelsInUse{0};  // platform channels Ravio uses (bit per channel)

    // The device's identity key. Client: the key the lookup or LAN answer
    // named (expected), which the device's signed hello-ack must show.
    uint8_t identity[wire::kIdentityKeyLen] = {};
    uint8_t expected[wire::kIdentityKeyLen] = {};
    bool haveExpected = false;
    // Client: the key was a LAN answer's, taken on first use (no master
    // named one for the UID). It is remembered for the UID only once a
    // channel start on the session proved the password (keyProven).
    bool keyOnFirstUse = false;
    std::atomic<bool> keyProven{false};
    // Client: first-use keys whose channel starts were refused earlier in
    // the caller's connect; the next connect it makes after this session's
    // refusal skips them and this session's key.
    std::vector<std::array<uint8_t, wire::kIdentityKeyLen>> skippedKeys;
    // Device: where the client is (direct: the peer; relayed: what the
    // master said), for per-client limits, and when its hello came.
    uint32_t clientIp = 0;
    uint16_t clientPort = 0;
    std::atomic<uint32_t> helloAt{0};
    // Device: how long from its hello it has to authenticate (fixed then).
    std::atomic<uint32_t> authWithinMs{0};
    // Set once the channel library's password proof succeeded.
    std::atomic<bool> authenticated{false};
    // The keys of that authentication: installed (received packets may
    // use them), then switched to for sending from an announced sequence.
    AeadKey nextTx, nextRx;
    std::atomic<bool> keysInstalled{false};
    std::atomic<bool> keysSwitched{false};
    std::atomic<uint64_t> txSwitch[wire::kStreamCount] = {{UINT64_MAX}, {UINT64_MAX}};
    std::atomic<uint64_t> rxSwitch[wire::kStreamCount] = {{UINT64_MAX}, {UINT64_MAX}};
    std::mutex rekeyMutex;
    // 0 or a NIMB_ER_* code.
    int32_t installKeys(const uint8_t secret[32]);
    int32_t switchKeys();

    // Seals and sends one inner message. 0 or a NIMB_ER_* code.
    int32_t sendInner(bool reliable, const uint8_t* data, size_t len);
    // Seals and sends messages in order, each straight into its ENet packet
    // on the calling thread, queued to the host in groups.
    int32_t sendBatch(bool reliable, const NIMB_TransportPart* messages, size_t count);
    // Sends an outer packet as it is (handshake).
    bool sendRaw(bool reliable, const std::vector<uint8_t>& pkt);
    // An outer packet from the peer, on the network thread.
    void onPacket(const uint8_t* data, size_t len);
    // Ends the session with code; tells Ravio. Safe to call more than once.
    void markClosed(int32_t code);
    // Sends a bye and lets go of the link (local close).
    void closeLocal();
};

// Time-outs (NIMB_Set_Timing / environment).
NIMB_Timing timing();
void loadTimingFromEnv();
// The cipher offer of a stack's sessions, read when the stack starts. Test
// option: NIMB_TEST_NO_AES=1 offers XChaCha20-Poly1305 alone, as a camera
// without AES hardware does.
uint8_t cipherOfferFromEnv();

uint32_t nowMs();
// Milliseconds from then to now on the wrapping millisecond clock; 0 when
// then is the later one, as when another thread stamped a session after
// this one read the clock (an unsigned difference would then be huge and
// look like a long silence).
inline uint32_t elapsedMs(uint32_t now, uint32_t then) {
    const int32_t d = static_cast<int32_t>(now - then);
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}

// Every session of the process, client and device side.
class Registry {
public:
    static Registry& instance();
    int32_t newId();
    void add(const std::shared_ptr<Session>& s);
    std::shared_ptr<Session> get(int32_t id);
    std::shared_ptr<Session> remove(int32_t id);
    std::vector<std::shared_ptr<Session>> all();
    size_t countOpen(bool device);
    // Sessions of one side in the registry, closed by the peer or not.
    size_t countHeld(bool device);

private:
    std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<Session>> sessions_;
    int32_t next_ = 1;
};

// Ravio's handlers.
void deliverMessage(int32_t sid, const uint8_t* data, size_t len);
void deliverClosed(int32_t sid, int32_t code);
// After the events of one pass of a network thread were handed on.
void deliverPassEnd();

// What arrives on a direct session's own connection (both sides): its
// packets, and its end (a bye-disconnect is a close, anything else silence).
void onDirectPeerEvent(NetEvent& e);

// Keep-alive and silence check of one session; from the network tick.
void tickSession(const std::shared_ptr<Session>& s, uint32_t now);

// The device side's hooks (device.cpp): a fresh session's hello, and a
// session that authenticated.
void deviceOnHello(const std::shared_ptr<Session>& s, const wire::SessionPacket& p);
// The grace the channel library gives a client address on top of the
// fixed time to authenticate (NIMB_Transport_Set_Auth_Grace), 0 without one.
uint32_t authGraceMs(uint32_t clientIp);
void deviceOnAuthenticated(const std::shared_ptr<Session>& s, bool authenticated);

}  // namespace nimb
