#include "host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_set>

#include <enet/time.h>

#include "host_limits.h"
#include "nimb_test.h"
#include "nimb_wire.h"
#include "session.h"

namespace nimb {

namespace {
std::atomic<uint64_t> g_waitingDataFull{0};
std::atomic<uint64_t> g_socketBufferShort{0};
std::atomic<uint64_t> g_sendFramesDropped{0};

void releaseQueued(ENetPacket* packet) {
    auto* ctx = static_cast<PeerCtx*>(packet->userData);
    ctx->queuedBytes.fetch_sub(packet->dataLength, std::memory_order_relaxed);
    ctx->queuedPackets.fetch_sub(1, std::memory_order_relaxed);
}
}  // namespace

void Host::account(PeerCtx* ctx, ENetPacket* packet) {
    packet->userData = ctx;
    packet->freeCallback = &releaseQueued;
    ctx->queuedBytes.fetch_add(packet->dataLength, std::memory_order_relaxed);
    ctx->queuedPackets.fetch_add(1, std::memory_order_relaxed);
}

bool enetStartup() {
    static const bool ok = enet_initialize() == 0;
    return ok;
}

uint16_t boundPort(ENetSocket socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
    return ntohs(a.sin_port);
}

bool resolveEndpoint(const char* text, ENetAddress& out) {
    if (text == nullptr) return false;
    std::string s(text);
    auto colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size() || s.size() > 255) return false;
    std::string host = s.substr(0, colon);
    std::string port = s.substr(colon + 1);
    unsigned long p = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + static_cast<unsigned long>(c - '0');
        if (p > 65535) return false;
    }
    if (p == 0) return false;
    if (enet_address_set_host(&out, host.c_str()) != 0) return false;
    out.port = static_cast<enet_uint16>(p);
    return true;
}

std::unique_ptr<Host> Host::create(const ENetAddress* bindAddress, size_t peerCount, EventHandler onEvent,
                                   TickHandler onTick) {
    if (!enetStartup()) return nullptr;
    std::unique_ptr<Host> h(new Host());
    h->host_ = enet_host_create(bindAddress, peerCount, wire::kChanCount, 0, 0);
    if (h->host_ == nullptr) return nullptr;
    // No record of the protocol needs more; ENet's defaults (32 MB) would let
    // any peer make us buffer that much before a single check.
    h->host_->maximumPacketSize = wire::kMaxEnetPacket;
    h->host_->maximumWaitingData = wire::kMaxEnetWaitingData;
    if (setSocketBuffers(h->host_->socket, kSocketBufferBytes) < kSocketBufferBytes) ++g_socketBufferShort;
    h->port_ = boundPort(h->host_->socket);
    h->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (h->wakeFd_ < 0) return nullptr;
    h->onEvent_ = std::move(onEvent);
    h->onTick_ = std::move(onTick);
    return h;
}

void Host::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "nimb-net");
        run();
    });
}

Host::~Host() {
    shutdown();
    if (wakeFd_ >= 0) close(wakeFd_);
}

void Host::wake() {
    if (!wakePending_.exchange(true)) {
        uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;  // a full counter wakes the thread just as well
    }
}

void Host::shutdown() {
    running_ = false;
    if (wakeFd_ >= 0) wake();
    if (thread_.joinable()) thread_.join();
    std::unordered_map<ENetPeer*, std::shared_ptr<PeerCtx>> dropped;
    std::lock_guard<AdaptiveMutex> lk(mutex_);
    {
        // Nothing more is sent; queue() refuses once running_ is false.
        std::lock_guard<AdaptiveMutex> olk(outMutex_);
        for (Outgoing& o : outgoing_) enet_packet_destroy(o.packet);
        outgoing_.clear();
    }
    if (host_ != nullptr) {
        for (size_t i = 0; i < host_->peerCount; ++i) {
            ENetPeer* p = &host_->peers[i];
            if (p->state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(p, wire::kDiscBye);
        }
        enet_host_flush(host_);
        enet_host_destroy(host_);
        host_ = nullptr;
    }
    for (auto& [peer, ctx] : peers_) ctx->state = -1;
    // The contexts refer to sessions, which refer to the host: let go of
    // them only after the lock (a session's destructor may end here).
    dropped.swap(peers_);
}

void Host::configurePeer(ENetPeer* peer) {
    uint32_t t = peerTimeoutMs_;
    enet_peer_timeout(peer, 0, t, t);
    // Only once connected: ENet refuses a throttle command before that.
    if (peer->state == ENET_PEER_STATE_CONNECTED)
        enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

std::shared_ptr<PeerCtx> Host::connect(const ENetAddress& address, uint32_t purpose, PeerCtx::Kind kind,
                                       int masterIndex) {
    auto ctx = std::make_shared<PeerCtx>();
    ctx->kind = kind;
    ctx->masterIndex = masterIndex;
    ctx->address = address;
    std::lock_guard<AdaptiveMutex> lk(mutex_);
    if (host_ == nullptr) return nullptr;
    ENetPeer* peer = enet_host_connect(host_, &address, wire::kChanCount, purpose);
    if (peer == nullptr) return nullptr;
    configurePeer(peer);
    ctx->peer = peer;
    peers_[peer] = ctx;
    enet_host_flush(host_);
    return ctx;
}

uint32_t Host::longestSilenceMs(const std::shared_ptr<PeerCtx>& ctx) {
    if (!ctx || ctx->state.load() != 1) return 0;
    std::lock_guard<AdaptiveMutex> lk(mutex_);
    if (host_ == nullptr) return 0;
    auto it = peers_.find(ctx->peer);
    if (it == peers_.end() || it->second != ctx || ctx->peer->state != ENET_PEER_STATE_CONNECTED) return 0;
    const uint32_t heard = ctx->peer->lastReceiveTime;
    if (heard == 0) return 0;  // ENet has not stamped one yet: nothing to measure from
    if (ctx->heardSeen && heard != ctx->lastHeard)
        ctx->longestGapMs = std::max<uint32_t>(ctx->longestGapMs, ENET_TIME_DIFFERENCE(heard, ctx->lastHeard));
    ctx->heardSeen = true;
    ctx->lastHeard = heard;
    return std::max<uint32_t>(ctx->longestGapMs, ENET_TIME_DIFFERENCE(enet_time_get(), heard));
}

bool Host::send(const std::shared_ptr<PeerCtx>& ctx, uint8_t channel, const uint8_t* data, size_t len,
                bool reliable) {
    if (!ctx || ctx->state.load() != 1) return false;
    std::lock_guard<AdaptiveMutex> lk(mutex_);
    auto it = peers_.find(ctx->peer);
    if (it == peers_.end() || it->second != ctx) return false;
    ENetPacket* pkt = enet_packet_create(data, len, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (pkt == nullptr) return false;
    account(ctx.get(), pkt);
    if (enet_peer_send(ctx->peer, channel, pkt) != 0) {
        enet_packet_destroy(pkt);
        return false;
    }
    enet_host_flush(host_);
    return true;
}

uint64_t Host::admitFrame(const std::shared_ptr<PeerCtx>& ctx, size_t packets, size_t bytes) {
    if (!ctx) return 0;
    std::lock_guard<AdaptiveMutex> lk(outMutex_);
    auto fits = [&] {
        return ctx->queuedBytes.load() + bytes <= kSendQueueBytes && ctx->queuedPackets.load() + packets <= kSendQueuePackets;
    };
    // A frame that could never fit costs the others nothing.
    if (!fits() && bytes <= kSendQueueBytes && packets <= kSendQueuePackets) dropOldFramesLocked(ctx.get(), packets, bytes);
    if (!fits()) {
        ++g_sendFramesDropped;
        return 0;
    }
    return ++nextFrame_;
}

void Host::dropOldFramesLocked(const PeerCtx* ctx, size_t packets, size_t bytes) {
    // The frames of ctx in the queue, oldest first, with what each holds;
    // only those whose first and last pieces are both still here are whole
    // and untouched (the queue is handed to ENet from its front, and a
    // frame that is still being queued has no last piece yet).
    struct Held {
        uint64_t tag;
        size_t bytes = 0, packets = 0;
        bool first = false, last = false;
    };
    std::vector<Held> held;
    std::unordered_map<uint64_t, size_t> at;  // tag -> index in held
    for (const Outgoing& o : outgoing_) {
        if (o.ctx.get() != ctx || o.frame == 0) continue;
        // Two sessions relayed over one link may interleave their frames.
        auto [it, fresh] = at.try_emplace(o.frame, held.size());
        if (fresh) held.push_back(Held{o.frame});
        Held& h = held[it->second];
        h.bytes += o.packet->dataLength;
        ++h.packets;
        h.first = h.first || o.frameFirst;
        h.last = h.last || o.frameLast;
    }
    size_t haveBytes = ctx->queuedBytes.load(), havePackets = ctx->queuedPackets.load();
    std::unordered_set<uint64_t> drop;
    for (const Held& h : held) {
        if (haveBytes + bytes <= kSendQueueBytes && havePackets + packets <= kSendQueuePackets) break;
        if (!h.first || !h.last) continue;
        drop.insert(h.tag);
        haveBytes -= std::min(haveBytes, h.bytes);
        havePackets -= std::min(havePackets, h.packets);
    }
    if (drop.empty()) return;
    g_sendFramesDropped += drop.size();
    auto dropped = [&](const Outgoing& o) { return o.ctx.get() == ctx && o.frame != 0 && drop.count(o.frame) != 0; };
    for (const Outgoing& o : outgoing_)
        if (dropped(o)) enet_packet_destroy(o.packet);
    outgoing_.erase(std::remove_if(outgoing_.begin(), outgoing_.end(), dropped), outgoing_.end());
}

bool Host::queue(const std::shared_ptr<PeerCtx>& ctx, uint8_t channel, ENetPacket* const* packets, size_t count,
                 bool sendHere, FrameMark frame) {
    if (ctx)
        for (size_t i = 0; i < count; ++i) account(ctx.get(), packets[i]);
    if (count > 0 && (packets[0]->flags & ENET_PACKET_FLAG_RELIABLE) == 0) {
        bool open = ctx && ctx->state.load() == 1;
        if (open) {
            // Checked under the queue's lock: shutdown frees what is queued
            // after it stopped the host.
            std::lock_guard<AdaptiveMutex> lk(outMutex_);
            open = running_.load();
            if (open)
                for (size_t i = 0; i < count; ++i)
                    outgoing_.push_back(Outgoing{ctx, channel, packets[i], frame.tag, frame.first && i == 0,
                                                 frame.last && i + 1 == count});
        }
        if (!open) {
            for (size_t i = 0; i < count; ++i) enet_packet_destroy(packets[i]);
            return false;
        }
        if (sendHere) {
            // When the network thread is not pumping ENet right now, they go
            // out from here, which spares it a wake-up and a pass.
            std::unique_lock<AdaptiveMutex> lk(mutex_, std::try_to_lock);
            if (lk.owns_lock() && host_ != nullptr) {
                moveOutgoingLocked();
                enet_host_flush(host_);
                return true;
            }
        }
        wake();
        return true;
    }
    size_t queued = 0;
    bool sent = false;
    if (ctx && ctx->state.load() == 1) {
        std::lock_guard<AdaptiveMutex> lk(mutex_);
        auto it = peers_.find(ctx->peer);
        if (host_ != nullptr && it != peers_.end() && it->second == ctx) {
            for (; queued < count; ++queued)
                if (enet_peer_send(ctx->peer, channel, packets[queued]) != 0) break;
            if (sendHere && queued > 0) {
                enet_host_flush(host_);
                sent = true;
            }
        }
    }
    // ENet owns what it took; the rest is ours to free.
    for (size_t i = queued; i < count; ++i) enet_packet_destroy(packets[i]);
    if (queued > 0 && !sent) wake();
    return queued == count;
}

void Host::moveOutgoingLocked() {
    {
        std::lock_guard<AdaptiveMutex> lk(outMutex_);
        moving_.swap(outgoing_);
    }
    const PeerCtx* checked = nullptr;  // packets come in runs for one peer
    bool open = false;
    for (Outgoing& o : moving_) {
        if (o.ctx.get() != checked) {
            checked = o.ctx.get();
            auto it = peers_.find(o.ctx->peer);
            open = host_ != nullptr && it != peers_.end() && it->second == o.ctx;
        }
        if (!open || o.ctx->state.load() != 1 || enet_peer_send(o.ctx->peer, o.channel, o.packet) != 0)
            enet_packet_destroy(o.packet);
    }
    moving_.clear();
}

void Host::disconnect(const std::shared_ptr<PeerCtx>& ctx, uint32_t data, bool later) {
    if (!ctx) return;
    std::lock_guard<AdaptiveMutex> lk(mutex_);
    // What was queued before the disconnect still goes out ahead of it.
    moveOutgoingLocked();
    auto it = peers_.find(ctx->peer);
    if (it == peers_.end() || it->second != ctx) return;
    ctx->state = -1;
    if (later && ctx->peer->state == ENET_PEER_STATE_CONNECTED) {
        // Stays in peers_ until ENet reports the disconnect, so what was
        // queued still goes out; nothing new is sent (state -1).
        enet_peer_disconnect_later(ctx->peer, data);
    } else {
        if (ctx->peer->state == ENET_PEER_STATE_CONNECTED)
            enet_peer_disconnect_now(ctx->peer, data);
        else
            enet_peer_reset(ctx->peer);
        peers_.erase(it);
    }
    enet_host_flush(host_);
}

void Host::limitUnidentified(size_t perAddress, uint32_t deadlineMs) {
    unidentified_ = std::make_unique<UnidentifiedLimit>(perAddress, deadlineMs,
                                                        [this](ENetPeer* p) { return countsAsUnidentified(p); });
}

// Under mutex_: a peer we know nothing of yet (a handshake, or one being
// let go) counts, as does a connection to us that has not identified itself
// or that we are letting go (gone at once unless the peer never answers).
bool Host::countsAsUnidentified(ENetPeer* peer) {
    auto ctx = ctxOf(peer);
    return !ctx || (ctx->incoming && (!ctx->identified.load() || ctx->state.load() == -1));
}

std::shared_ptr<PeerCtx> Host::ctxOf(ENetPeer* peer) {
    auto it = peers_.find(peer);
    return it == peers_.end() ? nullptr : it->second;
}

void Host::run() {
    using clock = std::chrono::steady_clock;
    auto nextTick = clock::now();
    std::vector<NetEvent> events;
    if (unidentified_) {
        std::lock_guard<AdaptiveMutex> lk(mutex_);
        unidentified_->attach(host_);
    }
    // A pass hands on at most this many events, so that a flood is handled
    // as it comes in rather than gathered first.
    constexpr size_t kEventsPerPass = 256;
    while (running_) {
        bool more = false;  // ENet still holds events of this pass
        {
            std::lock_guard<AdaptiveMutex> lk(mutex_);
            moveOutgoingLocked();
            ENetEvent ev;
            int n = enet_host_service(host_, &ev, 0);
            while (n > 0) {
                NetEvent ne;
                ne.type = ev.type;
                ne.data = ev.data;
                switch (ev.type) {
                case ENET_EVENT_TYPE_CONNECT: {
                    auto ctx = ctxOf(ev.peer);
                    if (!ctx) {  // incoming
                        ctx = std::make_shared<PeerCtx>();
                        ctx->kind = PeerCtx::Direct;
                        ctx->incoming = true;
                        ctx->peer = ev.peer;
                        ctx->address = ev.peer->address;
                        peers_[ev.peer] = ctx;
                    }
                    configurePeer(ev.peer);
                    ctx->state = 1;
                    ne.ctx = ctx;
                    break;
                }
                case ENET_EVENT_TYPE_RECEIVE:
                    if (waitingDataAtCap(ev.peer->totalWaitingData, ev.packet->dataLength)) ++g_waitingDataFull;
                    ne.ctx = ctxOf(ev.peer);
                    ne.channel = ev.channelID;
                    ne.packet.reset(ev.packet);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT:
                    ne.ctx = ctxOf(ev.peer);
                    if (ne.ctx) {
                        // The reason first: whoever sees the state may read it.
                        ne.ctx->disconnectData = ev.data;
                        ne.ctx->state = -1;
                        peers_.erase(ev.peer);
                    }
                    break;
                default:
                    break;
                }
                if (ne.ctx) events.push_back(std::move(ne));
                if (events.size() >= kEventsPerPass) {
                    more = true;
                    break;
                }
                // What this pass read; whatever came since waits for the
                // next one (poll sees it at once).
                n = enet_host_check_events(host_, &ev);
            }
        }
        // Handed on here, in order and without the lock (a handler may send):
        // a thread of its own for them would cost a wake-up per pass, while
        // what ENet did not read yet waits in the socket's buffer.
        for (auto& e : events) {
            onEvent_(e);
            if (!running_.load()) break;
        }
        // Readers of what this pass delivered are woken once for all of it.
        if (!events.empty()) deliverPassEnd();
        events.clear();
        auto now = clock::now();
        if (now >= nextTick) {
            nextTick = now + std::chrono::milliseconds(50);
            expireHandshakes();
            if (onTick_) onTick_();
        }
        // Sleeps until a datagram arrives, a sender queued packets, or the
        // next ENet timer is due (its retransmissions and pings).
        pollfd fds[2] = {{host_->socket, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, more ? 0 : 2) > 0 && (fds[1].revents & POLLIN) != 0) {
            uint64_t n;
            ssize_t r = read(wakeFd_, &n, sizeof n);
            (void)r;
        }
        wakePending_ = false;
    }
}

void Host::expireHandshakes() {
    if (!unidentified_) return;
    using namespace std::chrono;
    std::lock_guard<AdaptiveMutex> lk(mutex_);
    unidentified_->expire(static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()));
}

}  // namespace nimb

void NIMB_Test_Get_Counters(NIMB_TestCounters* out) {
    if (out == nullptr) return;
    out->waitingDataFull = nimb::g_waitingDataFull.load();
    out->socketBufferShort = nimb::g_socketBufferShort.load();
    out->sendFramesDropped = nimb::g_sendFramesDropped.load();
}
