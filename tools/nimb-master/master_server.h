// The platform's master server: devices log in with their UID and prove
// their identity key, clients look them up, and sessions that cannot go
// direct are relayed between the client's and the device's connections.
// Single-threaded: run() pumps the ENet host until stop() is called.
#pragma once

#include <enet/enet.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "key_registry.h"
#include "nimb_wire.h"
#include "unidentified_limit.h"

namespace nimb {

class MasterServer {
public:
    struct Options {
        uint32_t peerTimeoutMs = 10000;
        size_t maxPeers = 4000;  // ENet allows at most 4095
        size_t maxRelaysPerPeer = 64;             // authenticated relays of one connection
        size_t maxRelaysPerDevice = 1024;
        size_t maxPendingRelaysPerClient = 4;     // not yet authenticated, per client address and per connection
        uint32_t relayAuthTimeoutMs = 8000;       // a relay whose session has not authenticated by then is closed (as a camera does)
        std::string registryPath;                 // UID -> key bindings; "" = kept in memory only
        // Connections from one address that have not completed ENet's
        // handshake or not sent a login, lookup or relay open, and how long
        // one may stay so.
        size_t maxUnidentifiedPerAddress = 16;
        uint32_t identifyTimeoutMs = 2000;
        // Connections from one address that hold nothing here (no device
        // registration, no relay), identified or not: a lookup costs
        // nothing and proves nothing. Such a connection is closed once it
        // has asked nothing for idleCloseMs.
        size_t maxIdlePerAddress = 256;
        uint32_t idleCloseMs = 5000;
        // New UID bindings per minute, per connection and per source address.
        uint32_t bindsPerMinutePerConnection = 10;
        uint32_t bindsPerMinutePerAddress = 60;
    };

    ~MasterServer();
    bool start(const ENetAddress& address, const Options& options);
    uint16_t port() const { return port_; }
    // Serves until stop flag is set (checked at least every 50 ms).
    void run(const std::atomic<bool>& stop);

    size_t registrations() const { return devices_.size(); }
    // Connections closed because they held nothing and asked nothing (for tests).
    uint64_t idleClosed() const { return idleClosed_.load(); }
    // Times a peer's data waiting in ENet was found at ENet's cap, past which
    // ENet refuses what that peer sends (for tests; any thread).
    uint64_t waitingDataFull() const { return waitingDataFull_.load(); }

private:
    // At most perMinute takes in any minute, refilled evenly (full at first).
    struct RateBudget {
        double tokens = -1;
        uint32_t at = 0;
        bool take(uint32_t now, uint32_t perMinute);
        bool full(uint32_t now, uint32_t perMinute) const;
    };
    struct PeerInfo {
        uint32_t connectedAt = 0;
        bool identified = false;   // sent a login, lookup or relay open
        uint32_t lastRequestAt = 0;  // its last request (relay data aside), or its last relay's end
        bool awaitingCommit = false;  // a login whose new binding is not durable yet
        RateBudget binds;
        std::string uid;           // the UID this peer logged in with (device)
        std::set<uint32_t> relays; // relays this peer takes part in
        // A login waiting for its proof.
        bool challenged = false;
        std::string loginUid;
        uint8_t loginFlags = 0;
        std::array<uint8_t, wire::kIdentityKeyLen> loginKey{};
        std::array<uint8_t, wire::kChallengeLen> challenge{};
    };
    struct Device {
        ENetPeer* peer = nullptr;
        uint8_t flags = 0;
        std::array<uint8_t, wire::kIdentityKeyLen> key{};
    };
    struct Relay {
        ENetPeer* client = nullptr;
        ENetPeer* device = nullptr;
        uint32_t clientIp = 0;
        uint32_t openedAt = 0;  // or, once extended, when the wrong password was answered
        bool authenticated = false;
        bool extended = false;  // a wrong password gave it time for one more try
    };

    void onReceive(ENetPeer* peer, uint8_t channel, const ENetPacket* packet);
    void onLogin(ENetPeer* peer, PeerInfo& info, const wire::MasterMessage& m);
    void completeLogin(ENetPeer* peer, PeerInfo& info);
    void refuseLogin(ENetPeer* peer, uint8_t status);
    bool takeBind(ENetPeer* peer, PeerInfo& info);
    // Makes the bindings of this round durable, then answers their logins.
    void commitBindings();
    void expireUnidentified();
    // Whether the connection keeps something open here: a registration
    // (its own, not one a newer login took over) or a relay.
    bool holdsSomething(ENetPeer* peer, const PeerInfo& info) const;
    void onRelayOpen(ENetPeer* peer, PeerInfo& info, const wire::MasterMessage& m);
    void onDisconnect(ENetPeer* peer, uint32_t data);
    void reply(ENetPeer* peer, const wire::MasterMessage& m, uint8_t channel = wire::kChanControl);
    void closeRelay(uint32_t id, ENetPeer* from, uint8_t reason);
    void expireRelays();
    size_t pendingRelaysOf(ENetPeer* client, uint32_t clientIp, size_t* ofPeer) const;

    ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    Options options_;
    KeyRegistry registry_;
    std::unordered_map<ENetPeer*, PeerInfo> peers_;
    std::unique_ptr<UnidentifiedLimit> unidentified_;
    uint32_t lastExpiry_ = 0;
    std::vector<ENetPeer*> awaitingCommit_;
    std::unordered_map<uint32_t, RateBudget> bindsByAddress_;
    std::map<std::string, Device> devices_;
    std::map<uint32_t, Relay> relays_;
    std::mt19937 rng_{std::random_device{}()};
    std::atomic<uint64_t> waitingDataFull_{0};
    std::atomic<uint64_t> idleClosed_{0};
};

}  // namespace nimb
