// Frames through one platform session on loopback (device to client:
// sealed, fragmented, reassembled) beside UDP carrying the same bytes in
// datagrams of the platform's fragment size, 1200 bytes, twice: plain, and
// with every datagram sealed with AES-256-GCM before it is sent and opened
// and checked when it arrives (the key expanded once, a counter for the
// nonce), which is what an encrypted transport can reach at best. The goals
// are set against sealed UDP; the ratio to plain UDP is for information.
// Master, device and client run in this one process, each with its own
// sockets.
//
// Two measures, each taken for all three sides in the same repetition:
// - throughput with many frames in flight (at most a window of bytes sent
//   and not yet received, the same for both sides);
// - latency of one frame alone: from the send to the whole frame received.
// At the end, per figure, both sides' median and range over the
// repetitions, their ratio, the goal, and "below goal" where the median
// misses it; a frame lost on loopback is a "below goal" of its own. A
// latency repetition ends at its fifth lost frame. Every wait, on both
// sides, is woken by the receiving side (the session's receiver waits with
// ravWaitFrameData, UDP's in poll), so that neither side measures a sleep.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "master_server.h"
#include "nimb_apis.h"
#include "nimb_device.h"
#include "nimb_test.h"
#include "ravio.h"
#include "ravio_device.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDatagram = 1200;             // the platform's fragment payload
constexpr size_t kWindowBytes = 512 * 1024;    // in flight at most, both sides
constexpr size_t kThroughputBytes = 24u << 20; // per side and repetition
constexpr double kThroughputGoal = 0.8;        // platform / sealed UDP, at least
constexpr double kLatencyGoal = 1.3;           // platform / sealed UDP, at most
constexpr int kLatencyFrames = 200;            // per side and repetition

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// What a receiver has taken so far (frames or bytes), which the sending
// side waits on. Both sides wait alike: woken by the receiver as it goes,
// neither spinning (which on a busy machine would take the cores the
// pipelines' own threads need) nor sleeping a fixed time (which would
// measure the sleep).
struct Progress {
    std::atomic<uint64_t> value{0};
    std::mutex mutex;
    std::condition_variable cv;

    uint64_t load() const { return value.load(); }
    void raiseTo(uint64_t v) {
        {
            std::lock_guard<std::mutex> lk(mutex);
            if (v <= value.load()) return;
            value = v;
        }
        cv.notify_all();
    }
    void add(uint64_t n) { raiseTo(value.load() + n); }  // one thread adds
    // Waits until value >= v or the deadline; the value then.
    uint64_t waitFor(uint64_t v, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lk(mutex);
        cv.wait_until(lk, deadline, [&] { return value.load() >= v; });
        return value.load();
    }
};

struct Rig {
    std::atomic<bool> stopMaster{false};
    std::thread masterThread;
    nimb::MasterServer master;
    int32_t clientAv = -1;
    int32_t deviceAv = -1;
    bool ok = false;

    Rig() {
        ENetAddress a{};
        enet_initialize();
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = 0;
        if (!master.start(a, {})) return;
        masterThread = std::thread([this] { master.run(stopMaster); });
        std::string ep = "127.0.0.1:" + std::to_string(master.port());
        ravInitialize(128);
        if (NIMB_Device_Login("BENCHCAM", ep.c_str(), 0, 0, 4) != 0 || NIMB_Device_Wait_Registered(5000) != 0) return;
        NIMB_Set_Max_Session_Number(16);
        NIMB_Initialize(0, ep.c_str(), "", "", "");
        std::thread dev([this] {
            int32_t sid = NIMB_Device_Listen(5000);
            uint8_t ch = 0;
            if (sid >= 0) deviceAv = ravDevAcceptChannel(sid, "admin", "bench", 0, 0, 5000, &ch);
        });
        int32_t sid = NIMB_Connect_ByUID_Parallel("BENCHCAM", NIMB_Get_SessionID());
        uint32_t st = 0;
        int32_t rs = 0;
        if (sid >= 0) clientAv = ravClientStart2(sid, "admin", "bench", 10, &st, 0, &rs);
        dev.join();
        ok = clientAv >= 0 && deviceAv >= 0;
    }

    // The device's side of the connect benchmark: accepts every further
    // session with its channel, and lets go of those the client closed.
    std::atomic<bool> accepting{false};
    std::thread acceptor;
    void startAccepting() {
        if (accepting.exchange(true)) return;
        acceptor = std::thread([this] {
            std::vector<std::pair<int32_t, int32_t>> open;  // session, channel
            while (accepting) {
                int32_t sid = NIMB_Device_Listen(20);
                if (sid >= 0) {
                    uint8_t ch = 0;
                    int32_t av = ravDevAcceptChannel(sid, "admin", "bench", 0, 0, 2000, &ch);
                    open.emplace_back(sid, av);
                }
                for (auto it = open.begin(); it != open.end();) {
                    if (NIMB_Session_Check(it->first, nullptr) != 0) {
                        if (it->second >= 0) ravDevStopChannel(it->second);
                        NIMB_Session_Close(it->first);
                        it = open.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        });
    }
    void stopAccepting() {
        accepting = false;
        if (acceptor.joinable()) acceptor.join();
    }
    ~Rig() {
        stopAccepting();
        ravDeInitialize();
        NIMB_DeInitialize();
        NIMB_Device_Logout();
        stopMaster = true;
        if (masterThread.joinable()) masterThread.join();
    }
};

// Made on first use and torn down in main, while the libraries' own state
// still exists (static destruction would come after theirs).
std::unique_ptr<Rig> g_rig;
Rig& rig() {
    if (!g_rig) g_rig = std::make_unique<Rig>();
    return *g_rig;
}

// ---- the platform session ----

// Every frame of a repetition carries its index in its frame information,
// so that the receiver knows which frames came and which were lost (frame
// numbers go on across repetitions).
void putIndex(uint8_t info[16], uint32_t index) {
    info[0] = 78;
    for (int b = 0; b < 4; ++b) info[8 + b] = static_cast<uint8_t>(index >> (8 * b));
}
uint32_t indexOf(const char info[16]) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(static_cast<uint8_t>(info[8 + b])) << (8 * b);
    return v;
}

// Receives frames of `size` on the client until the last one came, or a
// second after the sender's last frame (or after the sender gave up).
struct SessionReceiver {
    std::atomic<uint64_t> delivered{0};
    Progress accounted;  // frames up to the newest index seen, whole or not
    std::atomic<bool> senderDone{false};
    Clock::time_point lastAt{};  // when the last frame came whole
    std::thread thread;

    void start(int32_t av, int32_t size, uint64_t frames) {
        thread = std::thread([this, av, size, frames] {
            std::vector<char> buf(1 << 20);
            Clock::time_point doneAt{};
            for (;;) {
                if (accounted.load() >= frames) break;
                if (senderDone.load()) {
                    if (doneAt == Clock::time_point{}) doneAt = Clock::now();
                    if (secondsSince(doneAt) >= 1.0) break;
                }
                int32_t a, e, il;
                uint32_t no;
                char fi[16];
                int32_t rc = ravRecvFrameData2(av, buf.data(), static_cast<int32_t>(buf.size()), &a, &e, fi, 16, &il, &no);
                if (rc == size || rc == RAV_ER_INCOMPLETE_FRAME) {
                    if (rc == size) {
                        lastAt = Clock::now();
                        delivered.fetch_add(1);
                    }
                    accounted.raiseTo(static_cast<uint64_t>(indexOf(fi)) + 1);
                } else if (rc != RAV_ER_LOSED_THIS_FRAME) {
                    ravWaitFrameData(av, 50);
                }
            }
        });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

// Frames in flight at most, both sides: about kWindowBytes, but within what
// the client's frame queue holds.
uint64_t windowFrames(int32_t size) {
    return std::max<uint64_t>(2, std::min<uint64_t>(48, kWindowBytes / static_cast<uint64_t>(size)));
}

// Waits until fewer than window units are in flight: true, or false
// after a second without progress.
bool waitForWindow(Progress& received, uint64_t sent, uint64_t window) {
    uint64_t seen = received.load();
    while (sent - seen >= window) {
        uint64_t now = received.waitFor(sent - window + 1, Clock::now() + std::chrono::seconds(1));
        if (now == seen) return false;
        seen = now;
    }
    return true;
}

// One repetition of one side: seconds (per frame that arrived; negative
// when none did) and the frames lost.
struct Run {
    double seconds = -1;
    uint64_t lost = 0;
};

// Seconds from the first send to the last frame received whole, for
// `frames` frames with at most a window in flight, scaled to all frames.
Run sessionThroughput(int32_t size, uint64_t frames) {
    Rig& r = rig();
    std::vector<char> frame(static_cast<size_t>(size), 'f');
    const uint64_t window = windowFrames(size);
    ravClientCleanVideoBuf(r.clientAv);
    SessionReceiver rx;
    rx.start(r.clientAv, size, frames);
    auto t0 = Clock::now();
    for (uint64_t sent = 0; sent < frames; ++sent) {
        // Frames lost without trace would hold the window shut: a second
        // without progress ends the sending.
        if (!waitForWindow(rx.accounted, sent, window)) break;
        uint8_t info[16] = {};
        putIndex(info, static_cast<uint32_t>(sent));
        ravDevSendFrameData(r.deviceAv, frame.data(), size, info, 16);
    }
    rx.senderDone = true;
    rx.join();
    Run out;
    const uint64_t got = rx.delivered.load();
    out.lost = frames - got;
    if (got > 0)
        out.seconds = std::chrono::duration<double>(rx.lastAt - t0).count() * static_cast<double>(frames) /
                      static_cast<double>(got);
    return out;
}

constexpr int kLatencyMaxLost = 5;  // a repetition ends at its fifth lost frame

// Seconds from sending one frame to having it whole, averaged over the
// frames that arrived.
Run sessionLatency(int32_t size, int frames) {
    Rig& r = rig();
    std::vector<char> frame(static_cast<size_t>(size), 'f'), buf(1 << 20);
    ravClientCleanVideoBuf(r.clientAv);
    double total = 0;
    int got = 0;
    Run out;
    for (int i = 0; i < frames && out.lost < kLatencyMaxLost; ++i) {
        uint8_t info[16] = {};
        putIndex(info, static_cast<uint32_t>(i));
        auto t0 = Clock::now();
        ravDevSendFrameData(r.deviceAv, frame.data(), size, info, 16);
        bool arrived = false;
        while (!arrived && secondsSince(t0) < 1.0) {
            int32_t a, e, il;
            uint32_t no;
            char fi[16];
            int32_t rc =
                ravRecvFrameData2(r.clientAv, buf.data(), static_cast<int32_t>(buf.size()), &a, &e, fi, 16, &il, &no);
            if (rc == size && indexOf(fi) == static_cast<uint32_t>(i)) {
                arrived = true;
            } else if (rc == RAV_ER_INCOMPLETE_FRAME && indexOf(fi) == static_cast<uint32_t>(i)) {
                break;  // lost on the way
            } else if (rc == RAV_ER_DATA_NOREADY) {
                ravWaitFrameData(r.clientAv, 50);
            }
        }
        if (arrived) {
            total += secondsSince(t0);
            ++got;
        } else {
            ++out.lost;
        }
    }
    if (got > 0) out.seconds = total / got;
    return out;
}

// A whole connect by UID plus the first channel start (with its password
// proof) on loopback, then the close; the device answers every session.
void BM_ConnectAndFirstChannel(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ok) {
        state.SkipWithError("platform rig did not start");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread device([&stop] {
        std::vector<std::thread> sessions;
        while (!stop) {
            int32_t sid = NIMB_Device_Listen(50);
            if (sid < 0) continue;
            sessions.emplace_back([sid] {
                uint8_t ch = 0;
                int32_t av = ravDevAcceptChannel(sid, nullptr, nullptr, 0, 0, 5000, &ch);
                while (NIMB_Session_Check(sid, nullptr) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (av >= 0) ravDevStopChannel(av);
                NIMB_Session_Close(sid);
            });
        }
        for (auto& t : sessions) t.join();
    });
    int64_t failed = 0;
    double connectMs = 0, startMs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int32_t sid = NIMB_Connect_ByUID_Parallel("BENCHCAM", NIMB_Get_SessionID());
        auto t1 = std::chrono::steady_clock::now();
        uint32_t st = 0;
        int32_t rs = 0;
        int32_t av = sid >= 0 ? ravClientStart2(sid, "admin", "bench", 10, &st, 0, &rs) : -1;
        auto t2 = std::chrono::steady_clock::now();
        connectMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        startMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        if (av < 0) ++failed;
        state.PauseTiming();
        if (av >= 0) ravClientStop(av);
        if (sid >= 0) NIMB_Session_Close(sid);
        // Arg 1: the closed connection has gone before the next connect
        // (arg 0 measures connects right after a close as well).
        if (state.range(0) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state.ResumeTiming();
    }
    stop = true;
    device.join();
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["connect_ms"] = connectMs / static_cast<double>(state.iterations());
    state.counters["start_ms"] = startMs / static_cast<double>(state.iterations());
}

// ---- UDP, plain or sealed ----

// AES-256-GCM over each datagram: an 8-byte counter in the clear (the
// nonce, and authenticated), then the sealed payload and its tag. The
// receiver refuses a datagram whose tag does not check or whose counter is
// not newer than the newest it opened, as a replay check would.
class DatagramSeal {
public:
    static constexpr size_t kCounter = 8;
    static constexpr size_t kOverhead = kCounter + crypto_aead_aes256gcm_ABYTES;

    static bool available() { return sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() != 0; }

    DatagramSeal() {
        uint8_t key[crypto_aead_aes256gcm_KEYBYTES];
        randombytes_buf(key, sizeof key);
        crypto_aead_aes256gcm_beforenm(&state_, key);
        sodium_memzero(key, sizeof key);
    }
    ~DatagramSeal() { sodium_memzero(&state_, sizeof state_); }

    // Seals len bytes into out (len + kOverhead bytes): the bytes to send.
    size_t seal(const char* plain, size_t len, uint8_t* out) {
        const uint64_t n = ++sent_;
        uint8_t nonce[crypto_aead_aes256gcm_NPUBBYTES] = {};
        for (size_t b = 0; b < kCounter; ++b) out[b] = nonce[b] = static_cast<uint8_t>(n >> (8 * b));
        unsigned long long clen = 0;
        crypto_aead_aes256gcm_encrypt_afternm(out + kCounter, &clen, reinterpret_cast<const uint8_t*>(plain), len,
                                              out, kCounter, nullptr, nonce, &state_);
        return kCounter + static_cast<size_t>(clen);
    }

    // The payload's length once opened into plain, or -1 when the datagram
    // is refused.
    ssize_t open(const uint8_t* in, size_t len, uint8_t* plain) {
        if (len < kOverhead) return -1;
        uint8_t nonce[crypto_aead_aes256gcm_NPUBBYTES] = {};
        uint64_t n = 0;
        for (size_t b = 0; b < kCounter; ++b) {
            nonce[b] = in[b];
            n |= static_cast<uint64_t>(in[b]) << (8 * b);
        }
        if (n <= opened_) return -1;
        unsigned long long mlen = 0;
        if (crypto_aead_aes256gcm_decrypt_afternm(plain, &mlen, nullptr, in + kCounter, len - kCounter, in, kCounter,
                                                  nonce, &state_) != 0)
            return -1;
        opened_ = n;
        return static_cast<ssize_t>(mlen);
    }

private:
    crypto_aead_aes256gcm_state state_{};
    uint64_t sent_ = 0;    // sender's counter
    uint64_t opened_ = 0;  // receiver's newest
};

struct UdpPair {
    int rx = -1, tx = -1;
    sockaddr_in to{};
    // Sealed: each datagram sealed before it is sent and opened after it
    // came (one key for both ends, in this one process).
    std::unique_ptr<DatagramSeal> seal;
    std::vector<uint8_t> sealed;
    explicit UdpPair(bool sealedDatagrams) {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        tx = socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to);
        socklen_t len = sizeof to;
        getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
        // The buffers the platform's hosts use.
        int big = 4 * 1024 * 1024;
        setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        if (sealedDatagrams) {
            seal = std::make_unique<DatagramSeal>();
            sealed.resize(kDatagram + DatagramSeal::kOverhead);
        }
    }
    ~UdpPair() {
        close(rx);
        close(tx);
    }
    void sendFrame(const std::vector<char>& frame) {
        for (size_t off = 0; off < frame.size(); off += kDatagram) {
            const size_t n = std::min(kDatagram, frame.size() - off);
            if (seal)
                sendto(tx, sealed.data(), seal->seal(frame.data() + off, n, sealed.data()), 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to);
            else
                sendto(tx, frame.data() + off, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
};

// Counts received payload bytes until `bytes` arrived or nothing came for
// a second; seal (or null): opens and checks each datagram first, counting
// only those it accepts.
struct UdpReceiver {
    Progress got;
    Clock::time_point lastAt;
    std::thread thread;
    void start(int fd, uint64_t bytes, DatagramSeal* seal) {
        thread = std::thread([this, fd, bytes, seal] {
            std::vector<char> buf(65536);
            std::vector<uint8_t> plain(65536);
            while (got.load() < bytes) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) break;
                ssize_t n = recv(fd, buf.data(), buf.size(), 0);
                if (n > 0 && seal)
                    n = seal->open(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n), plain.data());
                if (n > 0) {
                    lastAt = Clock::now();
                    got.add(static_cast<uint64_t>(n));
                }
            }
        });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

Run udpThroughput(int32_t size, uint64_t frames, bool sealed) {
    UdpPair u(sealed);
    std::vector<char> frame(static_cast<size_t>(size), 'u');
    const uint64_t total = frames * static_cast<uint64_t>(size);
    UdpReceiver rx;
    rx.start(u.rx, total, u.seal.get());
    auto t0 = Clock::now();
    const uint64_t window = windowFrames(size) * static_cast<uint64_t>(size);
    for (uint64_t sent = 0; sent < frames; ++sent) {
        if (!waitForWindow(rx.got, sent * static_cast<uint64_t>(size), window)) break;
        u.sendFrame(frame);
    }
    rx.join();
    Run out;
    const uint64_t got = rx.got.load();
    out.lost = (total - got + static_cast<uint64_t>(size) - 1) / static_cast<uint64_t>(size);
    if (got > 0)
        out.seconds = std::chrono::duration<double>(rx.lastAt - t0).count() * static_cast<double>(total) /
                      static_cast<double>(got);
    return out;
}

Run udpLatency(int32_t size, int frames, bool sealed) {
    UdpPair u(sealed);
    std::vector<char> frame(static_cast<size_t>(size), 'u');
    UdpReceiver rx;
    rx.start(u.rx, static_cast<uint64_t>(size) * static_cast<uint64_t>(frames), u.seal.get());
    double total = 0;
    int got = 0;
    Run out;
    for (int i = 0; i < frames && out.lost < kLatencyMaxLost; ++i) {
        const uint64_t want = static_cast<uint64_t>(size) * static_cast<uint64_t>(i + 1);
        auto t0 = Clock::now();
        u.sendFrame(frame);
        if (rx.got.waitFor(want, t0 + std::chrono::seconds(1)) >= want) {
            total += secondsSince(t0);
            ++got;
        } else {
            ++out.lost;
        }
    }
    rx.join();
    if (got > 0) out.seconds = total / got;
    return out;
}

// ---- connect by UID ----

// Milliseconds of each connect by UID (to an open session) and of each
// connect with its channel start, the camera reached through the master
// with a LAN-search address configured; lanAnswers: the camera also answers
// on the LAN (then it is reached there).
void connects(bool lanAnswers, int count, std::vector<double>& byUid, std::vector<double>& withChannel,
              int* wrongMode) {
    Rig& r = rig();
    r.startAccepting();
    static uint16_t lanPort = 0;
    if (lanPort == 0) {
        // A port of this host that nobody answers on unless the device listens.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        lanPort = ntohs(a.sin_port);
    }
    if (lanAnswers) NIMB_Device_Lan_Listen(lanPort);
    NIMB_Set_Lan_Search_Address("127.255.255.255", lanPort);
    *wrongMode = 0;
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        int32_t sid = NIMB_Connect_ByUID_Parallel("BENCHCAM", NIMB_Get_SessionID());
        byUid.push_back(secondsSince(t0) * 1e3);
        if (sid < 0) continue;
        uint8_t info[64] = {};
        NIMB_Session_Check(sid, info);
        if (info[0] != (lanAnswers ? 2 : 0)) ++*wrongMode;
        uint32_t st = 0;
        int32_t rs = 0;
        int32_t av = ravClientStart2(sid, "admin", "bench", 10, &st, 0, &rs);
        withChannel.push_back(secondsSince(t0) * 1e3);
        if (av >= 0) ravClientStop(av);
        NIMB_Session_Close(sid);
    }
    NIMB_Set_Lan_Search_Address(nullptr, 0);
}

constexpr double kConnectGoalMs = 50;  // below

// ---- the benchmarks and the summary ----

// One figure: each side's values per repetition (MB/s or us; only
// repetitions in which frames arrived), the session's ratios to sealed UDP
// (the goal's) and to plain UDP, sealed UDP's to plain, and frames lost.
struct Figure {
    std::vector<double> ours, sealed, udp;
    std::vector<double> toSealed, toUdp, sealedToUdp;
    uint64_t lost = 0, lostSealed = 0, lostUdp = 0;
    int repetitions = 0;
    const char* unit = "";
    double goal = 0;
    bool atLeast = true;  // the goal is a floor (throughput) or a ceiling (latency)
};
// In the order the benchmarks ran.
std::vector<std::pair<std::string, Figure>> g_figures;

Figure& figure(const std::string& name) {
    for (auto& [n, f] : g_figures)
        if (n == name) return f;
    return g_figures.emplace_back(name, Figure{}).second;
}

// The three sides of one repetition and their values.
struct Sides {
    Run ours, sealed, udp;
    double oursValue = 0, sealedValue = 0, udpValue = 0;
};

void record(const std::string& name, const Sides& s, const char* unit, double goal, bool atLeast) {
    Figure& f = figure(name);
    f.unit = unit;
    f.goal = goal;
    f.atLeast = atLeast;
    ++f.repetitions;
    f.lost += s.ours.lost;
    f.lostSealed += s.sealed.lost;
    f.lostUdp += s.udp.lost;
    const bool ours = s.ours.seconds > 0, sealed = s.sealed.seconds > 0, udp = s.udp.seconds > 0;
    if (ours) f.ours.push_back(s.oursValue);
    if (sealed) f.sealed.push_back(s.sealedValue);
    if (udp) f.udp.push_back(s.udpValue);
    if (ours && sealed) f.toSealed.push_back(s.oursValue / s.sealedValue);
    if (ours && udp) f.toUdp.push_back(s.oursValue / s.udpValue);
    if (sealed && udp) f.sealedToUdp.push_back(s.sealedValue / s.udpValue);
}

// Whether this machine seals with AES-256-GCM (libsodium needs AES-NI for
// it); without, there is no sealed reference and no goal to compare with.
bool haveSealedReference() {
    static const bool available = DatagramSeal::available();
    return available;
}

// One repetition's three sides as values (value: MB/s or us of a side),
// into the benchmark's counters and the figure.
template <class Value>
void report(benchmark::State& state, Sides& s, Value value, const char* unit, const std::string& name, double goal,
            bool atLeast) {
    s.oursValue = value(s.ours), s.sealedValue = value(s.sealed), s.udpValue = value(s.udp);
    state.SetIterationTime(s.ours.seconds > 0 ? s.ours.seconds : 0);
    const std::string u = unit[0] == 'M' ? "_MBps" : "_us";
    state.counters["session" + u] = s.oursValue;
    state.counters["sealed_udp" + u] = s.sealedValue;
    state.counters["udp" + u] = s.udpValue;
    state.counters["lost_session"] = static_cast<double>(s.ours.lost);
    state.counters["lost_sealed_udp"] = static_cast<double>(s.sealed.lost);
    state.counters["lost_udp"] = static_cast<double>(s.udp.lost);
    record(name, s, unit, goal, atLeast);
}

void BM_Throughput(benchmark::State& state) {
    if (!rig().ok) return state.SkipWithError("platform rig did not start");
    const int32_t size = static_cast<int32_t>(state.range(0));
    const uint64_t frames = std::max<uint64_t>(64, kThroughputBytes / static_cast<uint64_t>(size));
    const double bytes = static_cast<double>(frames) * size;
    auto mbps = [bytes](const Run& r) { return r.seconds > 0 ? bytes / r.seconds / 1e6 : 0; };
    for (auto _ : state) {
        Sides s;
        s.ours = sessionThroughput(size, frames);
        if (haveSealedReference()) s.sealed = udpThroughput(size, frames, true);
        s.udp = udpThroughput(size, frames, false);
        report(state, s, mbps, "MB/s", "throughput " + std::to_string(size) + " B frames", kThroughputGoal, true);
    }
}

void BM_Latency(benchmark::State& state) {
    if (!rig().ok) return state.SkipWithError("platform rig did not start");
    const int32_t size = static_cast<int32_t>(state.range(0));
    auto us = [](const Run& r) { return r.seconds > 0 ? r.seconds * 1e6 : 0; };
    for (auto _ : state) {
        Sides s;
        s.ours = sessionLatency(size, kLatencyFrames);
        if (haveSealedReference()) s.sealed = udpLatency(size, kLatencyFrames, true);
        s.udp = udpLatency(size, kLatencyFrames, false);
        // The goal holds for the larger frames; a single datagram's time is
        // for information.
        report(state, s, us, "us", "latency " + std::to_string(size) + " B frame", size >= 60000 ? kLatencyGoal : 0,
               false);
    }
}

// "median m (range a-b)" of a figure's values, "-" when there are none.
std::string spread(std::vector<double> v, int precision) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char b[96];
    std::snprintf(b, sizeof b, "%.*f (%.*f-%.*f)", precision, v[v.size() / 2], precision, v.front(), precision,
                  v.back());
    return b;
}

struct ConnectFigures {
    std::vector<double> medians;  // per repetition, ms
};
std::map<std::string, ConnectFigures> g_connects;

double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ConnectByUid(benchmark::State& state) {
    if (!rig().ok) return state.SkipWithError("platform rig did not start");
    const bool lan = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<double> byUid, withChannel;
        int wrongMode = 0;
        connects(lan, 30, byUid, withChannel, &wrongMode);
        const double m = medianOf(byUid);
        state.SetIterationTime(m / 1e3);
        state.counters["by_uid_ms"] = m;
        state.counters["by_uid_max_ms"] = byUid.empty() ? 0 : *std::max_element(byUid.begin(), byUid.end());
        state.counters["with_channel_ms"] = medianOf(withChannel);
        state.counters["failed"] = static_cast<double>(30 - withChannel.size());
        state.counters["other_mode"] = wrongMode;
        g_connects[lan ? "camera answering on the LAN" : "camera through the master"].medians.push_back(m);
    }
}

}  // namespace

BENCHMARK(BM_ConnectByUid)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput)->Arg(1200)->Arg(8000)->Arg(60000)->Arg(307200)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_Latency)->Arg(1200)->Arg(60000)->Arg(307200)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_ConnectAndFirstChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_rig.reset();
    std::printf("\nplatform session beside UDP in %zu-byte datagrams, sealed with AES-256-GCM and plain, measured "
                "in the same repetitions (median and range); the goal is against sealed UDP:\n", kDatagram);
    if (!haveSealedReference())
        std::printf("  no sealed reference: this machine has no AES-256-GCM in libsodium (no AES-NI), so no goal "
                    "is compared\n");
    for (auto& [name, f] : g_figures) {
        std::vector<double> r = f.toSealed;
        std::sort(r.begin(), r.end());
        const bool haveRatio = !r.empty();
        const double median = haveRatio ? r[r.size() / 2] : 0;
        const bool met = haveRatio && (f.atLeast ? median >= f.goal : median <= f.goal);
        std::printf("  %-26s ours %s %s, sealed UDP %s, plain UDP %s\n", name.c_str(), spread(f.ours, 1).c_str(),
                    f.unit, spread(f.sealed, 1).c_str(), spread(f.udp, 1).c_str());
        std::printf("  %-26s ours / sealed UDP %s", "", spread(f.toSealed, 2).c_str());
        if (f.goal > 0)
            std::printf(", goal %s %.1f%s", f.atLeast ? ">=" : "<=", f.goal, met ? "" : "  below goal");
        std::printf("; for information: ours / plain UDP %s, sealed / plain UDP %s", spread(f.toUdp, 2).c_str(),
                    spread(f.sealedToUdp, 2).c_str());
        // On loopback nothing may be lost: a loss misses the goal by itself.
        if (f.lost > 0)
            std::printf("  below goal: %llu lost in %d repetitions", static_cast<unsigned long long>(f.lost),
                        f.repetitions);
        if (f.lostSealed > 0) std::printf("  (sealed UDP lost %llu)", static_cast<unsigned long long>(f.lostSealed));
        if (f.lostUdp > 0) std::printf("  (UDP lost %llu)", static_cast<unsigned long long>(f.lostUdp));
        std::printf("\n");
    }
    NIMB_TestCounters nc{};
    NIMB_Test_Get_Counters(&nc);
    RAV_TestDropCounters rc{};
    ravTestGetDropCounters(&rc);
    std::printf("dropped by the platform itself: ENet waiting data full %llu, queue overflows %llu, reassembly "
                "drops %llu; frames incomplete %llu; socket buffers short %llu\n",
                static_cast<unsigned long long>(nc.waitingDataFull), static_cast<unsigned long long>(rc.queueOverflows),
                static_cast<unsigned long long>(rc.reassemblyDrops), static_cast<unsigned long long>(rc.incompleteFrames),
                static_cast<unsigned long long>(nc.socketBufferShort));
    std::printf("connect by UID, a LAN-search address configured (median of 30 per repetition):\n");
    for (auto& [name, f] : g_connects) {
        std::vector<double> v = f.medians;
        std::sort(v.begin(), v.end());
        const double median = v.empty() ? 0 : v[v.size() / 2];
        std::printf("  %-28s median %.1f ms (range %.1f-%.1f), goal < %.0f ms%s\n", name.c_str(), median,
                    v.empty() ? 0 : v.front(), v.empty() ? 0 : v.back(), kConnectGoalMs,
                    median < kConnectGoalMs ? "" : "  below goal");
    }
    benchmark::Shutdown();
    return 0;
}
