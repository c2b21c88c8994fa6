// Client side of the session library: initialisation, connect by UID
// (the LAN and the master servers at once: on the LAN, else direct, else
// relayed), session queries and LAN search.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "lan.h"
#include "nimb_apis.h"
#include "nimb_test.h"
#include "session.h"

namespace nimb {
namespace {

constexpr uint32_t kVersion = 0x01000000u;

using IdentityKey = std::array<uint8_t, wire::kIdentityKeyLen>;

// One connect by UID, from the moment its id is handed out: a stop may come
// before the connect has even started, and must not be lost then.
struct Attempt {
    std::atomic<bool> stop{false};
    bool started = false;  // under g_attemptMutex
    // LAN answers with these keys are passed over (NIMB_Connect_Skip_Keys_Of);
    // set before the connect begins, under g_attemptMutex.
    std::vector<IdentityKey> skipKeys;
};

// As many as one LAN query keeps answers for: a connect that went through
// them all has nothing left to skip to.
constexpr size_t kMaxSkippedKeys = 16;

// Ids handed out but not yet connected are remembered this many at most;
// the oldest is forgotten first (a caller that took an id and never used it).
constexpr size_t kMaxReservedIds = 1024;

struct PendingReply {
    std::atomic<bool> done{false};
    wire::MasterMessage msg;  // without payload
};

struct MasterLink {
    std::string text;
    std::shared_ptr<PeerCtx> ctx;
    uint32_t failedAt = 0;
    bool failed = false;
};

// Everything NIMB_Initialize sets up; connects hold a reference so that a
// de-initialisation under them cannot pull it away.
struct ClientStack {
    std::shared_ptr<Host> host;
    uint8_t cipherOffer = wire::kOfferXChaCha20Poly1305;  // of every session's hello
    uint64_t keyVolume = kAesKeyVolume;                    // of every session
    std::mutex mutex;  // guards masters, pending, relays
    std::vector<MasterLink> masters;
    std::map<uint32_t, std::shared_ptr<PendingReply>> pending;
    std::map<std::pair<int, uint32_t>, std::weak_ptr<Session>> relays;
    std::atomic<uint32_t> nextReq{1};

    void onEvent(NetEvent& e);
    void onTick();
    void closeRelaysOf(int masterIndex, int32_t code);
};

std::mutex g_initMutex;
std::shared_ptr<ClientStack> g_stack;
std::atomic<uint32_t> g_maxSessions{16};
std::mutex g_lanMutex;
std::string g_lanAddress;
uint16_t g_lanPort = 0;
std::mutex g_attemptMutex;
std::map<int32_t, std::shared_ptr<Attempt>> g_attempts;
// The identity key each UID was last seen with through a master, or that
// a LAN answer named and a channel start then proved the password on; the
// LAN step holds a device to it, or takes the LAN answer's key on first use.
std::mutex g_knownKeysMutex;
std::map<std::string, IdentityKey> g_knownKeys;
constexpr size_t kMaxKnownKeys = 4096;

// onlyIfUnknown: a key that only a LAN answer named does not replace one a
// master named meanwhile.
void rememberKey(const std::string& uid, const uint8_t key[wire::kIdentityKeyLen], bool onlyIfUnknown = false) {
    std::lock_guard<std::mutex> lk(g_knownKeysMutex);
    if (onlyIfUnknown && g_knownKeys.count(uid) != 0) return;
    if (g_knownKeys.size() >= kMaxKnownKeys && g_knownKeys.count(uid) == 0) g_knownKeys.erase(g_knownKeys.begin());
    std::memcpy(g_knownKeys[uid].data(), key, wire::kIdentityKeyLen);
}

bool knownKey(const std::string& uid, uint8_t out[wire::kIdentityKeyLen]) {
    std::lock_guard<std::mutex> lk(g_knownKeysMutex);
    auto it = g_knownKeys.find(uid);
    if (it == g_knownKeys.end()) return false;
    std::memcpy(out, it->second.data(), wire::kIdentityKeyLen);
    return true;
}

std::shared_ptr<ClientStack> stack() {
    std::lock_guard<std::mutex> lk(g_initMutex);
    return g_stack;
}

void ClientStack::closeRelaysOf(int masterIndex, int32_t code) {
    std::vector<std::shared_ptr<Session>> gone;
    {
        std::lock_guard<std::mutex> lk(mutex);
        for (auto it = relays.begin(); it != relays.end();) {
            if (it->first.first == masterIndex) {
                if (auto s = it->second.lock()) gone.push_back(s);
                it = relays.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : gone) s->markClosed(code);
}

void ClientStack::onEvent(NetEvent& e) {
    auto& ctx = e.ctx;
    if (ctx->kind == PeerCtx::Direct) return onDirectPeerEvent(e);
    // A master connection.
    if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
        closeRelaysOf(ctx->masterIndex, NIMB_ER_REMOTE_TIMEOUT_DISCONNECT);
        return;
    }
    if (e.type != ENET_EVENT_TYPE_RECEIVE) return;
    wire::MasterMessage m;
    if (!wire::parseMasterMessage(e.bytes(), e.length(), m)) return;
    switch (m.type) {
    case wire::M_LOOKUP_RESULT:
    case wire::M_RELAY_OPENED: {
        std::shared_ptr<PendingReply> p;
        {
            std::lock_guard<std::mutex> lk(mutex);
            auto it = pending.find(m.req);
            if (it == pending.end()) return;
            p = it->second;
            pending.erase(it);
        }
        p->msg = m;
        p->done = true;
        return;
    }
    case wire::M_RELAY_DATA:
    case wire::M_RELAY_CLOSE: {
        std::shared_ptr<Session> s;
        {
            std::lock_guard<std::mutex> lk(mutex);
            auto it = relays.find({ctx->masterIndex, m.relayId});
            if (it != relays.end()) s = it->second.lock();
        }
        if (!s) return;
        if (m.type == wire::M_RELAY_DATA) {
            s->onPacket(m.payload, m.payloadLen);
        } else {
            s->markClosed(m.reason == 1 ? NIMB_ER_REMOTE_TIMEOUT_DISCONNECT : NIMB_ER_SESSION_CLOSE_BY_REMOTE);
        }
        return;
    }
    default:
        return;
    }
}

void ClientStack::onTick() {
    uint32_t now = nowMs();
    for (auto& s : Registry::instance().all())
        if (!s->device && s->host == host) tickSession(s, now);
    std::lock_guard<std::mutex> lk(mutex);
    for (auto it = relays.begin(); it != relays.end();) {
        auto s = it->second.lock();
        if (!s || s->state.load() == Session::Closed) {
            it = relays.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t earlier(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0 ? a : b; }
bool passed(uint32_t deadline) { return static_cast<int32_t>(nowMs() - deadline) >= 0; }

// One connect by UID. The LAN and the master servers are asked at once: a
// query goes to the LAN-search address first, and its answers are collected
// while the masters are reached and asked. The LAN only finds the address:
// while a master is configured, its answers wait for that master's lookup
// result (at most the master time-out), and are tried only with the key the
// master names. A master that does not know the UID or cannot be reached
// leaves the LAN answer's own key, taken on first use. The first good path
// wins, the LAN when it answers by the lookup result or within a short grace
// after it.
class Connector {
public:
    Connector(std::shared_ptr<ClientStack> st, std::string uid, int32_t sid, Attempt& a,
              std::vector<IdentityKey> skipKeys, uint32_t deadline)
        : st_(std::move(st)), uid_(std::move(uid)), sid_(sid), a_(a), skipKeys_(std::move(skipKeys)),
          deadline_(deadline) {}

    int32_t run();

private:
    // 0 = open; a device refusal (negative code) is final; kUnreachable lets
    // the caller try the next way.
    static constexpr int32_t kUnreachable = 1;
    // A wait that ended because the LAN answered (only waits that allow it).
    static constexpr int32_t kLanAnswered = 2;

    // Waits until pred() holds: 0, or the stop, the deadline, or a LAN
    // answer that may be tried when lanInterrupts. Polls: every wait here is
    // a connect step that takes milliseconds at best anyway.
    template <class Pred>
    int32_t wait(Pred pred, uint32_t deadline, bool lanInterrupts = false) {
        for (;;) {
            if (pred()) return 0;
            if (a_.stop.load()) return NIMB_ER_CONNECT_STOPPED;
            if (lanInterrupts && lanAnswered()) return kLanAnswered;
            if (passed(deadline)) return NIMB_ER_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A LAN answer is in and may be tried: no master's word is awaited for
    // it any more (none is configured, one answered, or the hold ran out).
    bool lanAnswered() {
        if (lan_ == nullptr || (lanHeld_ && !passed(lanHoldEnd_))) return false;
        return lan_->poll();
    }
    bool skipped(const uint8_t key[wire::kIdentityKeyLen]) const {
        for (const IdentityKey& k : skipKeys_)
            if (std::memcmp(k.data(), key, k.size()) == 0) return true;
        return false;
    }
    // The devices of the LAN's answers not yet tried, in turn: 0 once one
    // opened, the stop, or kUnreachable. A LAN answer never ends the
    // connect otherwise: one that fails in any way (another key than the
    // one known, a bad signature, a refusal, silence) is a failed direct
    // attempt, and the next answer or the masters' way is tried.
    int32_t tryLan();
    int32_t tryDirect(const ENetAddress& addr, uint8_t mode, uint32_t stepDeadline, const uint8_t* key,
                      bool firstUse = false);
    int32_t tryRelay(int masterIndex, std::shared_ptr<PeerCtx> master, const uint8_t* key);
    int32_t handshake(const std::shared_ptr<Session>& s, uint32_t stepDeadline);
    // The master's connection, or nullptr with the reason in *why (0 when
    // it failed, else the wait's code).
    std::shared_ptr<PeerCtx> ensureMaster(int i, int32_t* why);
    // Sends m to the master of ctx and waits for its answer. The master lets
    // go of a connection that holds nothing and asked nothing for a while; a
    // request that crossed that goes again on a new connection, which then
    // replaces ctx.
    std::shared_ptr<PendingReply> ask(std::shared_ptr<PeerCtx>& ctx, wire::MasterMessage m,
                                      uint32_t stepDeadline, bool lanInterrupts, int32_t* err);
    std::shared_ptr<Session> newSession(uint8_t mode, const uint8_t* key, bool firstUse = false) {
        auto s = std::make_shared<Session>();
        std::memcpy(s->expected, key, sizeof s->expected);
        s->haveExpected = true;
        s->keyOnFirstUse = firstUse;
        s->skippedKeys = skipKeys_;
        s->id = sid_;
        s->device = false;
        s->mode = mode;
        s->host = st_->host;
        std::snprintf(s->uid, sizeof s->uid, "%s", uid_.c_str());
        s->own.generate();
        s->cipherOffer = st_->cipherOffer;
        s->keyVolume = st_->keyVolume;
        return s;
    }

    std::shared_ptr<ClientStack> st_;
    std::string uid_;
    int32_t sid_;
    Attempt& a_;
    std::vector<IdentityKey> skipKeys_;
    uint32_t deadline_;
    LanProbe* lan_ = nullptr;  // the LAN step, when there is one
    // While set, LAN answers wait for a master's lookup result, until
    // lanHoldEnd_ at the latest.
    bool lanHeld_ = false;
    uint32_t lanHoldEnd_ = 0;
    int32_t lanFailure_ = 0;   // how the last device a LAN answer named refused
    // All LAN attempts together take at most one direct time-out, so that
    // answers naming silent hosts cannot hold the masters' way up.
    uint32_t lanBudgetEnd_ = 0;
    bool lanTried_ = false;
};

int32_t Connector::handshake(const std::shared_ptr<Session>& s, uint32_t stepDeadline) {
    if (!s->sendRaw(true, wire::encodeHello(wire::P_HELLO, s->own.pk, s->own.nonce, &s->cipherOffer)))
        return kUnreachable;
    int rc = wait(
        [&] {
            return s->state.load() != Session::Handshake || s->refusedCode.load() != 0 ||
                   (s->link && s->link->state.load() == -1);
        },
        stepDeadline);
    if (rc == NIMB_ER_CONNECT_STOPPED) return rc;
    if (s->refusedCode.load() != 0) return s->refusedCode.load();
    if (s->state.load() != Session::Open) return kUnreachable;
    return 0;
}

int32_t Connector::tryDirect(const ENetAddress& addr, uint8_t mode, uint32_t stepDeadline, const uint8_t* key,
                             bool firstUse) {
    auto ctx = st_->host->connect(addr, wire::kConnectSession, PeerCtx::Direct, -1);
    if (!ctx) return kUnreachable;
    int rc = wait([&] { return ctx->state.load() != 0; }, stepDeadline);
    if (rc != 0 || ctx->state.load() != 1) {
        st_->host->disconnect(ctx, wire::kDiscNone, false);
        return rc == NIMB_ER_CONNECT_STOPPED ? rc : kUnreachable;
    }
    auto s = newSession(mode, key, firstUse);
    s->link = ctx;
    s->remote = addr;
    {
        std::lock_guard<std::mutex> lk(ctx->sessionMutex);
        ctx->session = s;
    }
    rc = handshake(s, stepDeadline);
    if (rc != 0) {
        s->markClosed(NIMB_ER_INVALID_SID);
        return rc;
    }
    Registry::instance().add(s);
    return 0;
}

int32_t Connector::tryLan() {
    while (lanAnswered()) {
        LanAnswer found = lan_->take();
        if (!lanTried_) {
            lanTried_ = true;
            lanBudgetEnd_ = nowMs() + timing().directTimeoutMs;
        }
        if (passed(lanBudgetEnd_)) continue;
        ENetAddress addr{};
        addr.host = found.ip;
        addr.port = found.port;
        // The key known for this UID, or the LAN answer's on first use
        // (unless a start refused it earlier in the caller's connect). An
        // answer that names another key than the known one cannot be the
        // device: nothing is sent to it.
        uint8_t key[wire::kIdentityKeyLen];
        const bool firstUse = !knownKey(uid_, key);
        if (firstUse) {
            if (skipped(found.key)) continue;
            std::memcpy(key, found.key, sizeof key);
        } else if (std::memcmp(key, found.key, sizeof key) != 0) {
            lanFailure_ = NIMB_ER_DEVICE_KEY_MISMATCH;
            continue;
        }
        int32_t rc = tryDirect(addr, kModeLan, earlier(deadline_, lanBudgetEnd_), key, firstUse);
        if (rc == 0 || rc == NIMB_ER_CONNECT_STOPPED) return rc;
        if (rc < 0) lanFailure_ = rc;
    }
    return kUnreachable;
}

std::shared_ptr<PeerCtx> Connector::ensureMaster(int i, int32_t* why) {
    *why = 0;
    std::shared_ptr<PeerCtx> ctx;
    {
        // One connection per master, however many connects want it at once.
        std::lock_guard<std::mutex> lk(st_->mutex);
        auto& m = st_->masters[static_cast<size_t>(i)];
        if (m.ctx && m.ctx->state.load() == 1) return m.ctx;
        // A master that failed a moment ago is not waited for again at once.
        if (m.failed && nowMs() - m.failedAt < 1000) return nullptr;
        if (!m.ctx || m.ctx->state.load() == -1) {
            ENetAddress addr{};
            if (!resolveEndpoint(m.text.c_str(), addr)) return nullptr;
            m.ctx = st_->host->connect(addr, wire::kConnectMaster, PeerCtx::Master, i);
            if (!m.ctx) return nullptr;
        }
        ctx = m.ctx;
    }
    uint32_t d = earlier(deadline_, nowMs() + timing().masterTimeoutMs);
    int32_t rc = wait([&] { return ctx->state.load() != 0; }, d, true);
    bool ok = ctx->state.load() == 1;
    std::lock_guard<std::mutex> lk(st_->mutex);
    auto& m = st_->masters[static_cast<size_t>(i)];
    if (ok) {
        m.failed = false;
        return ctx;
    }
    // Left while it was still connecting: the connection stays for later;
    // unless the LAN's hold for it ran out, which is its time-out as well
    // (and then the next connects do not wait for it again).
    if ((rc == kLanAnswered && !lanHeld_) || rc == NIMB_ER_CONNECT_STOPPED) {
        *why = rc;
        return nullptr;
    }
    if (rc == kLanAnswered) *why = rc;
    if (m.ctx == ctx) {
        m.failed = true;
        m.failedAt = nowMs();
        st_->host->disconnect(ctx, wire::kDiscNone, false);
        m.ctx.reset();
    }
    return nullptr;
}

std::shared_ptr<PendingReply> Connector::ask(std::shared_ptr<PeerCtx>& ctx, wire::MasterMessage m,
                                             uint32_t stepDeadline, bool lanInterrupts, int32_t* err) {
    auto p = std::make_shared<PendingReply>();
    m.req = st_->nextReq.fetch_add(1);
    {
        std::lock_guard<std::mutex> lk(st_->mutex);
        st_->pending[m.req] = p;
    }
    auto bytes = wire::encodeMasterMessage(m);
    *err = 0;
    // Once: a master that closes every new connection at once as idle is
    // not asked without end.
    for (bool again = true;; again = false) {
        if (!st_->host->send(ctx, wire::kChanControl, bytes.data(), bytes.size(), true)) {
            *err = kUnreachable;
        } else {
            int rc = wait([&] { return p->done.load() || ctx->state.load() == -1; }, stepDeadline, lanInterrupts);
            if (rc != 0) *err = rc;
            if (!p->done.load() && rc == 0) *err = kUnreachable;
        }
        bool crossed = *err == kUnreachable && ctx->state.load() == -1 && ctx->disconnectData.load() == wire::kDiscIdle;
        if (!again || !crossed) break;
        int32_t why = 0;
        auto fresh = ensureMaster(ctx->masterIndex, &why);
        if (!fresh) {
            if (why != 0) *err = why;
            break;
        }
        ctx = fresh;
        *err = 0;
    }
    std::lock_guard<std::mutex> lk(st_->mutex);
    st_->pending.erase(m.req);
    return *err == 0 ? p : nullptr;
}

int32_t Connector::tryRelay(int i, std::shared_ptr<PeerCtx> master, const uint8_t* key) {
    wire::MasterMessage m;
    m.type = wire::M_RELAY_OPEN;
    m.uid = uid_;
    int32_t err = 0;
    auto p = ask(master, m, deadline_, false, &err);
    if (!p) return err;
    if (p->msg.status == wire::kStatusUnknown) return NIMB_ER_UNKNOWN_DEVICE;
    if (p->msg.status != wire::kStatusOk) return NIMB_ER_DEVICE_NOT_LISTENING;
    auto s = newSession(kModeRelay, key);
    s->relayed = true;
    s->relayId = p->msg.relayId;
    s->link = master;
    s->remote = master->address;
    {
        std::lock_guard<std::mutex> lk(st_->mutex);
        st_->relays[{i, s->relayId}] = s;
    }
    int32_t rc = handshake(s, deadline_);
    if (rc != 0) {
        s->markClosed(NIMB_ER_INVALID_SID);
        return rc;
    }
    Registry::instance().add(s);
    return 0;
}

int32_t Connector::run() {
    const NIMB_Timing t = timing();
    // 1. The LAN query goes out first; its answer is taken whenever it comes
    // while the masters are asked.
    std::string lanAddr;
    uint16_t lanPort;
    {
        std::lock_guard<std::mutex> lk(g_lanMutex);
        lanAddr = g_lanAddress;
        lanPort = g_lanPort;
    }
    LanProbe lan;
    if (!lanAddr.empty() && lan.start(lanAddr, lanPort, uid_, t.lanWaitMs)) lan_ = &lan;

    // 2. The master servers, in order.
    size_t count;
    {
        std::lock_guard<std::mutex> lk(st_->mutex);
        count = st_->masters.size();
    }
    // The LAN answers wait for the first master's word, at most its time-out.
    lanHeld_ = count > 0;
    lanHoldEnd_ = nowMs() + t.masterTimeoutMs;
    bool reachable = false;
    for (size_t i = 0; i < count; ++i) {
        if (a_.stop.load()) return NIMB_ER_CONNECT_STOPPED;
        if (passed(deadline_)) return NIMB_ER_TIMEOUT;
        if (lanAnswered()) {
            int32_t rc = tryLan();
            if (rc <= 0) return rc;
        }
        int mi = static_cast<int>(i);
        int32_t why = 0;
        auto master = ensureMaster(mi, &why);
        if (why == NIMB_ER_CONNECT_STOPPED) return why;
        if (why == kLanAnswered) {
            int32_t rc = tryLan();
            if (rc <= 0) return rc;
            --i;  // the LAN did not lead anywhere: this master again
            continue;
        }
        if (!master) continue;
        wire::MasterMessage m;
        m.type = wire::M_LOOKUP;
        m.uid = uid_;
        int32_t err = 0;
        auto p = ask(master, m, earlier(deadline_, nowMs() + t.masterTimeoutMs), true, &err);
        if (err == NIMB_ER_CONNECT_STOPPED) return err;
        if (err == kLanAnswered) {
            int32_t rc = tryLan();
            if (rc <= 0) return rc;
            --i;
            continue;
        }
        if (!p) continue;
        reachable = true;
        lanHeld_ = false;
        if (p->msg.status != wire::kStatusOk) continue;
        rememberKey(uid_, p->msg.key);
        // The LAN is preferred: it may answer a moment after the master.
        if (lan_ != nullptr && lan_->pending()) {
            int32_t rc = wait([&] { return !lan_->pending(); }, earlier(deadline_, nowMs() + t.lanGraceMs));
            if (rc == NIMB_ER_CONNECT_STOPPED) return rc;
        }
        if (lanAnswered()) {
            int32_t rc = tryLan();
            if (rc <= 0) return rc;
        }
        // 3. Direct when the device allows it, else through this master's relay.
        if ((p->msg.flags & wire::kLoginRelayOnly) == 0) {
            ENetAddress addr{};
            addr.host = p->msg.ip;
            addr.port = p->msg.port;
            int32_t rc = tryDirect(addr, kModeDirect, earlier(deadline_, nowMs() + t.directTimeoutMs), p->msg.key);
            if (rc <= 0) return rc;
        }
        int32_t rc = tryRelay(mi, master, p->msg.key);
        if (rc <= 0) return rc;
    }
    // No master led to the device: the LAN may still answer within its wait.
    lanHeld_ = false;
    while (lan_ != nullptr) {
        int32_t rc = wait([&] { return !lan_->pending(); }, deadline_);
        if (rc == NIMB_ER_CONNECT_STOPPED) return rc;
        if (!lanAnswered()) break;
        rc = tryLan();
        if (rc <= 0) return rc;
    }
    if (a_.stop.load()) return NIMB_ER_CONNECT_STOPPED;
    if (passed(deadline_)) return NIMB_ER_TIMEOUT;
    // No way is left: a device that a LAN answer named and that refused
    // says more than that the masters do not know the UID.
    if (lanFailure_ != 0) return lanFailure_;
    return reachable ? NIMB_ER_UNKNOWN_DEVICE : NIMB_ER_NO_SERVER_NOR_LAN;
}

}  // namespace
}  // namespace nimb

using namespace nimb;

extern "C" {

int32_t NIMB_Set_Max_Session_Number(uint32_t count) {
    if (count == 0 || count > 1024) return NIMB_ER_INVALID_ARG;
    g_maxSessions = count;
    return 0;
}

int32_t NIMB_Initialize(uint16_t udpPort, const char* master1, const char* master2, const char* master3,
                        const char* master4) {
    std::lock_guard<std::mutex> lk(g_initMutex);
    if (g_stack) return NIMB_ER_ALREADY_INITIALIZED;
    if (!enetStartup() || !cryptoInit()) return NIMB_ER_NOT_INITIALIZED;
    loadTimingFromEnv();
    auto st = std::make_shared<ClientStack>();
    st->cipherOffer = cipherOfferFromEnv();
    st->keyVolume = keyVolumeFromEnv();
    for (const char* m : {master1, master2, master3, master4}) {
        if (m == nullptr || *m == 0) continue;
        MasterLink link;
        link.text = m;
        st->masters.push_back(link);
    }
    ENetAddress bind{};
    bind.host = ENET_HOST_ANY;
    bind.port = udpPort;
    // Test option: the local address to send from (another loopback
    // address stands in for another host).
    const char* local = std::getenv("NIMB_TEST_CLIENT_ADDRESS");
    bool bound = udpPort != 0 || (local != nullptr && *local != 0 && enet_address_set_host_ip(&bind, local) == 0);
    ClientStack* raw = st.get();
    st->host = Host::create(bound ? &bind : nullptr, g_maxSessions.load() + 8,
                            [raw](NetEvent& e) { raw->onEvent(e); }, [raw] { raw->onTick(); });
    if (!st->host) return NIMB_ER_NOT_INITIALIZED;
    st->host->setPeerTimeout(timing().sessionTimeoutMs);
    st->host->start();
    g_stack = st;
    return 0;
}

int32_t NIMB_DeInitialize(void) {
    std::shared_ptr<ClientStack> st;
    {
        std::lock_guard<std::mutex> lk(g_initMutex);
        st.swap(g_stack);
    }
    if (!st) return NIMB_ER_NOT_INITIALIZED;
    {
        // Running connects end; ids handed out for later are void.
        std::lock_guard<std::mutex> lk(g_attemptMutex);
        for (auto it = g_attempts.begin(); it != g_attempts.end();) {
            it->second->stop = true;
            it = it->second->started ? std::next(it) : g_attempts.erase(it);
        }
    }
    for (auto& s : Registry::instance().all()) {
        if (s->device || s->host != st->host) continue;
        Registry::instance().remove(s->id);
        s->closeLocal();
    }
    st->host->shutdown();
    return 0;
}

int32_t NIMB_Get_Version(uint32_t* version) {
    if (version == nullptr) return NIMB_ER_INVALID_ARG;
    *version = kVersion;
    return 0;
}

int32_t NIMB_Set_Lan_Search_Address(const char* address, uint16_t port) {
    std::lock_guard<std::mutex> lk(g_lanMutex);
    if (address == nullptr || *address == 0) {
        g_lanAddress.clear();
        g_lanPort = 0;
        return 0;
    }
    in_addr a{};
    if (port == 0 || inet_pton(AF_INET, address, &a) != 1) return NIMB_ER_INVALID_ARG;
    g_lanAddress = address;
    g_lanPort = port;
    return 0;
}

int32_t NIMB_Get_SessionID(void) {
    if (!stack()) return NIMB_ER_NOT_INITIALIZED;
    int32_t id = Registry::instance().newId();
    std::lock_guard<std::mutex> lk(g_attemptMutex);
    size_t reserved = 0;
    for (auto& [sid, a] : g_attempts) reserved += a->started ? 0 : 1;
    for (auto it = g_attempts.begin(); reserved >= kMaxReservedIds && it != g_attempts.end();) {
        if (!it->second->started) {
            it = g_attempts.erase(it);
            --reserved;
        } else {
            ++it;
        }
    }
    g_attempts[id] = std::make_shared<Attempt>();
    return id;
}

int32_t NIMB_Connect_ByUID_Parallel(const char* uid, int32_t sessionId) {
    auto st = stack();
    if (!st) return NIMB_ER_NOT_INITIALIZED;
    if (uid == nullptr || sessionId < 0) return NIMB_ER_INVALID_ARG;
    // The attempt exists since its id was handed out; a stop that came in
    // between is seen here. An id the caller chose itself gets one now.
    std::shared_ptr<Attempt> a;
    {
        std::lock_guard<std::mutex> lk(g_attemptMutex);
        auto& slot = g_attempts[sessionId];
        if (!slot) slot = std::make_shared<Attempt>();
        if (slot->started) return NIMB_ER_INVALID_SID;  // that id connects already
        slot->started = true;
        a = slot;
    }
    auto finish = [&](int32_t rc) {
        std::lock_guard<std::mutex> lk(g_attemptMutex);
        auto it = g_attempts.find(sessionId);
        if (it != g_attempts.end() && it->second == a) g_attempts.erase(it);
        return rc;
    };
    if (a->stop.load()) return finish(NIMB_ER_CONNECT_STOPPED);
    std::string u(uid, strnlen(uid, 64));
    if (!wire::validUid(u)) return finish(NIMB_ER_UNKNOWN_DEVICE);  // no such UID can be registered
    if (Registry::instance().get(sessionId)) return finish(NIMB_ER_INVALID_SID);
    if (Registry::instance().countOpen(false) >= g_maxSessions.load()) return finish(NIMB_ER_EXCEED_MAX_SESSION);
    std::vector<IdentityKey> skipKeys;
    {
        std::lock_guard<std::mutex> lk(g_attemptMutex);
        skipKeys = a->skipKeys;
    }
    uint32_t deadline = nowMs() + timing().connectTimeoutMs;
    int32_t rc = finish(Connector(st, u, sessionId, *a, std::move(skipKeys), deadline).run());
    if (rc == 0 && a->stop.load()) {
        // Stopped in the very moment it opened: the caller sees the stop.
        if (auto s = Registry::instance().remove(sessionId)) s->closeLocal();
        return NIMB_ER_CONNECT_STOPPED;
    }
    return rc == 0 ? sessionId : rc;
}

int32_t NIMB_Connect_Stop_BySID(int32_t sessionId) {
    std::lock_guard<std::mutex> lk(g_attemptMutex);
    auto it = g_attempts.find(sessionId);
    if (it != g_attempts.end()) it->second->stop = true;
    return 0;
}

int32_t NIMB_Connect_Skip_Keys_Of(int32_t sessionId, int32_t refusedSessionId) {
    auto refused = Registry::instance().get(refusedSessionId);
    if (!refused || refused->device || !refused->keyOnFirstUse || refused->keyProven.load())
        return NIMB_ER_INVALID_SID;
    std::vector<IdentityKey> keys = refused->skippedKeys;
    IdentityKey own{};
    std::memcpy(own.data(), refused->expected, own.size());
    keys.push_back(own);
    std::lock_guard<std::mutex> lk(g_attemptMutex);
    auto it = g_attempts.find(sessionId);
    // Only an id handed out whose connect has not begun.
    if (it == g_attempts.end() || it->second->started) return NIMB_ER_INVALID_SID;
    if (keys.size() > kMaxSkippedKeys) return NIMB_ER_INVALID_ARG;
    it->second->skipKeys = std::move(keys);
    return 0;
}

int32_t NIMB_Transport_Password_Proven(int32_t sessionId) {
    auto s = Registry::instance().get(sessionId);
    if (!s || s->device) return NIMB_ER_INVALID_SID;
    if (s->keyOnFirstUse && !s->keyProven.exchange(true)) rememberKey(s->uid, s->expected, true);
    return 0;
}

int32_t NIMB_Session_Check(int32_t sessionId, uint8_t info[64]) {
    auto s = Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    if (info != nullptr) {
        std::memset(info, 0, 64);
        info[0] = s->mode;
        info[1] = s->device ? 1 : 0;
        info[2] = s->keyOnFirstUse && !s->keyProven.load() ? 1 : 0;
        std::memcpy(info + 4, &s->remote.host, 4);  // network byte order
        info[8] = static_cast<uint8_t>(s->remote.port);
        info[9] = static_cast<uint8_t>(s->remote.port >> 8);
        for (int i = 0; i < 4; ++i) info[12 + i] = static_cast<uint8_t>(s->relayId >> (8 * i));
        std::memcpy(info + 16, s->uid, sizeof s->uid);
    }
    if (s->state.load() == Session::Closed) {
        // The closer sets the state before the code; a closed session never
        // reads as alive in between.
        const int32_t code = s->closeCode.load();
        return code != 0 ? code : NIMB_ER_INVALID_SID;
    }
    return 0;
}

int32_t NIMB_Session_Close(int32_t sessionId) {
    auto s = Registry::instance().remove(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    s->closeLocal();
    return 0;
}

uint32_t NIMB_Test_Open_Client_Sessions() {
    return static_cast<uint32_t>(Registry::instance().countHeld(false));
}

int32_t NIMB_Session_Get_Free_Channel(int32_t sessionId) {
    auto s = Registry::instance().get(sessionId);
    if (!s) return NIMB_ER_INVALID_SID;
    if (s->state.load() == Session::Closed) return s->closeCode.load();
    uint32_t used = s->channelsInUse.load();
    for (int ch = 1; ch < 32; ++ch)
        if ((used & (1u << ch)) == 0) return ch;
    return NIMB_ER_NO_FREE_CHANNEL;
}

int32_t NIMB_Lan_Search(struct __st_LanSearchInfo* results, int32_t maxCount, int32_t timeoutMs) {
    if (results == nullptr || maxCount <= 0) return 0;
    std::string addr;
    uint16_t port;
    {
        std::lock_guard<std::mutex> lk(g_lanMutex);
        addr = g_lanAddress;
        port = g_lanPort;
    }
    if (addr.empty()) return 0;
    int32_t n = 0;
    uint32_t wait = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
    lanQuery(addr, port, "", wait, nullptr, [&](const LanAnswer& a) {
        // One row per device that answered: a repeated answer adds nothing,
        // but a second device claiming the same UID from another address
        // (or port) is shown, so that callers can tell the UID is ambiguous.
        __st_LanSearchInfo r;
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.UID, sizeof r.UID, "%s", a.uid.c_str());
        in_addr ia{};
        ia.s_addr = a.ip;
        inet_ntop(AF_INET, &ia, r.IP, sizeof r.IP);
        r.port = a.port;
        for (int32_t i = 0; i < n; ++i)
            if (std::strncmp(results[i].UID, r.UID, sizeof r.UID) == 0 &&
                std::strncmp(results[i].IP, r.IP, sizeof r.IP) == 0 && results[i].port == r.port)
                return true;
        results[n++] = r;
        return n < maxCount;
    });
    return n;
}

}  // extern "C"
