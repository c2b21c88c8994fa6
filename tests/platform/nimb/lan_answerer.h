// A stand-in device for LAN search tests: it listens on the search port
// beside the real devices (the port is shared, so a broadcast reaches them
// all) and answers every query for its UID from an address of its own, such
// as 127.0.0.2. It speaks the platform's own LAN records, so the client sees
// a second device that claims the UID. Built for tests only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace quillon::test {

class LanAnswerer {
public:
    LanAnswerer() = default;
    ~LanAnswerer();  // stops answering
    LanAnswerer(const LanAnswerer&) = delete;
    LanAnswerer& operator=(const LanAnswerer&) = delete;

    // Answers queries on searchPort for uid (and queries for every device)
    // from fromAddress, naming sessionPort; each answer goes out `copies`
    // times. False when a socket cannot be set up.
    bool start(uint16_t searchPort, const std::string& uid, const std::string& fromAddress, uint16_t sessionPort,
               int copies = 1);
    void stop();
    // Queries answered so far.
    int answered() const { return answered_.load(); }

private:
    void run();
    int listenFd_ = -1;
    int sendFd_ = -1;
    std::string uid_;
    uint16_t sessionPort_ = 0;
    int copies_ = 1;
    std::atomic<bool> running_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace quillon::test
