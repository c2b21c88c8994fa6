// Limits, per source address, the connections of an ENet host that have not
// identified themselves yet: handshakes ENet has not completed, and
// connections that completed it but have not said what they are (the owner
// decides what counts as that: a hello on a device, a login or a request at
// the master). One address cannot fill the peer table with them, while
// connections that identified themselves do not count toward this bound,
// however many share an address (a site's cameras behind one router, a
// test's processes on one loopback address).
//
// ENet has no hook before it takes a connect into its peer table other than
// its raw-datagram intercept, which carries no pointer of ours: the limit is
// found through the servicing thread. Everything here runs on the thread
// that services the host, under whatever lock guards the host there.
//
// A second, larger bound may cover the connections that hold nothing: those
// not identified and those that identified themselves but keep nothing
// open at the owner (a lookup costs nothing and proves nothing, so saying
// what one is does not earn a slot for good). What holds something (a
// registration, a relay) never counts, however many share an address.
//
// ENet's own per-address cap (duplicatePeers) counts every peer of an
// address, identified or not, so it cannot tell a flood from a site; hosts
// leave it at ENet's default, the largest peer table ENet allows.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace nimb {

class UnidentifiedLimit {
public:
    // Whether a peer that ENet holds, in any state but disconnected, counts
    // as not identified. Peers the owner does not know (a handshake in
    // progress, a connection being torn down) should count; connections the
    // owner opened itself should not.
    using Counts = std::function<bool(ENetPeer*)>;

    // perAddress: such connections one source address may hold at once;
    // deadlineMs: how long an incoming handshake may stay incomplete.
    UnidentifiedLimit(size_t perAddress, uint32_t deadlineMs, Counts counts);
    // With a second bound: connections for which holdsNothing is true (a
    // superset of what counts says) may number idlePerAddress per address.
    UnidentifiedLimit(size_t perAddress, uint32_t deadlineMs, Counts counts, size_t idlePerAddress,
                      Counts holdsNothing);
    // May outlive the host it was attached to (it does not touch it then).
    ~UnidentifiedLimit();
    UnidentifiedLimit(const UnidentifiedLimit&) = delete;
    UnidentifiedLimit& operator=(const UnidentifiedLimit&) = delete;

    // Makes this the limit of host, served on the calling thread: from now
    // on a connect from an address at its limit is dropped before ENet sees
    // it (the sender's ENet retries, and is let in once the address is
    // below its limit again). Call on the thread that services host.
    void attach(ENetHost* host);
    // Resets incoming handshakes older than the deadline, which would
    // otherwise keep their slot for ENet's whole retransmission time-out.
    // Call regularly on the servicing thread, at least every few hundred ms.
    void expire(uint32_t nowMs);

    // Unidentified connections from one address (IPv4, network order).
    size_t countFrom(uint32_t host) const;
    // Connections from one address that hold nothing (0 without that bound).
    size_t idleCountFrom(uint32_t host) const;
    size_t perAddress() const { return perAddress_; }

private:
    static int intercept(ENetHost* host, ENetEvent* event);

    ENetHost* host_ = nullptr;
    size_t perAddress_;
    uint32_t deadlineMs_;
    Counts counts_;
    size_t idlePerAddress_ = 0;
    Counts holdsNothing_;  // empty: no second bound
    // Whether a connect from address is to be dropped (both bounds).
    bool atLimit(uint32_t address) const;
    struct Seen {
        uint32_t connectId = 0;
        uint32_t since = 0;
    };
    std::unordered_map<size_t, Seen> handshakes_;  // peer index -> since when it is half-open
};

}  // namespace nimb
