/*
 * Finds devices on a LAN over UDP. A searcher sends one query, holding a random nonce and an
 * optional UID, to a (broadcast) address. Each responder whose UID matches, or any responder when
 * the UID is empty, answers with its UID, session port and identity key, and echoes the nonce
 * back. lanQuery blocks and hands each matching answer to a callback, while LanProbe sends on a
 * non-blocking socket and gathers answers whenever poll() is called, for take() to return in
 * arrival order. LanResponder answers on its own thread until stop() joins it.
 */
#include "lan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sodium.h>

namespace nimb {

namespace {
uint32_t msSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}
}  // namespace

bool lanQuery(const std::string& address, uint16_t port, const std::string& uid, uint32_t waitMs,
              const std::atomic<bool>* stop, const std::function<bool(const LanAnswer&)>& onAnswer) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Port 0, or text that is not a dotted IPv4 address, is refused before any socket exists.
    if (port == 0 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    // Without SO_BROADCAST the kernel refuses a sendto to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    wire::LanMessage q;
    // The nonce ties answers to this one query, so answers to other searchers on the network are
    // dropped.
    q.nonce = randombytes_random();
    q.uid = uid;
    auto pkt = wire::encodeLanMessage(q);
    if (sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        close(fd);
        return false;
    }
    auto t0 = std::chrono::steady_clock::now();
    uint8_t buf[512];
    for (;;) {
        if (stop != nullptr && stop->load()) break;
        uint32_t spent = msSince(t0);
        // With waitMs 0 the query is sent and the function returns true without reading anything.
        if (spent >= waitMs) break;
        pollfd pfd{fd, POLLIN, 0};
        int wait = static_cast<int>(waitMs - spent);
        // For example, with waitMs 100 and 95 spent, poll waits 5 ms; with 10 spent, it waits 20
        // ms.
        if (wait > 20) wait = 20;  // keeps stop responsive
        if (poll(&pfd, 1, wait) <= 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) continue;
        wire::LanMessage a;
        if (!wire::parseLanMessage(buf, static_cast<size_t>(n), a) || !a.response || a.nonce != q.nonce) continue;
        // An empty uid accepts an answer from any device.
        if (!uid.empty() && a.uid != uid) continue;
        LanAnswer ans{a.uid, from.sin_addr.s_addr, a.port, {}};
        std::memcpy(ans.key, a.key, sizeof ans.key);
        // A false from the callback ends the search early, and the result is still true.
        if (!onAnswer(ans)) break;
    }
    close(fd);
    return true;
}

namespace {
uint32_t monoMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

bool LanProbe::start(const std::string& address, uint16_t port, const std::string& uid, uint32_t waitMs) {
    // Restarting drops the old socket, and the old answers are cleared below.
    close();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (port == 0 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    // SOCK_NONBLOCK makes recvfrom in poll() return at once when nothing is queued, which ends its
    // read loop.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    wire::LanMessage q;
    q.nonce = randombytes_random();
    q.uid = uid;
    auto pkt = wire::encodeLanMessage(q);
    if (sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    nonce_ = q.nonce;
    uid_ = uid;
    // Unsigned subtraction in pending() still gives the elapsed time when the millisecond counter
    // wraps.
    startMs_ = monoMs();
    waitMs_ = waitMs;
    answers_.clear();
    taken_ = 0;
    return true;
}

bool LanProbe::poll() {
    // Enough for every device a LAN may hold for one UID; more are a flood.
    constexpr size_t kMaxAnswers = 16;
    uint8_t buf[512];
    while (fd_ >= 0) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) break;
        wire::LanMessage a;
        if (!wire::parseLanMessage(buf, static_cast<size_t>(n), a) || !a.response || a.nonce != nonce_) continue;
        // Here the UID must match exactly. Answers beyond 16 are still read, so the socket drains,
        // but they are dropped.
        if (a.uid != uid_ || answers_.size() >= kMaxAnswers) continue;
        LanAnswer got{a.uid, from.sin_addr.s_addr, a.port, {}};
        std::memcpy(got.key, a.key, sizeof got.key);
        // An answer counts as a repeat only if its ip, port and key all match, so one host naming
        // two keys is kept twice.
        bool repeated = false;
        for (const LanAnswer& o : answers_)
            repeated = repeated || (o.ip == got.ip && o.port == got.port && std::memcmp(o.key, got.key, sizeof got.key) == 0);
        if (!repeated) answers_.push_back(got);
    }
    return taken_ < answers_.size();
}

bool LanProbe::pending() {
    // Returns false once closed or while an answer is waiting; otherwise it stays true until
    // waitMs has passed since start().
    if (fd_ < 0 || poll()) return false;
    return monoMs() - startMs_ < waitMs_;
}

// With nothing waiting, take() returns an empty answer (empty uid, ip 0).
LanAnswer LanProbe::take() { return taken_ < answers_.size() ? answers_[taken_++] : LanAnswer{}; }

// answers_ is kept, so answers gathered before close() can still be taken.
void LanProbe::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LanResponder::~LanResponder() { stop(); }

bool LanResponder::start(uint16_t port, std::string uid, uint16_t sessionPort,
                         const uint8_t key[wire::kIdentityKeyLen]) {
    // The previous thread is joined before its socket and fields are replaced.
    stop();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    // Several devices on one host share the port; a broadcast reaches all.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    uid_ = std::move(uid);
    sessionPort_ = sessionPort;
    std::memcpy(key_, key, sizeof key_);
    answerDelayMs_ = 0;
    // Values outside 1..10000, or text that is not a number, leave the delay at 0.
    if (const char* d = std::getenv("NIMB_TEST_LAN_ANSWER_DELAY_MS")) {
        long v = std::strtol(d, nullptr, 10);
        if (v > 0 && v <= 10000) answerDelayMs_ = static_cast<uint32_t>(v);
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void LanResponder::stop() {
    running_ = false;
    // The join comes before close, so run() never polls a socket that has already been closed.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void LanResponder::run() {
    uint8_t buf[512];
    while (running_) {
        pollfd pfd{fd_, POLLIN, 0};
        // The 50 ms poll bounds how long stop() waits for the join.
        if (poll(&pfd, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) continue;
        wire::LanMessage q;
        // Answers are ignored, so responders never reply to each other.
        if (!wire::parseLanMessage(buf, static_cast<size_t>(n), q) || q.response) continue;
        if (!q.uid.empty() && q.uid != uid_) continue;
        wire::LanMessage r;
        r.response = true;
        r.nonce = q.nonce;
        r.uid = uid_;
        r.port = sessionPort_;
        std::memcpy(r.key, key_, sizeof r.key);
        auto pkt = wire::encodeLanMessage(r);
        // The sleep holds up this thread, so later queries wait behind it.
        if (answerDelayMs_ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs_));
        sendto(fd_, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
}

}  // namespace nimb
