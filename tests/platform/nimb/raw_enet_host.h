// A raw ENet host of the attacker in the platform tests, on its own
// loopback address so that the device and the master see another client
// address than the legitimate one; it speaks ENet properly and whatever the
// test makes it say above that.
#pragma once

#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "nimb_wire.h"

namespace quillon::test {

class RawHost {
public:
    explicit RawHost(size_t peers, const char* local = "127.0.0.2") {
        ENetAddress a{};
        enet_address_set_host_ip(&a, local);
        a.port = 0;
        host_ = enet_host_create(&a, peers, nimb::wire::kChanCount, 0, 0);
    }
    ~RawHost() {
        if (host_ != nullptr) enet_host_destroy(host_);
    }
    ENetHost* get() const { return host_; }
    ENetPeer* connect(uint16_t port, uint32_t purpose) {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = port;
        return enet_host_connect(host_, &a, nimb::wire::kChanCount, purpose);
    }
    void send(ENetPeer* p, uint8_t channel, const std::vector<uint8_t>& b, bool reliable = true) {
        ENetPacket* pk = enet_packet_create(b.data(), b.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (enet_peer_send(p, channel, pk) != 0) enet_packet_destroy(pk);
    }
    // A master lookup of uid on p.
    void sendLookup(ENetPeer* p, const std::string& uid, uint32_t req = 1) {
        nimb::wire::MasterMessage m;
        m.type = nimb::wire::M_LOOKUP;
        m.req = req;
        m.uid = uid;
        send(p, nimb::wire::kChanControl, nimb::wire::encodeMasterMessage(m));
    }
    // Services for ms; received packets go to onPacket (then freed).
    template <class F>
    void pump(uint32_t ms, F onPacket) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        ENetEvent ev;
        while (std::chrono::steady_clock::now() < end) {
            if (enet_host_service(host_, &ev, 5) <= 0) continue;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                onPacket(ev.peer, ev.packet->data, ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
    }
    void pump(uint32_t ms) {
        pump(ms, [](ENetPeer*, const uint8_t*, size_t) {});
    }
    size_t connected() const {
        size_t n = 0;
        for (size_t i = 0; i < host_->peerCount; ++i) n += host_->peers[i].state == ENET_PEER_STATE_CONNECTED;
        return n;
    }

private:
    ENetHost* host_ = nullptr;
};

}  // namespace quillon::test
