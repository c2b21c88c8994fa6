#include "session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "bytes.h"
#include "nimb_test.h"

namespace nimb {

namespace {
std::mutex g_timingMutex;
NIMB_Timing g_timing{1000, 10000, 15000, 2000, 1500, 300, 5};
std::atomic<NIMB_MessageHandler> g_onMessage{nullptr};
std::atomic<NIMB_ClosedHandler> g_onClosed{nullptr};
std::atomic<NIMB_PassEndHandler> g_onPassEnd{nullptr};
std::atomic<NIMB_AuthGraceFn> g_authGrace{nullptr};

void envInto(const char* name, uint32_t& v) {
    const char* e = std::getenv(name);
    if (e == nullptr || *e == 0) return;
    char* end = nullptr;
    unsigned long x = std::strtoul(e, &end, 10);
    if (end != nullptr && *end == 0 && x > 0 && x < 3600000) v = static_cast<uint32_t>(x);
}
}  // namespace

NIMB_Timing timing() {
    std::lock_guard<std::mutex> lk(g_timingMutex);
    return g_timing;
}

void loadTimingFromEnv() {
    std::lock_guard<std::mutex> lk(g_timingMutex);
    envInto("NIMB_KEEPALIVE_MS", g_timing.keepaliveMs);
    envInto("NIMB_SESSION_TIMEOUT_MS", g_timing.sessionTimeoutMs);
    envInto("NIMB_CONNECT_TIMEOUT_MS", g_timing.connectTimeoutMs);
    envInto("NIMB_MASTER_TIMEOUT_MS", g_timing.masterTimeoutMs);
    envInto("NIMB_DIRECT_TIMEOUT_MS", g_timing.directTimeoutMs);
    envInto("NIMB_LAN_WAIT_MS", g_timing.lanWaitMs);
    envInto("NIMB_LAN_GRACE_MS", g_timing.lanGraceMs);
}

uint8_t cipherOfferFromEnv() {
    const char* e = std::getenv("NIMB_TEST_NO_AES");
    return ownCipherOffer(e == nullptr || std::strcmp(e, "1") != 0);
}

uint64_t keyVolumeFromEnv() {
    const char* e = std::getenv("NIMB_TEST_KEY_VOLUME");
    if (e == nullptr || *e == 0) return kAesKeyVolume;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(e, &end, 10);
    return *end == 0 && v > 0 && v < kAesKeyVolume ? v : kAesKeyVolume;
}

uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Registry& Registry::instance() {
    static Registry r;
    return r;
}

int32_t Registry::newId() {
    std::lock_guard<std::mutex> lk(mutex_);
    int32_t id = next_++;
    if (next_ >= 0x3FFFFFFF) next_ = 1;
    return id;
}

void Registry::add(const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> lk(mutex_);
    sessions_[s->id] = s;
}

std::shared_ptr<Session> Registry::get(int32_t id) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> Registry::remove(int32_t id) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto s = it->second;
    sessions_.erase(it);
    return s;
}

std::vector<std::shared_ptr<Session>> Registry::all() {
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<std::shared_ptr<Session>> v;
    for (auto& [id, s] : sessions_) v.push_back(s);
    return v;
}

size_t Registry::countOpen(bool device) {
    std::lock_guard<std::mutex> lk(mutex_);
    size_t n = 0;
    for (auto& [id, s] : sessions_)
        if (s->device == device && s->state.load() != Session::Closed) ++n;
    return n;
}

size_t Registry::countHeld(bool device) {
    std::lock_guard<std::mutex> lk(mutex_);
    size_t n = 0;
    for (auto& [id, s] : sessions_) n += s->device == device;
    return n;
}

void deliverMessage(int32_t sid, const uint8_t* data, size_t len) {
    if (auto h = g_onMessage.load()) h(sid, data, len);
}

void deliverPassEnd() {
    if (auto h = g_onPassEnd.load()) h();
}

void deliverClosed(int32_t sid, int32_t code) {
    if (auto h = g_onClosed.load()) h(sid, code);
}

uint32_t authGraceMs(uint32_t clientIp) {
    auto grace = g_authGrace.load();
    return grace != nullptr ? grace(clientIp) : 0;
}

bool Session::sendRaw(bool reliable, const std::vector<uint8_t>& pkt) {
    uint8_t chan = reliable ? wire::kChanReliable : wire::kChanMedia;
    if (!relayed) return host->send(link, chan, pkt.data(), pkt.size(), reliable);
    wire::MasterMessage m;
    m.type = wire::M_RELAY_DATA;
    m.relayId = relayId;
    m.payload = pkt.data();
    m.payloadLen = pkt.size();
    auto env = wire::encodeMasterMessage(m);
    return host->send(link, chan, env.data(), env.size(), reliable);
}

int32_t Session::sendInner(bool reliable, const uint8_t* data, size_t len) {
    NIMB_TransportPart part{data, len, nullptr, 0};
    return sendBatch(reliable, &part, 1);
}

int32_t Session::sendBatch(bool reliable, const NIMB_TransportPart* messages, size_t count) {
    int st = state.load();
    if (st == Closed) {
        int c = closeCode.load();
        return c != 0 ? c : NIMB_ER_INVALID_SID;
    }
    if (st != Open) return NIMB_ER_INVALID_SID;
    // Relayed packets travel inside the master's relay record: its type and
    // the relay id come first.
    constexpr size_t kRelayPrefix = 5;
    const size_t prefix = relayed ? kRelayPrefix : 0;
    const uint8_t stream = reliable ? wire::kStreamReliable : wire::kStreamUnreliable;
    const uint8_t chan = reliable ? wire::kChanReliable : wire::kChanMedia;
    const enet_uint32 flags = reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    // In a large batch, groups this large keep the network thread sending
    // while the next group is sealed; the first is smaller, so that sending
    // starts soon. A batch of up to kSentHere messages (a video frame of up
    // to about 77 KB) goes out from this thread group by group instead:
    // waking the network thread costs such a frame more time than sealing
    // beside its sending saves.
    constexpr size_t kGroup = 16;
    constexpr size_t kSentHere = 64;
    ENetPacket* group[kGroup];
    size_t grouped = 0, groupSize = 4;
    thread_local std::vector<uint8_t> plain(wire::kMaxPlainLen);
    bool wornOut = false;
    // An unreliable batch is one media frame: it takes its room in what
    // waits for the peer before a byte is sealed, and is dropped whole when
    // there is none (the receiver sees it as a lost frame).
    FrameMark frame;
    if (!reliable) {
        size_t bytes = 0;
        for (size_t i = 0; i < count; ++i)
            bytes += prefix + wire::kSealedHeaderLen + messages[i].headLen + messages[i].bodyLen + wire::kTagLen;
        frame.tag = host->admitFrame(link, count, bytes);
        if (frame.tag == 0) return 0;
        frame.first = true;
    }
    // sendHere: see Host::queue; end: the frame's last packets.
    auto hand = [&](bool sendHere, bool end) -> int32_t {
        frame.last = end;
        bool ok = host->queue(link, chan, group, grouped, sendHere, frame);
        frame.first = false;
        grouped = 0;
        // A reliable message that cannot be queued means the link is gone.
        return ok || !reliable ? 0 : NIMB_ER_REMOTE_TIMEOUT_DISCONNECT;
    };
    for (size_t i = 0; i < count; ++i) {
        const NIMB_TransportPart& m = messages[i];
        const size_t len = m.headLen + m.bodyLen;
        if (len == 0 || len > wire::kMaxPlainLen) {
            int32_t rc = grouped > 0 ? hand(true, true) : 0;
            return rc != 0 ? rc : NIMB_ER_INVALID_ARG;
        }
        if (m.headLen > 0) std::memcpy(plain.data(), m.head, m.headLen);
        if (m.bodyLen > 0) std::memcpy(plain.data() + m.headLen, m.body, m.bodyLen);
        ENetPacket* pkt = enet_packet_create(nullptr, prefix + wire::kSealedHeaderLen + len + wire::kTagLen, flags);
        if (pkt == nullptr) {
            int32_t rc = grouped > 0 ? hand(true, true) : 0;
            return rc != 0 ? rc : NIMB_ER_INVALID_ARG;
        }
        if (relayed) {
            pkt->data[0] = wire::M_RELAY_DATA;
            for (int b = 0; b < 4; ++b) pkt->data[1 + b] = static_cast<uint8_t>(relayId >> (8 * b));
        }
        // From the announced sequence number on, the session's re-keyed
        // send key seals.
        const uint64_t seq = txSeq[stream].fetch_add(1);
        const bool rekeyed = seq >= txSwitch[stream].load();
        const AeadKey& key = rekeyed ? nextTx : txKey;
        sealInto(key, stream, seq, plain.data(), len, pkt->data + prefix);
        const uint64_t sealed = sealedBytes[rekeyed ? 1 : 0].fetch_add(len + wire::kTagLen) + len + wire::kTagLen;
        if (key.cipher() == Cipher::Aes256Gcm && sealed >= keyVolume) wornOut = true;
        group[grouped++] = pkt;
        if (grouped == groupSize || i + 1 == count) {
            if (int32_t rc = hand(i + 1 == count || count <= kSentHere, i + 1 == count)) return rc;
            groupSize = kGroup;
        }
    }
    lastTx = nowMs();
    // What was sealed is sent; the key seals nothing more than the bye
    // (which passes here again, as the flag is already set).
    if (wornOut && !keyWornOut.exchange(true)) closeLocal();
    return 0;
}

void Session::onPacket(const uint8_t* data, size_t len) {
    wire::SessionPacket p;
    if (!wire::parseSessionPacket(data, len, p)) return;
    int st = state.load();
    if (st == Closed) return;
    switch (p.type) {
    case wire::P_HELLO:
        if (device && st == Handshake) deviceOnHello(shared_from_this(), p);
        return;
    case wire::P_HELLO_ACK: {
        if (device || st != Handshake) return;
        // An answer to another hello (a stale packet of an earlier
        // connection that ENet handed to this one) is not ours at all.
        if (sodium_memcmp(p.echo, own.nonce, sizeof p.echo) != 0) return;
        // Our hello had an offer: an answer without one was made to a hello
        // that someone stripped of it, and is refused as a forgery.
        if (!p.hasOffer) {
            refusedCode = NIMB_ER_DEVICE_KEY_MISMATCH;
            return;
        }
        SessionKeys k;
        if (!deriveKeys(true, own, p.key, p.nonce, CipherOffers{true, cipherOffer, p.offer}, k)) return;
        // The answer must come from the device the UID is known by, signed
        // over this very exchange (both cipher offers included); anything
        // else is refused before a single sealed packet passes.
        if (!haveExpected || sodium_memcmp(p.identity, expected, sizeof expected) != 0 ||
            !verifyTranscript(p.identity, k.transcript, p.signature)) {
            refusedCode = NIMB_ER_DEVICE_KEY_MISMATCH;
            return;
        }
        std::memcpy(identity, p.identity, sizeof identity);
        keys = k;
        useKeys();
        lastRx = nowMs();
        state = Open;
        return;
    }
    case wire::P_HELLO_REFUSED:
        if (!device && st == Handshake) refusedCode = p.code;
        return;
    case wire::P_SEALED:
        break;
    default:
        return;
    }
    if (st != Open) return;
    // Reused: what was opened is handed on before the next packet comes.
    thread_local std::vector<uint8_t> plain;
    {
        std::lock_guard<std::mutex> lk(rxMutex);
        if (!window[p.stream].check(p.seq)) return;
        bool opened;
        if (!keysInstalled.load()) {
            opened = open(rxKey, p, plain);
        } else if (rxSwitch[p.stream].load() != UINT64_MAX) {
            opened = open(p.seq >= rxSwitch[p.stream].load() ? nextRx : rxKey, p, plain);
        } else {
            // The peer's switch is not announced yet: either key may be in use.
            opened = open(rxKey, p, plain) || open(nextRx, p, plain);
        }
        if (!opened) return;
        window[p.stream].accept(p.seq);
    }
    lastRx = nowMs();
    if (plain.empty()) return;
    switch (plain[0]) {
    case wire::S_KEEPALIVE:
        return;
    case wire::S_BYE:
        markClosed(NIMB_ER_SESSION_CLOSE_BY_REMOTE);
        return;
    case wire::S_REKEY: {
        wire::Reader r(plain.data() + 1, plain.size() - 1);
        uint64_t from[wire::kStreamCount];
        for (auto& f : from) f = r.u64();
        if (!r.done()) return;
        for (int i = 0; i < wire::kStreamCount; ++i) {
            uint64_t none = UINT64_MAX;
            rxSwitch[i].compare_exchange_strong(none, from[i]);
        }
        return;
    }
    default:
        if (plain[0] >= wire::kFirstChannelType) deliverMessage(id, plain.data(), plain.size());
        return;
    }
}

void Session::markClosed(int32_t code) {
    int expected = state.load();
    while (expected != Closed) {
        if (state.compare_exchange_weak(expected, Closed)) {
            closeCode = code;
            if (!relayed && link) {
                // A bye from the peer is followed by its own disconnect of the
                // connection. Answering it with a second one would leave a
                // disconnect of ours in flight after the peer let go; once the
                // peer's host reuses that connection's slot for its next
                // connect to us, ENet applies it to the new connection, which
                // then fails while it is being made.
                if (code != NIMB_ER_SESSION_CLOSE_BY_REMOTE) host->disconnect(link, wire::kDiscBye, true);
                // The peer's context and the session refer to each other.
                std::lock_guard<std::mutex> lk(link->sessionMutex);
                link->session.reset();
            } else if (relayed) {
                // The master frees the relay and tells the other side.
                wire::MasterMessage m;
                m.type = wire::M_RELAY_CLOSE;
                m.relayId = relayId;
                m.reason = code == NIMB_ER_REMOTE_TIMEOUT_DISCONNECT ? 1 : 0;
                auto env = wire::encodeMasterMessage(m);
                host->send(link, wire::kChanReliable, env.data(), env.size(), true);
            }
            if (id >= 0) deliverClosed(id, code);
            return;
        }
    }
}

namespace {
void deriveDirectionKey(const uint8_t secret[32], const char* label, Cipher cipher, AeadKey& out) {
    uint8_t key[32];
    crypto_generichash(key, sizeof key, reinterpret_cast<const uint8_t*>(label), std::strlen(label), secret, 32);
    out.set(cipher, key);
    sodium_memzero(key, sizeof key);
}
}  // namespace

void Session::useKeys() {
    txKey.set(keys.cipher, keys.tx);
    rxKey.set(keys.cipher, keys.rx);
}

int32_t Session::installKeys(const uint8_t secret[32]) {
    std::lock_guard<std::mutex> lk(rekeyMutex);
    if (state.load() != Open) return NIMB_ER_INVALID_SID;
    if (keysInstalled.load()) return 0;  // only the first authentication re-keys
    const char* c2d = "nimb-rekey-client-to-device-v1";
    const char* d2c = "nimb-rekey-device-to-client-v1";
    deriveDirectionKey(secret, device ? d2c : c2d, keys.cipher, nextTx);
    deriveDirectionKey(secret, device ? c2d : d2c, keys.cipher, nextRx);
    keysInstalled = true;
    return 0;
}

int32_t Session::switchKeys() {
    std::lock_guard<std::mutex> lk(rekeyMutex);
    if (!keysInstalled.load()) return NIMB_ER_INVALID_SID;
    if (keysSwitched.exchange(true)) return 0;
    // Room for the messages other threads are sealing right now with the
    // old keys; every number from `from` on is sealed with the new ones.
    constexpr uint64_t kGap = 1024;
    uint64_t from[wire::kStreamCount];
    for (int i = 0; i < wire::kStreamCount; ++i) from[i] = txSeq[i].load() + kGap;
    wire::Writer w;
    w.u8(wire::S_REKEY);
    for (uint64_t f : from) w.u64(f);
    auto msg = w.take();
    int32_t rc = sendInner(true, msg.data(), msg.size());
    for (int i = 0; i < wire::kStreamCount; ++i) {
        txSwitch[i] = from[i];
        uint64_t cur = txSeq[i].load();
        while (cur < from[i] && !txSeq[i].compare_exchange_weak(cur, from[i])) {
        }
    }
    authenticated = true;
    if (device) deviceOnAuthenticated(shared_from_this(), true);
    return rc;
}

void Session::closeLocal() {
    if (state.load() == Open) {
        uint8_t bye[2] = {wire::S_BYE, 0};
        sendInner(true, bye, sizeof bye);
    }
    markClosed(NIMB_ER_INVALID_SID);
}

void onDirectPeerEvent(NetEvent& e) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> lk(e.ctx->sessionMutex);
        s = e.ctx->session;
    }
    if (!s) return;
    if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        if (e.channel != wire::kChanControl) s->onPacket(e.bytes(), e.length());
    } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
        // markClosed also lets go of the context's reference to the session.
        s->markClosed(e.data == wire::kDiscBye ? NIMB_ER_SESSION_CLOSE_BY_REMOTE : NIMB_ER_REMOTE_TIMEOUT_DISCONNECT);
    }
}

void tickSession(const std::shared_ptr<Session>& s, uint32_t now) {
    if (s->state.load() != Session::Open) return;
    NIMB_Timing t = timing();
    if (elapsedMs(now, s->lastRx.load()) > t.sessionTimeoutMs) {
        s->markClosed(NIMB_ER_REMOTE_TIMEOUT_DISCONNECT);
        return;
    }
    if (elapsedMs(now, s->lastTx.load()) >= t.keepaliveMs) {
        uint8_t ka = wire::S_KEEPALIVE;
        s->sendInner(true, &ka, 1);
    }
}

}  // namespace nimb

extern "C" {

void NIMB_Transport_Set_Handlers(NIMB_MessageHandler onMessage, NIMB_ClosedHandler onClosed) {
    nimb::g_onMessage = onMessage;
    nimb::g_onClosed = onClosed;
}

void NIMB_Transport_Set_Pass_End_Handler(NIMB_PassEndHandler onPassEnd) { nimb::g_onPassEnd = onPassEnd; }

int32_t NIMB_Transport_Send(int32_t sessionId, int reliable, const uint8_t* data, size_t len) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    if (data == nullptr || len == 0 || data[0] < nimb::wire::kFirstChannelType) return NIMB_ER_INVALID_ARG;
    return s->sendInner(reliable != 0, data, len);
}

int32_t NIMB_Transport_Send_Batch(int32_t sessionId, int reliable, const struct NIMB_TransportPart* messages,
                                  size_t count) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    if (messages == nullptr) return count == 0 ? 0 : NIMB_ER_INVALID_ARG;
    for (size_t i = 0; i < count; ++i) {
        const NIMB_TransportPart& m = messages[i];
        const uint8_t* first = m.headLen > 0 ? m.head : m.body;
        if (first == nullptr || m.headLen + m.bodyLen == 0 || first[0] < nimb::wire::kFirstChannelType ||
            (m.bodyLen > 0 && m.body == nullptr))
            return NIMB_ER_INVALID_ARG;
    }
    return s->sendBatch(reliable != 0, messages, count);
}

int32_t NIMB_Transport_Set_Channel_Used(int32_t sessionId, uint8_t channel, int used) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    if (channel >= 32) return NIMB_ER_INVALID_ARG;
    if (used)
        s->channelsInUse.fetch_or(1u << channel);
    else
        s->channelsInUse.fetch_and(~(1u << channel));
    return 0;
}

int32_t NIMB_Transport_Is_Device(int32_t sessionId) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    return s->device ? 1 : 0;
}

int32_t NIMB_Transport_Binding(int32_t sessionId, uint8_t out[32]) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s || out == nullptr) return NIMB_ER_INVALID_SID;
    if (s->state.load() == nimb::Session::Handshake) return NIMB_ER_INVALID_SID;
    std::memcpy(out, s->keys.binding, 32);
    return 0;
}

int32_t NIMB_Transport_Session_Keys(int32_t sessionId, uint8_t binding[32], uint8_t deviceKey[32]) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s || binding == nullptr || deviceKey == nullptr) return NIMB_ER_INVALID_SID;
    if (s->state.load() != nimb::Session::Open) return NIMB_ER_INVALID_SID;
    std::memcpy(binding, s->keys.binding, 32);
    std::memcpy(deviceKey, s->identity, 32);
    return 0;
}

int32_t NIMB_Transport_Install_Keys(int32_t sessionId, const uint8_t secret[32]) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s || secret == nullptr) return NIMB_ER_INVALID_SID;
    return s->installKeys(secret);
}

int32_t NIMB_Transport_Switch_Keys(int32_t sessionId) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    return s->switchKeys();
}

void NIMB_Transport_Set_Auth_Grace(NIMB_AuthGraceFn grace) { nimb::g_authGrace = grace; }

int32_t NIMB_Transport_Auth_Time_Left(int32_t sessionId) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    if (!s->device || s->authenticated.load()) return INT32_MAX;
    uint32_t spent = nimb::elapsedMs(nimb::nowMs(), s->helloAt.load());
    uint32_t within = s->authWithinMs.load();
    return spent >= within ? 0 : static_cast<int32_t>(std::min<uint32_t>(within - spent, INT32_MAX));
}

int32_t NIMB_Transport_Wrong_Password(int32_t sessionId) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    if (s->device && !s->authenticated.load()) nimb::deviceOnAuthenticated(s, false);
    return 0;
}

int32_t NIMB_Transport_Is_Authenticated(int32_t sessionId) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    return s->authenticated.load() ? 1 : 0;
}

int32_t NIMB_Test_Session_Cipher(int32_t sessionId) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s || s->state.load() != nimb::Session::Open) return NIMB_ER_INVALID_SID;
    return static_cast<int32_t>(s->keys.cipher);
}

int32_t NIMB_Transport_Client_Address(int32_t sessionId, uint32_t* ip, uint16_t* port) {
    auto s = nimb::Registry::instance().get(sessionId);
    if (!s || ip == nullptr || port == nullptr) return NIMB_ER_INVALID_SID;
    *ip = s->device ? s->clientIp : s->remote.host;
    *port = s->device ? s->clientPort : s->remote.port;
    return 0;
}

void NIMB_Set_Timing(const struct NIMB_Timing* t) {
    if (t == nullptr) return;
    std::lock_guard<std::mutex> lk(nimb::g_timingMutex);
    auto set = [](uint32_t v, uint32_t& dst) {
        if (v != 0) dst = v;
    };
    set(t->keepaliveMs, nimb::g_timing.keepaliveMs);
    set(t->sessionTimeoutMs, nimb::g_timing.sessionTimeoutMs);
    set(t->connectTimeoutMs, nimb::g_timing.connectTimeoutMs);
    set(t->masterTimeoutMs, nimb::g_timing.masterTimeoutMs);
    set(t->directTimeoutMs, nimb::g_timing.directTimeoutMs);
    set(t->lanWaitMs, nimb::g_timing.lanWaitMs);
    set(t->lanGraceMs, nimb::g_timing.lanGraceMs);
}

void NIMB_Get_Timing(struct NIMB_Timing* t) {
    if (t != nullptr) *t = nimb::timing();
}

}  // extern "C"
