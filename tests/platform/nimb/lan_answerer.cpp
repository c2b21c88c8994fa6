#include "lan_answerer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "nimb_wire.h"

namespace quillon::test {

LanAnswerer::~LanAnswerer() { stop(); }

bool LanAnswerer::start(uint16_t searchPort, const std::string& uid, const std::string& fromAddress,
                        uint16_t sessionPort, int copies) {
    stop();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr) != 1) return false;
    // Queries arrive on the shared search port of every local address, as
    // they do for the real devices.
    const int lfd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(searchPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Answers leave from the chosen address, which is what the client
    // reports as the device's IP.
    const int sfd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lfd < 0 || sfd < 0 || setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(lfd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        bind(sfd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        if (lfd >= 0) close(lfd);
        if (sfd >= 0) close(sfd);
        return false;
    }
    listenFd_ = lfd;
    sendFd_ = sfd;
    uid_ = uid;
    sessionPort_ = sessionPort;
    copies_ = copies < 1 ? 1 : copies;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void LanAnswerer::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    if (sendFd_ >= 0) close(sendFd_);
    listenFd_ = sendFd_ = -1;
}

void LanAnswerer::run() {
    uint8_t buf[512];
    while (running_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) continue;
        sockaddr_in asker{};
        socklen_t len = sizeof asker;
        const ssize_t n = recvfrom(listenFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&asker), &len);
        nimb::wire::LanMessage q;
        if (n <= 0 || !nimb::wire::parseLanMessage(buf, static_cast<size_t>(n), q) || q.response) continue;
        if (!q.uid.empty() && q.uid != uid_) continue;
        nimb::wire::LanMessage r;
        r.response = true;
        r.nonce = q.nonce;
        r.uid = uid_;
        r.port = sessionPort_;
        std::memset(r.key, 0x5A, sizeof r.key);
        const auto pkt = nimb::wire::encodeLanMessage(r);
        for (int i = 0; i < copies_; ++i)
            sendto(sendFd_, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&asker), len);
        ++answered_;
    }
}

}  // namespace quillon::test
