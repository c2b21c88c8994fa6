// LAN search over plain UDP: a query sent to the configured (broadcast)
// address, answered by every device listening on that port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nimb_wire.h"

namespace nimb {

struct LanAnswer {
    std::string uid;
    uint32_t ip = 0;     // network byte order
    uint16_t port = 0;   // the device's session port
    uint8_t key[wire::kIdentityKeyLen] = {};  // the identity key it names
};

// Sends one query for uid (empty: every device) and calls onAnswer for
// every valid answer until waitMs passed, onAnswer returns false, or stop
// is set. False when the query could not be sent.
bool lanQuery(const std::string& address, uint16_t port, const std::string& uid, uint32_t waitMs,
              const std::atomic<bool>* stop, const std::function<bool(const LanAnswer&)>& onAnswer);

// One query for a UID whose answers are collected without blocking, so that
// a connect can listen for the LAN while it asks the master servers. Every
// device that answers for the UID is kept (a host that claims it falsely
// must not hide the real one), each once, in the order they came.
class LanProbe {
public:
    LanProbe() = default;
    ~LanProbe() { close(); }
    LanProbe(const LanProbe&) = delete;
    LanProbe& operator=(const LanProbe&) = delete;

    // Sends the query; false when it could not be sent.
    bool start(const std::string& address, uint16_t port, const std::string& uid, uint32_t waitMs);
    // Reads what has arrived; true while an answer not yet taken is in.
    bool poll();
    // Started, no answer waiting to be taken, and its wait not yet over.
    bool pending();
    // The next answer not yet taken (poll() said there is one).
    LanAnswer take();
    void close();

private:
    int fd_ = -1;
    uint32_t nonce_ = 0;
    std::string uid_;
    uint32_t startMs_ = 0, waitMs_ = 0;
    std::vector<LanAnswer> answers_;
    size_t taken_ = 0;
};

// The device's answering side.
class LanResponder {
public:
    ~LanResponder();
    bool start(uint16_t port, std::string uid, uint16_t sessionPort, const uint8_t key[wire::kIdentityKeyLen]);
    void stop();

private:
    void run();
    int fd_ = -1;
    std::string uid_;
    uint16_t sessionPort_ = 0;
    uint8_t key_[wire::kIdentityKeyLen] = {};
    // Test option NIMB_TEST_LAN_ANSWER_DELAY_MS: each answer goes out this
    // much later, so that a test can have another device answer first.
    uint32_t answerDelayMs_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace nimb
