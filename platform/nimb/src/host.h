// One ENet host with its network thread. ENet is not thread-safe, so every
// ENet call on the host happens under the host's lock. The network thread
// takes the lock only to pump ENet (which sends what was queued and
// receives) and to collect what arrived; it then hands the events to the
// handler in the order they came, without the lock, so a handler may send.
// Senders queue ready packets and wake the network thread.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "adaptive_mutex.h"
#include "unidentified_limit.h"

namespace nimb {

struct Session;

// What a peer of the host is to us. Identity of the context object is the
// identity of the connection: a peer slot that ENet reuses gets a new one,
// so a send through an old context can never reach a new connection.
struct PeerCtx {
    enum Kind { Master, Direct } kind = Direct;
    ENetPeer* peer = nullptr;
    ENetAddress address{};
    int masterIndex = -1;
    std::atomic<int> state{0};  // 0 connecting, 1 connected, -1 gone
    std::atomic<uint32_t> disconnectData{0};
    std::shared_ptr<Session> session;  // Direct: the session on this peer (set once)
    bool incoming = false;                // the peer connected to us (set before the connect event)
    // Set by the owner once the peer said what it is (a device: its hello);
    // until then it counts against its address (Host::limitUnidentified).
    std::atomic<bool> identified{false};
    std::mutex sessionMutex;
    // What Host::longestSilenceMs saw last (under the host's lock).
    bool heardSeen = false;
    uint32_t lastHeard = 0;     // ENet's time of the peer's last acknowledgement
    uint32_t longestGapMs = 0;  // between two acknowledgements seen
    // What waits to go out to this peer, in the host's queue and in ENet's
    // together: counted when a packet is queued or sent, and given back when
    // ENet (or the host, for a packet it drops) frees it. ENet frees every
    // packet of a peer by the time it lets go of the peer, and the host
    // keeps the context until then, so the packets never outlive it.
    std::atomic<size_t> queuedBytes{0};
    std::atomic<size_t> queuedPackets{0};
};

// What may wait for one peer (PeerCtx::queuedBytes, queuedPackets): more
// than a burst of several of the largest video frames (1 MiB each) at a
// camera's rate; past it, media frames are dropped (Host::admitFrame).
constexpr size_t kSendQueueBytes = 4 * 1024 * 1024;
constexpr size_t kSendQueuePackets = 4096;

// The pieces of one media frame, in the calls of Host::queue that carry it.
struct FrameMark {
    uint64_t tag = 0;    // from Host::admitFrame; 0: not a media frame
    bool first = false;  // this call carries the frame's first piece
    bool last = false;   // and its last
};

struct PacketFree {
    void operator()(ENetPacket* p) const { enet_packet_destroy(p); }
};
using PacketPtr = std::unique_ptr<ENetPacket, PacketFree>;

struct NetEvent {
    ENetEventType type = ENET_EVENT_TYPE_NONE;
    std::shared_ptr<PeerCtx> ctx;
    uint32_t data = 0;
    uint8_t channel = 0;
    PacketPtr packet;  // RECEIVE: what arrived, as ENet delivered it
    const uint8_t* bytes() const { return packet ? packet->data : nullptr; }
    size_t length() const { return packet ? packet->dataLength : 0; }
};

class Host {
public:
    using EventHandler = std::function<void(NetEvent&)>;
    using TickHandler = std::function<void()>;

    // bindAddress NULL: an unbound client host. The network thread starts
    // with start(), once the owner holds the host (its handlers use it).
    static std::unique_ptr<Host> create(const ENetAddress* bindAddress, size_t peerCount, EventHandler onEvent,
                                        TickHandler onTick);
    void start();
    ~Host();
    // Stops and joins the network thread (events not yet handed on are
    // dropped) and destroys the ENet host; every later call fails
    // harmlessly. Never called on that thread (nor from a handler).
    void shutdown();

    std::shared_ptr<PeerCtx> connect(const ENetAddress& address, uint32_t purpose, PeerCtx::Kind kind,
                                     int masterIndex);
    // False when the connection behind ctx is gone.
    bool send(const std::shared_ptr<PeerCtx>& ctx, uint8_t channel, const uint8_t* data, size_t len,
              bool reliable);
    // Queues packets that are ready (created with ENet's flags), all for the
    // same peer and channel, and wakes the network thread to send them.
    // Takes the packets in every case; false when the connection is gone.
    // Unreliable packets wait in a queue of the host's own, which the
    // network thread hands to ENet at its next pass, so that a sender never
    // waits for the ENet lock (held while ENet writes to the socket).
    // sendHere: the calling thread sends them itself when it can have the
    // ENet lock without waiting (else the network thread does): for the
    // last packets of a batch, and for every packet of a small one.
    // frame: the media frame these packets belong to (unreliable only).
    bool queue(const std::shared_ptr<PeerCtx>& ctx, uint8_t channel, ENetPacket* const* packets, size_t count,
               bool sendHere, FrameMark frame = {});
    // Room for a media frame of `packets` packets and `bytes` bytes to the
    // peer of ctx, within what may wait for it: when it is short, the oldest
    // whole frames of that peer that are still in the host's queue (none of
    // their pieces handed to ENet yet) are dropped first. The frame's tag
    // for queue(), or 0 when even so there is no room: the frame is to be
    // dropped (counted, as each frame dropped here is). Commands and
    // session messages are never dropped; they only take room.
    uint64_t admitFrame(const std::shared_ptr<PeerCtx>& ctx, size_t packets, size_t bytes);
    // later: after what is queued was sent.
    void disconnect(const std::shared_ptr<PeerCtx>& ctx, uint32_t data, bool later);
    uint16_t port() const { return port_; }
    // The longest time the connection behind ctx has gone without hearing
    // from its peer (an acknowledgement of what we sent, which ENet's pings
    // bring at least twice a second), the silence going on now included; 0
    // while it is not connected. A process that was stopped sees the whole
    // stop here, even when datagrams queued meanwhile are read first. Call
    // it regularly (every tick): gaps are seen between calls.
    uint32_t longestSilenceMs(const std::shared_ptr<PeerCtx>& ctx);

    // Applied to every new peer: session time-out of ENet itself, and a
    // packet throttle that never drops our media on its own.
    void setPeerTimeout(uint32_t ms) { peerTimeoutMs_ = ms; }
    // Limits, per source address, the incoming connections that have not
    // identified themselves (PeerCtx::identified) to perAddress, and resets
    // handshakes still incomplete after deadlineMs. Call before start().
    void limitUnidentified(size_t perAddress, uint32_t deadlineMs);

private:
    Host() = default;
    void run();
    void wake();
    void configurePeer(ENetPeer* peer);
    std::shared_ptr<PeerCtx> ctxOf(ENetPeer* peer);
    bool countsAsUnidentified(ENetPeer* peer);
    void expireHandshakes();
    void moveOutgoingLocked();  // under mutex_
    // Counts packet against ctx's queue until it is freed.
    static void account(PeerCtx* ctx, ENetPacket* packet);
    // Under outMutex_: drops ctx's oldest untouched whole frames from
    // outgoing_ until `bytes` and `packets` more fit.
    void dropOldFramesLocked(const PeerCtx* ctx, size_t packets, size_t bytes);

    ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    AdaptiveMutex mutex_;  // guards host_ and peers_
    std::unordered_map<ENetPeer*, std::shared_ptr<PeerCtx>> peers_;
    std::unique_ptr<UnidentifiedLimit> unidentified_;  // used by the network thread under mutex_
    EventHandler onEvent_;
    TickHandler onTick_;
    std::atomic<bool> running_{false};
    std::atomic<uint32_t> peerTimeoutMs_{10000};
    std::thread thread_;
    // Wakes the network thread when packets were queued (an eventfd).
    int wakeFd_ = -1;
    std::atomic<bool> wakePending_{false};
    // Unreliable packets on their way to ENet (Host::queue).
    struct Outgoing {
        std::shared_ptr<PeerCtx> ctx;
        uint8_t channel = 0;
        ENetPacket* packet = nullptr;
        uint64_t frame = 0;  // FrameMark::tag
        bool frameFirst = false, frameLast = false;
    };
    uint64_t nextFrame_ = 0;  // under outMutex_
    AdaptiveMutex outMutex_;
    std::vector<Outgoing> outgoing_;  // under outMutex_
    std::vector<Outgoing> moving_;
    // under mutex_: the batch being handed to ENet
};

bool resolveEndpoint(const char* text, ENetAddress& out);  // "host:port"
bool enetStartup();
// The local port a socket is bound to (0 when unknown).
uint16_t boundPort(ENetSocket socket);

}  // namespace nimb
