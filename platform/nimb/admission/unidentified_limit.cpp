#include "unidentified_limit.h"

#include <enet/protocol.h>

#include <utility>

namespace nimb {

namespace {
// ENet's intercept gives no pointer of ours; each host is serviced by one
// thread, which finds its limit here.
thread_local UnidentifiedLimit* t_limit = nullptr;

// ENet addresses a datagram to no peer only when it carries a connect.
bool isConnect(const uint8_t* data, size_t len) {
    if (data == nullptr || len < 2) return false;
    unsigned peerId = (static_cast<unsigned>(data[0]) << 8 | data[1]) &
                      ~static_cast<unsigned>(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    return peerId == ENET_PROTOCOL_MAXIMUM_PEER_ID;
}

bool incomingHandshake(const ENetPeer& p) {
    return p.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || p.state == ENET_PEER_STATE_CONNECTION_PENDING;
}
}  // namespace

UnidentifiedLimit::UnidentifiedLimit(size_t perAddress, uint32_t deadlineMs, Counts counts)
    : perAddress_(perAddress), deadlineMs_(deadlineMs), counts_(std::move(counts)) {}

UnidentifiedLimit::UnidentifiedLimit(size_t perAddress, uint32_t deadlineMs, Counts counts, size_t idlePerAddress,
                                     Counts holdsNothing)
    : perAddress_(perAddress),
      deadlineMs_(deadlineMs),
      counts_(std::move(counts)),
      idlePerAddress_(idlePerAddress),
      holdsNothing_(std::move(holdsNothing)) {}

// The host may be gone already; its intercept finds no limit on a thread
// where this one is not current (and does nothing then).
UnidentifiedLimit::~UnidentifiedLimit() {
    if (t_limit == this) t_limit = nullptr;
}

void UnidentifiedLimit::attach(ENetHost* host) {
    host_ = host;
    t_limit = this;
    host->intercept = &UnidentifiedLimit::intercept;
}

size_t UnidentifiedLimit::countFrom(uint32_t address) const {
    size_t n = 0;
    if (host_ == nullptr) return 0;
    for (size_t i = 0; i < host_->peerCount; ++i) {
        ENetPeer* p = &host_->peers[i];
        if (p->state != ENET_PEER_STATE_DISCONNECTED && p->address.host == address && counts_(p)) ++n;
    }
    return n;
}

size_t UnidentifiedLimit::idleCountFrom(uint32_t address) const {
    size_t n = 0;
    if (host_ == nullptr || !holdsNothing_) return 0;
    for (size_t i = 0; i < host_->peerCount; ++i) {
        ENetPeer* p = &host_->peers[i];
        if (p->state != ENET_PEER_STATE_DISCONNECTED && p->address.host == address && holdsNothing_(p)) ++n;
    }
    return n;
}

// One pass over the peer table for both bounds: a flood's every connect
// datagram comes here.
bool UnidentifiedLimit::atLimit(uint32_t address) const {
    if (host_ == nullptr) return false;
    size_t unidentified = 0, idle = 0;
    for (size_t i = 0; i < host_->peerCount; ++i) {
        ENetPeer* p = &host_->peers[i];
        if (p->state == ENET_PEER_STATE_DISCONNECTED || p->address.host != address) continue;
        if (counts_(p)) {
            if (++unidentified >= perAddress_) return true;
            ++idle;
        } else if (holdsNothing_ && holdsNothing_(p)) {
            ++idle;
        }
        if (holdsNothing_ && idle >= idlePerAddress_) return true;
    }
    return false;
}

int UnidentifiedLimit::intercept(ENetHost* host, ENetEvent*) {
    UnidentifiedLimit* self = t_limit;
    if (self == nullptr || self->host_ != host || !isConnect(host->receivedData, host->receivedDataLength)) return 0;
    // 1: taken care of, which here means dropped unseen.
    return self->atLimit(host->receivedAddress.host) ? 1 : 0;
}

void UnidentifiedLimit::expire(uint32_t nowMs) {
    if (host_ == nullptr) return;
    for (size_t i = 0; i < host_->peerCount; ++i) {
        ENetPeer* p = &host_->peers[i];
        if (!incomingHandshake(*p) || !counts_(p)) {
            handshakes_.erase(i);
            continue;
        }
        auto [it, fresh] = handshakes_.try_emplace(i, Seen{p->connectID, nowMs});
        if (!fresh && it->second.connectId != p->connectID) it->second = Seen{p->connectID, nowMs};
        if (nowMs - it->second.since > deadlineMs_) {
            enet_peer_reset(p);
            handshakes_.erase(it);
        }
    }
}

}  // namespace nimb
