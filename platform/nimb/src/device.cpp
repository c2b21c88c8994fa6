// Device side of the session library: login to the master and keeping it,
// LAN answers, and accepting sessions (direct or relayed).
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "lan.h"
#include "nimb_apis.h"
#include "session.h"

namespace nimb {
namespace {

struct DeviceStack {
    std::shared_ptr<Host> host;
    std::string uid;
    std::string masterText;
    uint32_t flags = 0;
    int32_t maxSessions = 16;
    std::atomic<bool> accepting{true};
    std::atomic<bool> registered{false};
    Identity identity;
    uint8_t cipherOffer = wire::kOfferXChaCha20Poly1305;  // of every session's answer
    uint64_t keyVolume = kAesKeyVolume;                    // of every session

    std::mutex mutex;  // guards what follows
    std::condition_variable cv;
    std::shared_ptr<PeerCtx> master;
    uint32_t lastLoginTry = 0;
    bool everTried = false;
    std::map<uint32_t, std::weak_ptr<Session>> relays;
    struct RelayPeer {
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t at = 0;
    };
    std::map<uint32_t, RelayPeer> relayPeers;  // the client of a relay, as the master told
    // Direct connections that have not said hello yet.
    std::map<std::shared_ptr<PeerCtx>, uint32_t> silent;
    std::deque<int32_t> acceptQueue;
    LanResponder lan;

    void onEvent(NetEvent& e);
    void onTick();
    std::shared_ptr<Session> newSession() {
        auto s = std::make_shared<Session>();
        s->device = true;
        s->host = host;
        std::snprintf(s->uid, sizeof s->uid, "%s", uid.c_str());
        std::memcpy(s->identity, identity.pk, sizeof s->identity);
        s->own.generate();
        s->cipherOffer = cipherOffer;
        s->keyVolume = keyVolume;
        return s;
    }
    void onHello(const std::shared_ptr<Session>& s, const wire::SessionPacket& p);
    size_t unauthenticatedFrom(uint32_t ip);
};

// Sessions and connections one client address may hold before it has
// proved the password, and how long it has to do so.
constexpr size_t kMaxUnauthenticatedPerClient = 4;
// Connections one address may hold that have not completed ENet's handshake
// or not had a hello accepted; more are dropped before ENet takes them.
constexpr size_t kMaxUnidentifiedPerAddress = 4;
// NIMB_AUTH_TIMEOUT_MS, when set, gives both times below.
uint32_t authTimeoutFromEnv() {
    static const uint32_t ms = [] {
        const char* e = std::getenv("NIMB_AUTH_TIMEOUT_MS");
        long v = e != nullptr ? std::strtol(e, nullptr, 10) : 0;
        return v > 0 && v < 600000 ? static_cast<uint32_t>(v) : 0u;
    }();
    return ms;
}
// How long a connection may stay without a hello (or half-open): saying
// hello costs a client nothing.
uint32_t identifyTimeoutMs() {
    const uint32_t env = authTimeoutFromEnv();
    return env != 0 ? env : 2000u;
}
// How long a session has from its hello to prove the password: a client
// that connects many cameras at once on a slow or busy machine stretches
// each password in that time.
uint32_t authTimeoutMs() {
    const uint32_t env = authTimeoutFromEnv();
    return env != 0 ? env : 8000u;
}

std::mutex g_devMutex;
std::shared_ptr<DeviceStack> g_dev;

std::shared_ptr<DeviceStack> device() {
    std::lock_guard<std::mutex> lk(g_devMutex);
    return g_dev;
}

void refuse(const std::shared_ptr<Session>& s, int32_t code) {
    s->sendRaw(true, wire::encodeRefused(code));
    s->markClosed(NIMB_ER_INVALID_SID);
}

size_t DeviceStack::unauthenticatedFrom(uint32_t ip) {
    size_t n = 0;
    for (auto& o : Registry::instance().all())
        if (o->device && o->host == host && o->clientIp == ip && !o->authenticated.load() &&
            o->state.load() != Session::Closed)
            ++n;
    return n;
}

void DeviceStack::onHello(const std::shared_ptr<Session>& s, const wire::SessionPacket& p) {
    {
        std::lock_guard<std::mutex> lk(mutex);
        silent.erase(s->link);
    }
    if (!accepting.load()) return refuse(s, NIMB_ER_DEVICE_NOT_LISTENING);
    if (Registry::instance().countOpen(true) >= static_cast<size_t>(maxSessions))
        return refuse(s, NIMB_ER_DEVICE_MAX_SESSION);
    // One client address cannot fill the device with sessions that never
    // prove the password: past a few, it may use only the lower half of
    // the session limit, which leaves room for everyone else.
    size_t open = Registry::instance().countOpen(true);
    if (unauthenticatedFrom(s->clientIp) >= kMaxUnauthenticatedPerClient &&
        open + 1 > static_cast<size_t>(maxSessions) / 2)
        return refuse(s, NIMB_ER_DEVICE_MAX_SESSION);
    // A hello without an offer (the first kind) gets XChaCha20-Poly1305 and
    // an answer without one.
    if (!deriveKeys(false, s->own, p.key, p.nonce, CipherOffers{p.hasOffer, p.offer, s->cipherOffer}, s->keys))
        return refuse(s, NIMB_ER_INVALID_ARG);
    s->useKeys();
    s->id = Registry::instance().newId();
    s->lastRx = nowMs();
    s->lastTx = nowMs();
    s->helloAt = nowMs();
    s->authWithinMs = authTimeoutMs() + authGraceMs(s->clientIp);
    s->state = Session::Open;
    Registry::instance().add(s);
    if (!s->relayed) s->link->identified = true;
    uint8_t sig[wire::kSignatureLen];
    signTranscript(identity, s->keys.transcript, sig);
    s->sendRaw(true, wire::encodeHelloAck(s->own.pk, s->own.nonce, p.nonce, identity.pk, sig,
                                          p.hasOffer ? &s->cipherOffer : nullptr));
    {
        std::lock_guard<std::mutex> lk(mutex);
        acceptQueue.push_back(s->id);
    }
    cv.notify_all();
}

void DeviceStack::onEvent(NetEvent& e) {
    auto& ctx = e.ctx;
    if (ctx->kind == PeerCtx::Direct) {
        if (e.type == ENET_EVENT_TYPE_CONNECT) {
            if (e.data != wire::kConnectSession || (flags & NIMB_DEVICE_RELAY_ONLY) != 0) {
                host->disconnect(ctx, wire::kDiscRefused, false);
                return;
            }
            {
                // How many of these one address may hold is the host's
                // limit (limitUnidentified); here they are timed.
                std::lock_guard<std::mutex> lk(mutex);
                silent[ctx] = nowMs();
            }
            auto s = newSession();
            s->link = ctx;
            s->remote = ctx->address;
            s->clientIp = ctx->address.host;
            s->clientPort = ctx->address.port;
            std::lock_guard<std::mutex> lk(ctx->sessionMutex);
            ctx->session = s;
            return;
        }
        if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
            std::lock_guard<std::mutex> lk(mutex);
            silent.erase(ctx);
        }
        return onDirectPeerEvent(e);
    }
    // The master connection.
    if (e.type == ENET_EVENT_TYPE_CONNECT) {
        wire::MasterMessage m;
        m.type = wire::M_LOGIN;
        m.uid = uid;
        m.flags = (flags & NIMB_DEVICE_RELAY_ONLY) ? wire::kLoginRelayOnly : 0;
        std::memcpy(m.key, identity.pk, sizeof m.key);
        auto b = wire::encodeMasterMessage(m);
        host->send(ctx, wire::kChanControl, b.data(), b.size(), true);
        return;
    }
    if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
        registered = false;
        std::vector<std::shared_ptr<Session>> gone;
        {
            std::lock_guard<std::mutex> lk(mutex);
            for (auto& [id, w] : relays)
                if (auto s = w.lock()) gone.push_back(s);
            relays.clear();
        }
        for (auto& s : gone) s->markClosed(NIMB_ER_REMOTE_TIMEOUT_DISCONNECT);
        return;
    }
    wire::MasterMessage m;
    if (!wire::parseMasterMessage(e.bytes(), e.length(), m)) return;
    switch (m.type) {
    case wire::M_LOGIN_CHALLENGE: {
        // Proves the key: the master binds the UID to it.
        wire::MasterMessage proof;
        proof.type = wire::M_LOGIN_PROOF;
        uint8_t f = (flags & NIMB_DEVICE_RELAY_ONLY) ? wire::kLoginRelayOnly : 0;
        sign(identity, wire::loginSignedBytes(m.challenge, uid, f, identity.pk), proof.signature);
        auto b = wire::encodeMasterMessage(proof);
        host->send(ctx, wire::kChanControl, b.data(), b.size(), true);
        return;
    }
    case wire::M_LOGIN_OK:
        registered = true;
        cv.notify_all();
        return;
    case wire::M_LOGIN_REFUSED:
        registered = false;
        // Too many new UIDs from here lately: a new connection logs in
        // again a second later (onTick), when the budget may allow it.
        if (m.status == wire::kLoginTooManyBinds) host->disconnect(ctx, wire::kDiscBye, false);
        return;
    case wire::M_RELAY_PEER: {
        std::lock_guard<std::mutex> lk(mutex);
        if (relayPeers.size() < 4096) relayPeers[m.relayId] = RelayPeer{m.ip, m.port, nowMs()};
        return;
    }
    case wire::M_RELAY_DATA: {
        std::shared_ptr<Session> s;
        {
            std::lock_guard<std::mutex> lk(mutex);
            auto it = relays.find(m.relayId);
            if (it != relays.end()) s = it->second.lock();
            if (!s && m.payloadLen > 0 && m.payload[0] == wire::P_HELLO && relays.size() < 4096) {
                s = newSession();
                s->relayed = true;
                s->relayId = m.relayId;
                s->mode = kModeRelay;
                s->link = ctx;
                s->remote = ctx->address;
                s->clientIp = ctx->address.host;
                s->clientPort = ctx->address.port;
                auto peer = relayPeers.find(m.relayId);
                if (peer != relayPeers.end()) {
                    s->clientIp = peer->second.ip;
                    s->clientPort = peer->second.port;
                    relayPeers.erase(peer);
                }
                s->lastTx = nowMs();
                relays[m.relayId] = s;
            }
        }
        if (s) s->onPacket(m.payload, m.payloadLen);
        return;
    }
    case wire::M_RELAY_CLOSE: {
        std::shared_ptr<Session> s;
        {
            std::lock_guard<std::mutex> lk(mutex);
            auto it = relays.find(m.relayId);
            if (it != relays.end()) {
                s = it->second.lock();
                relays.erase(it);
            }
        }
        if (s) s->markClosed(m.reason == 1 ? NIMB_ER_REMOTE_TIMEOUT_DISCONNECT : NIMB_ER_SESSION_CLOSE_BY_REMOTE);
        return;
    }
    default:
        return;
    }
}

void DeviceStack::onTick() {
    uint32_t now = nowMs();
    for (auto& s : Registry::instance().all()) {
        if (!s->device || s->host != host) continue;
        // A session that has not proved the password in time is closed.
        if (s->state.load() == Session::Open && !s->authenticated.load() &&
            elapsedMs(now, s->helloAt) > s->authWithinMs.load()) {
            Registry::instance().remove(s->id);
            s->closeLocal();
            continue;
        }
        tickSession(s, now);
    }
    std::shared_ptr<PeerCtx> stale;
    std::vector<std::shared_ptr<PeerCtx>> mute;
    bool connect = false;
    std::shared_ptr<PeerCtx> current;
    {
        std::lock_guard<std::mutex> lk(mutex);
        current = master;
    }
    // The master forgets a device it heard nothing from for its peer
    // time-out (ours: both read the session time-out), and answers
    // connects for it as for an unknown device from then on; our own
    // connection would notice only a time-out later. A device that heard
    // nothing for that long (a stopped process, a link that was down)
    // therefore logs in again at once. A merely lossy link still brings an
    // acknowledgement every second or so and keeps its login, and with it
    // its relayed sessions.
    const bool forgotten = current && host->longestSilenceMs(current) > timing().sessionTimeoutMs;
    {
        std::lock_guard<std::mutex> lk(mutex);
        for (auto it = silent.begin(); it != silent.end();) {
            if (elapsedMs(now, it->second) > identifyTimeoutMs()) {
                mute.push_back(it->first);
                it = silent.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = relayPeers.begin(); it != relayPeers.end();)
            it = elapsedMs(now, it->second.at) > 5000 ? relayPeers.erase(it) : std::next(it);
        for (auto it = relays.begin(); it != relays.end();) {
            auto s = it->second.lock();
            // A relayed hello that never led to an open session is dropped too.
            bool dead = !s || s->state.load() == Session::Closed ||
                        (s->state.load() == Session::Handshake && elapsedMs(now, s->lastTx.load()) > 5000);
            it = dead ? relays.erase(it) : std::next(it);
        }
        bool lost = !master || master->state.load() == -1 || (forgotten && master == current) ||
                    (master->state.load() == 0 && elapsedMs(now, lastLoginTry) > timing().masterTimeoutMs);
        // Logs in again, at most once a second, whenever the master was lost.
        if (lost && (!everTried || elapsedMs(now, lastLoginTry) >= 1000)) {
            stale = master;
            master.reset();
            lastLoginTry = now;
            everTried = true;
            connect = true;
        }
    }
    for (auto& c : mute) {
        std::shared_ptr<Session> s;
        {
            std::lock_guard<std::mutex> lk(c->sessionMutex);
            s = c->session;
        }
        if (s && s->state.load() == Session::Handshake) s->markClosed(NIMB_ER_INVALID_SID);
        host->disconnect(c, wire::kDiscRefused, false);
    }
    if (stale) host->disconnect(stale, wire::kDiscNone, false);
    if (!connect) return;
    ENetAddress addr{};
    if (!resolveEndpoint(masterText.c_str(), addr)) return;
    auto ctx = host->connect(addr, wire::kConnectMaster, PeerCtx::Master, 0);
    std::lock_guard<std::mutex> lk(mutex);
    master = ctx;
}

}  // namespace

void deviceOnHello(const std::shared_ptr<Session>& s, const wire::SessionPacket& p) {
    if (auto d = device()) d->onHello(s, p);
}

void deviceOnAuthenticated(const std::shared_ptr<Session>& s, bool authenticated) {
    // The master closes relays whose session does not authenticate in time;
    // a wrong password that was answered gives it time for one more try.
    if (!s->relayed) return;
    wire::MasterMessage m;
    m.type = wire::M_RELAY_AUTHED;
    m.relayId = s->relayId;
    m.status = authenticated ? 1 : 0;
    auto b = wire::encodeMasterMessage(m);
    s->host->send(s->link, wire::kChanReliable, b.data(), b.size(), true);
}

}  // namespace nimb

using namespace nimb;

extern "C" {

namespace {
std::mutex g_keyMutex;
std::string g_keyPath;  // "" = a key for this run only
}  // namespace

int32_t NIMB_Device_Set_Key_File(const char* path) {
    std::lock_guard<std::mutex> lk(g_keyMutex);
    g_keyPath = path != nullptr ? path : "";
    return 0;
}

int32_t NIMB_Device_Get_Identity(uint8_t publicKey[32]) {
    auto d = device();
    if (!d) return NIMB_ER_NOT_INITIALIZED;
    if (publicKey == nullptr) return NIMB_ER_INVALID_ARG;
    std::memcpy(publicKey, d->identity.pk, 32);
    return 0;
}

int32_t NIMB_Device_Login(const char* uid, const char* master, uint16_t udpPort, uint32_t flags,
                          int32_t maxSessions) {
    std::lock_guard<std::mutex> lk(g_devMutex);
    if (g_dev) return NIMB_ER_ALREADY_INITIALIZED;
    if (uid == nullptr || master == nullptr || maxSessions <= 0) return NIMB_ER_INVALID_ARG;
    std::string u(uid, strnlen(uid, 64));
    ENetAddress probe{};
    if (!wire::validUid(u) || !resolveEndpoint(master, probe)) return NIMB_ER_INVALID_ARG;
    if (!enetStartup() || !cryptoInit()) return NIMB_ER_NOT_INITIALIZED;
    loadTimingFromEnv();
    auto d = std::make_shared<DeviceStack>();
    d->uid = u;
    d->masterText = master;
    d->flags = flags;
    d->maxSessions = maxSessions;
    d->cipherOffer = cipherOfferFromEnv();
    d->keyVolume = keyVolumeFromEnv();
    {
        std::lock_guard<std::mutex> klk(g_keyMutex);
        if (g_keyPath.empty())
            d->identity.generate();
        else if (!d->identity.loadOrCreate(g_keyPath.c_str()))
            return NIMB_ER_INVALID_ARG;
    }
    ENetAddress bind{};
    bind.host = ENET_HOST_ANY;
    bind.port = udpPort;
    DeviceStack* raw = d.get();
    d->host = Host::create(&bind, static_cast<size_t>(maxSessions) + 16, [raw](NetEvent& e) { raw->onEvent(e); },
                           [raw] { raw->onTick(); });
    if (!d->host) return NIMB_ER_NOT_INITIALIZED;
    d->host->setPeerTimeout(timing().sessionTimeoutMs);
    d->host->limitUnidentified(kMaxUnidentifiedPerAddress, identifyTimeoutMs());
    d->host->start();
    g_dev = d;
    return 0;
}

int32_t NIMB_Device_Wait_Registered(int32_t timeoutMs) {
    auto d = device();
    if (!d) return NIMB_ER_NOT_INITIALIZED;
    std::unique_lock<std::mutex> lk(d->mutex);
    bool ok = d->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                             [&] { return d->registered.load(); });
    return ok ? 0 : NIMB_ER_TIMEOUT;
}

int32_t NIMB_Device_Get_Port(void) {
    auto d = device();
    return d ? d->host->port() : 0;
}

int32_t NIMB_Device_Lan_Listen(uint16_t port) {
    auto d = device();
    if (!d) return NIMB_ER_NOT_INITIALIZED;
    if (port == 0) return NIMB_ER_INVALID_ARG;
    std::lock_guard<std::mutex> lk(d->mutex);
    return d->lan.start(port, d->uid, d->host->port(), d->identity.pk) ? 0 : NIMB_ER_INVALID_ARG;
}

int32_t NIMB_Device_Set_Accepting(int32_t accepting) {
    auto d = device();
    if (!d) return NIMB_ER_NOT_INITIALIZED;
    d->accepting = accepting != 0;
    return 0;
}

int32_t NIMB_Device_Listen(int32_t timeoutMs) {
    auto d = device();
    if (!d) return NIMB_ER_NOT_INITIALIZED;
    std::unique_lock<std::mutex> lk(d->mutex);
    if (!d->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                        [&] { return !d->acceptQueue.empty(); }))
        return NIMB_ER_TIMEOUT;
    int32_t id = d->acceptQueue.front();
    d->acceptQueue.pop_front();
    return id;
}

int32_t NIMB_Device_Logout(void) {
    std::shared_ptr<DeviceStack> d;
    {
        std::lock_guard<std::mutex> lk(g_devMutex);
        d.swap(g_dev);
    }
    if (!d) return NIMB_ER_NOT_INITIALIZED;
    d->lan.stop();
    for (auto& s : Registry::instance().all()) {
        if (!s->device || s->host != d->host) continue;
        Registry::instance().remove(s->id);
        s->closeLocal();
    }
    std::shared_ptr<PeerCtx> m;
    {
        std::lock_guard<std::mutex> lk(d->mutex);
        m = d->master;
        d->relays.clear();
    }
    if (m) d->host->disconnect(m, wire::kDiscBye, false);
    d->host->shutdown();
    return 0;
}

}  // extern "C"
