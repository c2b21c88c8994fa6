/*
 * Runs the master as a single-threaded ENet host. run services network events and hands received
 * messages to onReceive, then after each round commits pending key bindings, expires unproven
 * relays and closes unidentified or idle connections. peers_ holds per-connection state, devices_
 * maps each logged-in UID to its current connection, and relays_ pairs a client with a device so
 * that relay data is forwarded between the two. A device logs in with a challenge and a signed
 * proof. A first-time UID is bound in the registry and answered only after commitBindings has
 * written that binding, with new bindings rationed per connection and per source address.
 */
#include "master_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sodium.h>

#include <chrono>
#include <algorithm>
#include <cstring>

#include "host_limits.h"

namespace nimb {

MasterServer::~MasterServer() {
    if (host_ != nullptr) enet_host_destroy(host_);
}

namespace {
// Milliseconds of the steady clock cut to 32 bits. Callers compare times by unsigned subtraction,
// which stays correct across the wrap.
uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

bool MasterServer::start(const ENetAddress& address, const Options& options) {
    if (enet_initialize() != 0 || sodium_init() < 0) return false;
    options_ = options;
    if (!registry_.open(options.registryPath)) return false;
    host_ = enet_host_create(&address, options.maxPeers, wire::kChanCount, 0, 0);
    if (host_ == nullptr) return false;
    // The first callback counts a peer as unidentified while it is missing from peers_ or not yet
    // identified. The second counts it as idle while it is missing or holds nothing.
    unidentified_ = std::make_unique<UnidentifiedLimit>(
        options.maxUnidentifiedPerAddress, options.identifyTimeoutMs,
        [this](ENetPeer* p) {
            auto it = peers_.find(p);
            return it == peers_.end() || !it->second.identified;
        },
        options.maxIdlePerAddress,
        [this](ENetPeer* p) {
            auto it = peers_.find(p);
            return it == peers_.end() || !holdsSomething(p, it->second);
        });
    host_->maximumPacketSize = wire::kMaxEnetPacket;
    host_->maximumWaitingData = wire::kMaxEnetWaitingData;
    // Every relayed frame passes through this one socket.
    setSocketBuffers(host_->socket, kSocketBufferBytes);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // The bound port is read back, so a port 0 in the address yields the one the system chose.
    if (getsockname(host_->socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    port_ = ntohs(a.sin_port);
    return true;
}

void MasterServer::reply(ENetPeer* peer, const wire::MasterMessage& m, uint8_t channel) {
    auto b = wire::encodeMasterMessage(m);
    ENetPacket* p = enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE);
    // On a failed send the packet is still ours and is destroyed; after a successful send ENet
    // owns it.
    if (p != nullptr && enet_peer_send(peer, channel, p) != 0) enet_packet_destroy(p);
}

void MasterServer::closeRelay(uint32_t id, ENetPeer* from, uint8_t reason) {
    auto it = relays_.find(id);
    if (it == relays_.end()) return;
    // The relay is copied because it is used after its map entry is erased.
    Relay r = it->second;
    relays_.erase(it);
    // Both ends leave the relay. Each end except the one that caused the close is sent
    // M_RELAY_CLOSE with the reason.
    for (ENetPeer* p : {r.client, r.device}) {
        auto pi = peers_.find(p);
        if (pi != peers_.end()) {
            pi->second.relays.erase(id);
            // Its idle time starts when its last relay ends.
            pi->second.lastRequestAt = nowMs();
        }
        if (p == from) continue;
        wire::MasterMessage m;
        m.type = wire::M_RELAY_CLOSE;
        m.relayId = id;
        m.reason = reason;
        reply(p, m, wire::kChanReliable);
    }
}

void MasterServer::onReceive(ENetPeer* peer, uint8_t channel, const ENetPacket* packet) {
    auto pi = peers_.find(peer);
    // Packets from peers without an entry, such as those refused at connect, are ignored.
    if (pi == peers_.end()) return;
    wire::MasterMessage m;
    if (!wire::parseMasterMessage(packet->data, packet->dataLength, m)) return;
    PeerInfo& info = pi->second;
    // Only these three requests identify a connection; a login proof or relay traffic sent before
    // them leaves it unidentified.
    if (m.type == wire::M_LOGIN || m.type == wire::M_LOOKUP || m.type == wire::M_RELAY_OPEN) info.identified = true;
    // Relay data does not refresh the idle clock; an open relay already keeps its peers through
    // holdsSomething.
    if (info.identified && m.type != wire::M_RELAY_DATA) info.lastRequestAt = nowMs();
    switch (m.type) {
    case wire::M_LOGIN:
    case wire::M_LOGIN_PROOF:
        onLogin(peer, info, m);
        return;
    case wire::M_LOOKUP: {
        wire::MasterMessage r;
        r.type = wire::M_LOOKUP_RESULT;
        r.req = m.req;
        auto d = devices_.find(m.uid);
        if (d == devices_.end()) {
            r.status = wire::kStatusUnknown;
        } else {
            r.status = wire::kStatusOk;
            // Gives the client the device's address as the master sees it, with the device's flags
            // and identity key.
            r.ip = d->second.peer->address.host;
            r.port = d->second.peer->address.port;
            r.flags = d->second.flags;
            std::memcpy(r.key, d->second.key.data(), sizeof r.key);
        }
        reply(peer, r);
        return;
    }
    case wire::M_RELAY_OPEN:
        onRelayOpen(peer, info, m);
        return;
    case wire::M_RELAY_AUTHED: {
        auto it = relays_.find(m.relayId);
        // Only the device end of the relay may report the outcome of authentication.
        if (it == relays_.end() || it->second.device != peer) return;
        // Status 1 proves the relay, which exempts it from expireRelays. Any other status restarts
        // its timer, once per relay.
        if (m.status == 1) {
            it->second.authenticated = true;
        } else if (!it->second.extended) {
            // A wrong password was answered: time for one more try, once,
            // so that nothing a peer sends keeps an unproven relay open.
            it->second.openedAt = nowMs();
            it->second.extended = true;
        }
        return;
    }
    case wire::M_RELAY_DATA: {
        auto it = relays_.find(m.relayId);
        if (it == relays_.end()) return;
        // Data goes to the opposite end of the relay; a peer that is neither end gets nothing.
        ENetPeer* to = it->second.client == peer   ? it->second.device
                       : it->second.device == peer ? it->second.client
                                                   : nullptr;
        // Relay data that arrives on the control channel is dropped.
        if (to == nullptr || channel == wire::kChanControl) return;
        // Passed on as it came: the same relay id, channel and reliability.
        ENetPacket* p = enet_packet_create(packet->data, packet->dataLength, packet->flags & ENET_PACKET_FLAG_RELIABLE);
        if (p != nullptr && enet_peer_send(to, channel, p) != 0) enet_packet_destroy(p);
        return;
    }
    case wire::M_RELAY_CLOSE: {
        auto it = relays_.find(m.relayId);
        if (it == relays_.end() || (it->second.client != peer && it->second.device != peer)) return;
        // A reason of 1 passes through; any other value is sent on as 0.
        closeRelay(m.relayId, peer, m.reason == 1 ? 1 : 0);
        return;
    }
    default:
        return;  // replies travel only from the master
    }
}

void MasterServer::refuseLogin(ENetPeer* peer, uint8_t status) {
    wire::MasterMessage r;
    r.type = wire::M_LOGIN_REFUSED;
    r.status = status;
    reply(peer, r);
}

bool MasterServer::RateBudget::full(uint32_t now, uint32_t perMinute) const {
    // A negative token count means the budget was never used, which counts as full. Otherwise the
    // refill since at is added: at 60 per minute, 20 tokens plus 40000 ms give 20 + 40 = 60, which
    // is full.
    return tokens < 0 || tokens + static_cast<double>(now - at) * perMinute / 60000.0 >= perMinute;
}

bool MasterServer::RateBudget::take(uint32_t now, uint32_t perMinute) {
    // On first use the budget starts with a whole minute's allowance.
    if (tokens < 0) tokens = perMinute;
    // The budget refills at perMinute per 60000 ms and is capped at perMinute.
    tokens = std::min<double>(perMinute, tokens + static_cast<double>(now - at) * perMinute / 60000.0);
    at = now;
    // A binding needs one whole token; a refusal still records the refill.
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

// A new binding spends from the connection's budget and its address's.
bool MasterServer::takeBind(ENetPeer* peer, PeerInfo& info) {
    uint32_t now = nowMs();
    uint32_t ip = peer->address.host;
    // The address table holds at most 65536 entries. A new address first triggers a sweep of
    // budgets that have refilled, and it is refused if the table is still full.
    if (bindsByAddress_.size() >= 65536 && bindsByAddress_.count(ip) == 0) {
        // Addresses whose budget refilled owe nothing: forget them.
        for (auto it = bindsByAddress_.begin(); it != bindsByAddress_.end();)
            it = it->second.full(now, options_.bindsPerMinutePerAddress) ? bindsByAddress_.erase(it) : std::next(it);
        if (bindsByAddress_.size() >= 65536) return false;
    }
    RateBudget& byAddress = bindsByAddress_[ip];
    // The address budget is spent on a copy, which is stored only when the connection's budget
    // also allows the binding. A refusal therefore costs the address nothing.
    RateBudget probe = byAddress;
    if (!probe.take(now, options_.bindsPerMinutePerAddress) || !info.binds.take(now, options_.bindsPerMinutePerConnection))
        return false;
    byAddress = probe;
    return true;
}

void MasterServer::onLogin(ENetPeer* peer, PeerInfo& info, const wire::MasterMessage& m) {
    // While a proven login waits for its commit, further login messages are ignored.
    if (info.awaitingCommit) return;  // one login at a time
    if (m.type == wire::M_LOGIN) {
        // Prove the key first: sign a fresh challenge.
        info.challenged = true;
        info.loginUid = m.uid;
        info.loginFlags = m.flags;
        std::memcpy(info.loginKey.data(), m.key, info.loginKey.size());
        // Each new M_LOGIN replaces any earlier challenge and claim with fresh random bytes.
        randombytes_buf(info.challenge.data(), info.challenge.size());
        wire::MasterMessage c;
        c.type = wire::M_LOGIN_CHALLENGE;
        std::memcpy(c.challenge, info.challenge.data(), sizeof c.challenge);
        reply(peer, c);
        return;
    }
    // A proof without a challenge is ignored. Clearing the flag lets each challenge be used only
    // once.
    if (!info.challenged) return;
    info.challenged = false;
    // The signature covers the challenge, UID, flags and claimed key, and is checked against that
    // same key.
    auto msg = wire::loginSignedBytes(info.challenge.data(), info.loginUid, info.loginFlags, info.loginKey.data());
    if (crypto_sign_verify_detached(m.signature, msg.data(), msg.size(), info.loginKey.data()) != 0)
        return refuseLogin(peer, wire::kLoginBadProof);
    // Claiming UIDs is cheap for the claimer and permanent: new ones are
    // rationed per connection and per address.
    if (!registry_.isBound(info.loginUid) && !takeBind(peer, info)) return refuseLogin(peer, wire::kLoginTooManyBinds);
    auto bound = registry_.bind(info.loginUid, info.loginKey);
    // The UID belongs to another key: the device that holds it stays.
    if (bound == KeyRegistry::Result::Mismatch || bound == KeyRegistry::Result::Failed)
        return refuseLogin(peer, wire::kLoginKeyMismatch);
    // A binding made in this call, or earlier and not yet committed, delays the answer in either
    // case.
    if (registry_.pending(info.loginUid)) {
        // Answered once the binding is on disk (commitBindings).
        info.awaitingCommit = true;
        awaitingCommit_.push_back(peer);
        return;
    }
    completeLogin(peer, info);
}

void MasterServer::completeLogin(ENetPeer* peer, PeerInfo& info) {
    // A connection that logs in under a different UID gives up its old device entry, but only if
    // it still owns that entry.
    if (!info.uid.empty() && info.uid != info.loginUid) {
        auto old = devices_.find(info.uid);
        if (old != devices_.end() && old->second.peer == peer) devices_.erase(old);
    }
    // The newest login with the bound key wins: a device that restarted
    // must not wait for its old connection to time out.
    info.uid = info.loginUid;
    // Replaces whichever connection held the UID; that connection stays open but lookups no longer
    // find it.
    devices_[info.uid] = Device{peer, info.loginFlags, info.loginKey};
    wire::MasterMessage r;
    r.type = wire::M_LOGIN_OK;
    reply(peer, r);
}

void MasterServer::commitBindings() {
    // Called each loop round, and returns at once when nothing waits.
    if (!registry_.hasPending() && awaitingCommit_.empty()) return;
    // The commit result is not used directly; each waiting login is judged afterwards by check and
    // pending.
    registry_.commit();
    std::vector<ENetPeer*> waiting;
    waiting.swap(awaitingCommit_);
    for (ENetPeer* peer : waiting) {
        auto pi = peers_.find(peer);
        // Gone meanwhile (its slot may hold a new connection by now).
        if (pi == peers_.end() || !pi->second.awaitingCommit) continue;
        PeerInfo& info = pi->second;
        info.awaitingCommit = false;
        // A failed write undid the binding; an edit may have given it away.
        if (registry_.check(info.loginUid, info.loginKey) != KeyRegistry::Result::Matches || registry_.pending(info.loginUid))
            refuseLogin(peer, wire::kLoginKeyMismatch);
        else
            completeLogin(peer, info);
    }
}

bool MasterServer::holdsSomething(ENetPeer* peer, const PeerInfo& info) const {
    // A login under way holds nothing yet: a challenge costs the asker
    // nothing, and a proven one is answered within a round of the loop.
    if (!info.relays.empty()) return true;
    // A connection holds something only while it has a relay or still owns its device entry.
    if (info.uid.empty()) return false;
    auto d = devices_.find(info.uid);
    return d != devices_.end() && d->second.peer == peer;
}

void MasterServer::expireUnidentified() {
    uint32_t now = nowMs();
    // Runs at most once every 50 ms.
    if (now - lastExpiry_ < 50) return;
    lastExpiry_ = now;
    unidentified_->expire(now);
    std::vector<ENetPeer*> late, idle;
    for (auto& [peer, info] : peers_) {
        if (!info.identified) {
            if (now - info.connectedAt > options_.identifyTimeoutMs) late.push_back(peer);
        } else if (now - info.lastRequestAt > options_.idleCloseMs && !holdsSomething(peer, info)) {
            idle.push_back(peer);
        }
    }
    for (ENetPeer* peer : late) {
        // onDisconnect is called directly, because enet_peer_disconnect_now produces no later
        // disconnect event for the peer.
        onDisconnect(peer, wire::kDiscRefused);
        enet_peer_disconnect_now(peer, wire::kDiscRefused);
    }
    // Let go gracefully, so that the client learns why: a request of its
    // that crossed this is dropped here (the peer is no longer ours) and
    // sent again on a new connection.
    for (ENetPeer* peer : idle) {
        // The state is dropped now, so the later disconnect event finds no entry and does nothing.
        onDisconnect(peer, wire::kDiscIdle);
        enet_peer_disconnect(peer, wire::kDiscIdle);
        ++idleClosed_;
    }
}

size_t MasterServer::pendingRelaysOf(ENetPeer* client, uint32_t clientIp, size_t* ofPeer) const {
    size_t n = 0;
    *ofPeer = 0;
    // Proven relays are skipped; one relay can count toward both the address and the peer.
    for (auto& [id, r] : relays_) {
        if (r.authenticated) continue;
        if (r.clientIp == clientIp) ++n;
        if (r.client == client) ++*ofPeer;
    }
    return n;
}

void MasterServer::onRelayOpen(ENetPeer* peer, PeerInfo& info, const wire::MasterMessage& m) {
    wire::MasterMessage r;
    r.type = wire::M_RELAY_OPENED;
    r.req = m.req;
    auto d = devices_.find(m.uid);
    size_t pendingOfPeer = 0;
    size_t pendingOfIp = pendingRelaysOf(peer, peer->address.host, &pendingOfPeer);
    if (d == devices_.end()) {
        r.status = wire::kStatusUnknown;
    } else if (d->second.peer == peer || info.relays.size() >= options_.maxRelaysPerPeer + options_.maxPendingRelaysPerClient ||
               pendingOfPeer >= options_.maxPendingRelaysPerClient ||
               pendingOfIp >= options_.maxPendingRelaysPerClient ||
               peers_[d->second.peer].relays.size() >= options_.maxRelaysPerDevice) {
        r.status = wire::kStatusRefused;
    } else {
        uint32_t id;
        do {
            // Ids are drawn until one is nonzero and unused.
            id = rng_();
        } while (id == 0 || relays_.count(id) != 0);
        relays_[id] = Relay{peer, d->second.peer, peer->address.host, nowMs(), false};
        info.relays.insert(id);
        peers_[d->second.peer].relays.insert(id);
        // The device keys its per-client limits by the client, not by us.
        wire::MasterMessage who;
        who.type = wire::M_RELAY_PEER;
        who.relayId = id;
        who.ip = peer->address.host;
        who.port = peer->address.port;
        // The device hears of the relay before the client is given its id.
        reply(d->second.peer, who, wire::kChanReliable);
        r.status = wire::kStatusOk;
        r.relayId = id;
    }
    reply(peer, r);
}

void MasterServer::expireRelays() {
    uint32_t now = nowMs();
    std::vector<uint32_t> late;
    for (auto& [id, r] : relays_)
        if (!r.authenticated && now - r.openedAt > options_.relayAuthTimeoutMs) late.push_back(id);
    for (uint32_t id : late) closeRelay(id, nullptr, 0);
}

void MasterServer::onDisconnect(ENetPeer* peer, uint32_t data) {
    auto pi = peers_.find(peer);
    if (pi == peers_.end()) return;
    if (!pi->second.uid.empty()) {
        auto d = devices_.find(pi->second.uid);
        if (d != devices_.end() && d->second.peer == peer) devices_.erase(d);
    }
    // A copy is iterated because closeRelay erases ids from the original set.
    std::set<uint32_t> relays = pi->second.relays;
    // A graceful bye closes relays with reason 0; a timeout or any other data gives 1.
    uint8_t reason = data == wire::kDiscBye ? 0 : 1;
    for (uint32_t id : relays) closeRelay(id, peer, reason);
    peers_.erase(peer);
}

void MasterServer::run(const std::atomic<bool>& stop) {
    unidentified_->attach(host_);
    while (!stop.load()) {
        ENetEvent ev;
        // Waits up to 50 ms for a first event, then drains any queued events without waiting.
        int n = enet_host_service(host_, &ev, 50);
        while (n > 0) {
            switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT:
                // A connection whose data is not kConnectMaster is refused at once, and no entry
                // is made for it.
                if (ev.data != wire::kConnectMaster) {
                    enet_peer_disconnect_now(ev.peer, wire::kDiscRefused);
                    break;
                }
                peers_[ev.peer] = PeerInfo{};
                peers_[ev.peer].connectedAt = nowMs();
                enet_peer_timeout(ev.peer, 0, options_.peerTimeoutMs, options_.peerTimeoutMs);
                // An acceleration of the full scale with a deceleration of 0 keeps the throttle at
                // its maximum, so ENet's throttling does not drop unreliable relay data.
                enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                             ENET_PEER_PACKET_THROTTLE_SCALE, 0);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                // Counts packets received while the peer's buffered data is at the cap.
                if (waitingDataAtCap(ev.peer->totalWaitingData, ev.packet->dataLength)) ++waitingDataFull_;
                onReceive(ev.peer, ev.channelID, ev.packet);
                // The packet is freed after handling; forwarding in onReceive makes its own
                // packet.
                enet_packet_destroy(ev.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                onDisconnect(ev.peer, ev.data);
                break;
            default:
                break;
            }
            n = enet_host_check_events(host_, &ev);
        }
        // Logins proven during this round are written and answered before the next wait.
        commitBindings();
        expireRelays();
        expireUnidentified();
        enet_host_flush(host_);
    }
    // On stop, every connected peer is disconnected at once with kDiscBye, and the host is flushed
    // before returning.
    for (size_t i = 0; i < host_->peerCount; ++i)
        if (host_->peers[i].state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(&host_->peers[i], wire::kDiscBye);
    enet_host_flush(host_);
}

}  // namespace nimb
