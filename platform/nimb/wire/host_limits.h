// What every ENet host of the platform (client, device, master) sets up
// beside ENet's own limits (nimb_wire.h): its socket buffers, and the check
// that tells when ENet's cap on a peer's waiting data was reached.
#pragma once

#include <cstddef>

#include "nimb_wire.h"

namespace nimb {

// A burst of media fragments from several peers fits while the network
// thread is busy elsewhere.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

// Sets the receive and send buffers of a socket to `bytes`, past the
// system's ceiling (net.core.rmem_max, wmem_max) where the process may, as
// far as the ceiling otherwise. Returns the receive buffer the kernel
// granted, in the bytes it reports (twice what it lets data use).
int setSocketBuffers(int fd, int bytes);

// For a packet just taken from ENet: whether the peer's waiting data, with
// that packet, had reached ENet's cap, past which ENet refuses (drops an
// unreliable packet; a reliable one comes again). Within a receive pass the
// waiting data only grows, so its first packet handed over shows the peak.
inline bool waitingDataAtCap(size_t stillWaiting, size_t taken) {
    return stillWaiting + taken >= wire::kMaxEnetWaitingData;
}

}  // namespace nimb
