// LAN answers as a client receives them: a real query goes to a loopback
// port of this program, and the input comes back as the answer (with the
// query's nonce put in where the input leaves room for one).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = [] {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return s;
    }();
    sockaddr_in me{};
    socklen_t ml = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &ml);
    std::vector<uint8_t> answer(data, data + size);
    std::atomic<bool> stop{false};
    std::atomic<bool> answered{false};
    // The "device": answers the first query with the input.
    auto reply = [&] {
        uint8_t q[512];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) return;
        ssize_t n = recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n >= 13 && answer.size() >= 13) std::memcpy(answer.data() + 9, q + 9, 4);  // the nonce
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        answered = true;
    };
    std::thread device(reply);
    nimb::lanQuery("127.0.0.1", ntohs(me.sin_port), size > 0 && (data[0] & 1) ? "FUZZCAM" : "", 60, &stop,
                   [&](const nimb::LanAnswer& a) {
                       if (a.uid.empty() || a.port == 0) __builtin_trap();  // never a half answer
                       return false;
                   });
    device.join();
    return 0;
}
