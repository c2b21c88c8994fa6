#include "master_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace nimb {

MasterServer::~MasterServer() {
    if (host_ != nullptr) enet_host_destroy(host_);
}

bool MasterServer::start(const ENetAddress& address, const Options& options) {
    if (enet_initialize() != 0) return false;
    options_ = options;
    host_ = enet_host_create(&address, options.maxPeers, wire::kChanCount, 0, 0);
    if (host_ == nullptr) return false;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(host_->socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    port_ = ntohs(a.sin_port);
    return true;
}

void MasterServer::reply(ENetPeer* peer, const wire::MasterMessage& m, uint8_t channel) {
    auto b = wire::encodeMasterMessage(m);
    ENetPacket* p = enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE);
    if (p != nullptr && enet_peer_send(peer, channel, p) != 0) enet_packet_destroy(p);
}

void MasterServer::closeRelay(uint32_t id, ENetPeer* from, uint8_t reason) {
    auto it = relays_.find(id);
    if (it == relays_.end()) return;
    Relay r = it->second;
    relays_.erase(it);
    for (ENetPeer* p : {r.client, r.device}) {
        auto pi = peers_.find(p);
        if (pi != peers_.end()) pi->second.relays.erase(id);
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
    if (pi == peers_.end()) return;
    wire::MasterMessage m;
    if (!wire::parseMasterMessage(packet->data, packet->dataLength, m)) return;
    PeerInfo& info = pi->second;
    switch (m.type) {
    case wire::M_LOGIN: {
        if (!info.uid.empty() && info.uid != m.uid) {
            auto old = devices_.find(info.uid);
            if (old != devices_.end() && old->second.peer == peer) devices_.erase(old);
        }
        // The newest login of a UID wins: a device that restarted must not
        // wait for its old connection to time out.
        info.uid = m.uid;
        devices_[m.uid] = Device{peer, m.flags};
        wire::MasterMessage ok;
        ok.type = wire::M_LOGIN_OK;
        reply(peer, ok);
        return;
    }
    case wire::M_LOOKUP: {
        wire::MasterMessage r;
        r.type = wire::M_LOOKUP_RESULT;
        r.req = m.req;
        auto d = devices_.find(m.uid);
        if (d == devices_.end()) {
            r.status = wire::kStatusUnknown;
        } else {
            r.status = wire::kStatusOk;
            r.ip = d->second.peer->address.host;
            r.port = d->second.peer->address.port;
            r.flags = d->second.flags;
        }
        reply(peer, r);
        return;
    }
    case wire::M_RELAY_OPEN: {
        wire::MasterMessage r;
        r.type = wire::M_RELAY_OPENED;
        r.req = m.req;
        auto d = devices_.find(m.uid);
        if (d == devices_.end()) {
            r.status = wire::kStatusUnknown;
        } else if (info.relays.size() >= options_.maxRelaysPerPeer || d->second.peer == peer ||
                   peers_[d->second.peer].relays.size() >= options_.maxRelaysPerPeer) {
            r.status = wire::kStatusRefused;
        } else {
            uint32_t id;
            do {
                id = rng_();
            } while (id == 0 || relays_.count(id) != 0);
            relays_[id] = Relay{peer, d->second.peer};
            info.relays.insert(id);
            peers_[d->second.peer].relays.insert(id);
            r.status = wire::kStatusOk;
            r.relayId = id;
        }
        reply(peer, r);
        return;
    }
    case wire::M_RELAY_DATA: {
        auto it = relays_.find(m.relayId);
        if (it == relays_.end()) return;
        ENetPeer* to = it->second.client == peer   ? it->second.device
                       : it->second.device == peer ? it->second.client
                                                   : nullptr;
        if (to == nullptr || channel == wire::kChanControl) return;
        // Passed on as it came: the same relay id, channel and reliability.
        ENetPacket* p = enet_packet_create(packet->data, packet->dataLength, packet->flags & ENET_PACKET_FLAG_RELIABLE);
        if (p != nullptr && enet_peer_send(to, channel, p) != 0) enet_packet_destroy(p);
        return;
    }
    case wire::M_RELAY_CLOSE: {
        auto it = relays_.find(m.relayId);
        if (it == relays_.end() || (it->second.client != peer && it->second.device != peer)) return;
        closeRelay(m.relayId, peer, m.reason == 1 ? 1 : 0);
        return;
    }
    default:
        return;  // replies travel only from the master
    }
}

void MasterServer::onDisconnect(ENetPeer* peer, uint32_t data) {
    auto pi = peers_.find(peer);
    if (pi == peers_.end()) return;
    if (!pi->second.uid.empty()) {
        auto d = devices_.find(pi->second.uid);
        if (d != devices_.end() && d->second.peer == peer) devices_.erase(d);
    }
    std::set<uint32_t> relays = pi->second.relays;
    uint8_t reason = data == wire::kDiscBye ? 0 : 1;
    for (uint32_t id : relays) closeRelay(id, peer, reason);
    peers_.erase(peer);
}

void MasterServer::run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        ENetEvent ev;
        int n = enet_host_service(host_, &ev, 50);
        while (n > 0) {
            switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT:
                if (ev.data != wire::kConnectMaster) {
                    enet_peer_disconnect_now(ev.peer, wire::kDiscRefused);
                    break;
                }
                peers_[ev.peer] = PeerInfo{};
                enet_peer_timeout(ev.peer, 0, options_.peerTimeoutMs, options_.peerTimeoutMs);
                enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                             ENET_PEER_PACKET_THROTTLE_SCALE, 0);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                onReceive(ev.peer, ev.channelID, ev.packet);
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
        enet_host_flush(host_);
    }
    for (size_t i = 0; i < host_->peerCount; ++i)
        if (host_->peers[i].state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(&host_->peers[i], wire::kDiscBye);
    enet_host_flush(host_);
}

}  // namespace nimb
