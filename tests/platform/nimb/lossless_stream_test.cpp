// Streams at the rates cameras send, direct and through the master's relay,
// on loopback: the platform's own code must drop nothing of them. What the
// kernel's socket buffers dropped (the machine is shared) is printed; when
// it dropped nothing, every frame must have arrived whole and unchanged.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "master_server.h"
#include "nimb_apis.h"
#include "nimb_test.h"
#include "platform_fixture.h"
#include "ravio.h"
#include "ravio_device.h"

using namespace quillon::test;

namespace {

// The kernel's count of UDP datagrams dropped for a full receive buffer,
// system-wide (-1 when it cannot be read).
long long udpReceiveBufferErrors() {
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names)) {
        if (names.rfind("Udp: ", 0) != 0 || !std::getline(in, values)) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors") return std::stoll(value);
    }
    return -1;
}

// The master in this process, so that its own counter can be read.
class InProcessMaster {
public:
    bool start() {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        nimb::MasterServer::Options o;
        o.peerTimeoutMs = 6000;
        o.relayAuthTimeoutMs = static_cast<uint32_t>(authTimeoutMs());
        if (!master_.start(a, o)) return false;
        thread_ = std::thread([this] { master_.run(stop_); });
        return true;
    }
    ~InProcessMaster() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(master_.port()); }
    uint64_t waitingDataFull() const { return master_.waitingDataFull(); }

private:
    nimb::MasterServer master_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct StreamCase {
    const char* name;
    int sessions;
    uint32_t frameSize;
    uint32_t intervalMs;
    uint32_t frames;  // 10 s at the interval
    bool relayed;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

struct Received {
    uint32_t whole = 0, incomplete = 0, gaps = 0, corrupt = 0, lastNo = 0;
    int32_t stoppedBy = 0;  // a receive code that ended the stream early
};

// Receives until the last frame number came, a code ends the stream, or
// the stream fell silent for long (its last frame lost: nothing follows
// that would report it).
Received receive(int32_t av, uint32_t frames, uint32_t frameSize) {
    Received r;
    std::vector<char> buf(307200);
    auto lastCame = std::chrono::steady_clock::now();
    while (r.lastNo < frames && std::chrono::steady_clock::now() - lastCame < std::chrono::seconds(10)) {
        int32_t a = 0, e = 0, il = 0;
        uint32_t no = 0;
        char info[16];
        int32_t n = ravRecvFrameData2(av, buf.data(), static_cast<int32_t>(buf.size()), &a, &e, info, 16, &il, &no);
        if (n == RAV_ER_DATA_NOREADY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        lastCame = std::chrono::steady_clock::now();
        if (n == RAV_ER_LOSED_THIS_FRAME) {
            ++r.gaps;
            continue;
        }
        if (n == RAV_ER_INCOMPLETE_FRAME) {
            ++r.incomplete;
            r.lastNo = no;
            continue;
        }
        if (n < 0) {
            r.stoppedBy = n;
            break;
        }
        r.lastNo = no;
        // The first and last byte of every fragment: the pieces are in
        // place (what is inside one cannot change unnoticed, it is sealed).
        bool same = static_cast<uint32_t>(n) == frameSize;
        constexpr size_t kFragment = 1200;
        for (size_t at = 0; same && at < static_cast<size_t>(n); at += kFragment) {
            const size_t last = std::min(at + kFragment, static_cast<size_t>(n)) - 1;
            same = static_cast<uint8_t>(buf[at]) == camsim::testFrameByte(no, at) &&
                   static_cast<uint8_t>(buf[last]) == camsim::testFrameByte(no, last);
        }
        if (same)
            ++r.whole;
        else
            ++r.corrupt;
    }
    return r;
}

class LosslessStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LosslessStreamTest, NothingOfOursIsDropped) {
    const StreamCase& c = GetParam();
    useFastTimings();
    // Sixteen streams on a shared machine: a quiet spell of two seconds is
    // no sign of a dead peer here.
    setenv("NIMB_SESSION_TIMEOUT_MS", "6000", 1);
    InProcessMaster master;
    ASSERT_TRUE(master.start());
    CamsimOptions o;
    o.uid = c.relayed ? "LOSSLESSRELAY" : "LOSSLESSDIRECT";
    o.relayOnly = c.relayed;
    o.maxSessions = 40;
    CamsimProcess cam;
    ASSERT_TRUE(cam.start(master.endpoint(), o));
    PlatformClient client(master.endpoint(), "", 0, 6000);
    ASSERT_EQ(client.initResult(), 0);

    std::vector<OpenChannel> channels(static_cast<size_t>(c.sessions));
    for (auto& ch : channels) {
        ch = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch.av, 0) << ch.error;
        ASSERT_EQ(ch.mode, c.relayed ? 1 : 0);
    }
    NIMB_TestCounters nimbBefore{};
    NIMB_Test_Get_Counters(&nimbBefore);
    RAV_TestDropCounters ravBefore{};
    ravTestGetDropCounters(&ravBefore);
    const uint64_t masterBefore = master.waitingDataFull();
    const long long kernelBefore = udpReceiveBufferErrors();

    std::vector<Received> got(channels.size());
    std::vector<std::thread> receivers;
    for (size_t i = 0; i < channels.size(); ++i) {
        ASSERT_EQ(askFrames(channels[i].av, c.frames, c.frameSize, c.intervalMs), 0);
        receivers.emplace_back([&, i] { got[i] = receive(channels[i].av, c.frames, c.frameSize); });
    }
    for (auto& t : receivers) t.join();

    NIMB_TestCounters nimbAfter{};
    NIMB_Test_Get_Counters(&nimbAfter);
    RAV_TestDropCounters ravAfter{};
    ravTestGetDropCounters(&ravAfter);
    const long long kernelDrops = udpReceiveBufferErrors() - kernelBefore;
    std::printf("%s: kernel receive-buffer drops during the run (whole machine): %lld; socket buffers short: %llu\n",
                c.name, kernelDrops, static_cast<unsigned long long>(nimbAfter.socketBufferShort));

    // ENet's cap holds whatever the scheduling: one receive pass takes in
    // no more than it covers.
    EXPECT_EQ(nimbAfter.waitingDataFull - nimbBefore.waitingDataFull, 0u) << "client's ENet refused data";
    EXPECT_EQ(master.waitingDataFull() - masterBefore, 0u) << "master's ENet refused data";
    const uint64_t overflows = ravAfter.queueOverflows - ravBefore.queueOverflows;
    const uint64_t reassemblyDrops = ravAfter.reassemblyDrops - ravBefore.reassemblyDrops;
    const uint64_t expired = ravAfter.expiredFrames - ravBefore.expiredFrames;
    // A kernel that dropped datagrams for full socket buffers (8 MiB, a
    // second of these streams) shows this process went without the CPU for
    // that long; then a frame may also have paused past the second after
    // which it is ended (its late fragments are dropped), and media that
    // nothing slows down can crowd out the reliable traffic until a session
    // times out. A frame ended because no fragment came for its second
    // shows the same without a full buffer (the race checker's slowness):
    // at these rates a frame missing fragments is ended by the next one
    // long before. The rest holds only while the machine kept up.
    const bool keptUp = kernelDrops == 0 && expired == 0;
    if (keptUp) {
        EXPECT_EQ(overflows, 0u);
        EXPECT_EQ(reassemblyDrops, 0u);
    } else {
        std::printf("  frames ended by their time limit %llu, queue overflows %llu, reassembly drops %llu\n",
                    static_cast<unsigned long long>(expired), static_cast<unsigned long long>(overflows),
                    static_cast<unsigned long long>(reassemblyDrops));
    }
    for (size_t i = 0; i < got.size(); ++i) {
        const Received& r = got[i];
        SCOPED_TRACE("session " + std::to_string(i));
        EXPECT_EQ(r.corrupt, 0u);
        if (keptUp) {
            EXPECT_EQ(r.stoppedBy, 0);
            EXPECT_EQ(r.lastNo, c.frames);
            EXPECT_EQ(r.whole, c.frames) << r.incomplete << " incomplete, " << r.gaps << " gaps";
        } else {
            std::printf("  session %zu: %u whole, %u incomplete, %u gaps of %u; stopped by %d\n", i, r.whole,
                        r.incomplete, r.gaps, c.frames, r.stoppedBy);
        }
    }
    for (auto& ch : channels) closeChannel(ch);
}

// A process's resident memory in bytes, from /proc (-1 when unreadable).
long long residentBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

// The counts the simulator logs when a channel ends: media frames its
// session library dropped unsent so far, in the whole process.
std::vector<long long> framesDroppedUnsent(const CamsimProcess& cam) {
    std::vector<long long> counts;
    for (const auto& line : cam.logLines("frames dropped unsent "))
        counts.push_back(std::atoll(line.c_str() + std::strlen("frames dropped unsent ")));
    return counts;
}

// Authenticated clients ask for frames without end, of the largest size and
// as fast as the camera can send them: a few streams relayed over the
// camera's one master connection, more than its network thread can put on
// the wire. What waits for that connection is bounded, so the camera's
// memory stays within a few megabytes of what it was, in one round of
// sessions and in the next; the frames past the bound are dropped unsent
// and counted. Unbounded, the camera grows by tens of megabytes a second.
TEST(SendQueueTest, EndlessLargeFramesKeepTheSendersMemoryBounded) {
    useFastTimings();
    setenv("NIMB_SESSION_TIMEOUT_MS", "6000", 1);
    // The address checker keeps what was freed aside for a while (256 MB
    // unless told): here that would be all that is measured.
    std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    InProcessMaster master;
    ASSERT_TRUE(master.start());
    CamsimOptions o;
    o.uid = "ENDLESSFRAMES";
    o.relayOnly = true;
    CamsimProcess cam;
    const bool started = cam.start(master.endpoint(), o);
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_TRUE(started);
    PlatformClient client(master.endpoint(), "", 0, 6000);
    ASSERT_EQ(client.initResult(), 0);
    const pid_t pid = cam.process().pid();
    // The bound is what may wait for one peer (4 MiB) with what each packet
    // costs beside its bytes; the address checker's redzones come on top.
#if defined(__SANITIZE_ADDRESS__)
    const long long limit = 32ll << 20;
#else
    const long long limit = 16ll << 20;
#endif
    // The race checker slows the camera's senders most: more of them reach
    // the bound there (its dropping is what it checks), and its shadow
    // memory, not the queue, is most of what the camera grows by, so the
    // figures are only printed.
#if defined(__SANITIZE_THREAD__)
    constexpr size_t kStreams = 4;
    constexpr bool kMeasured = false;
#else
    constexpr size_t kStreams = 3;
    constexpr bool kMeasured = true;
#endif
    const int runMs = scaledMs(4000);
    long long before = -1, peak = 0, after = -1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        std::vector<OpenChannel> chans(kStreams);
        for (auto& ch : chans) {
            // The last round's streams overran the master's socket, which
            // may have cost the camera its master connection: until it has
            // logged in again, the master does not know it.
            const auto known = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(15000));
            do {
                ch = openChannel(o.uid, o.account, o.password);
            } while (ch.error == NIMB_ER_UNKNOWN_DEVICE && std::chrono::steady_clock::now() < known);
            ASSERT_GE(ch.av, 0) << ch.error;
            ASSERT_EQ(ch.mode, 1);
        }
        if (before < 0) before = residentBytes(pid);
        ASSERT_GT(before, 0);
        for (auto& ch : chans) ASSERT_EQ(askFrames(ch.av, 0xFFFFFFFFu, 1024 * 1024, 0), 0);
        // Read as a viewer would, so that the client's own queues are not
        // what holds the streams back.
        std::atomic<bool> reading{true};
        std::atomic<uint32_t> frames{0};
        std::thread reader([&] {
            std::vector<char> buf(1024 * 1024);
            while (reading) {
                bool none = true;
                for (auto& ch : chans) {
                    int32_t a = 0, e = 0, il = 0;
                    uint32_t no = 0;
                    char info[16];
                    int32_t n = ravRecvFrameData2(ch.av, buf.data(), static_cast<int32_t>(buf.size()), &a, &e, info,
                                                  16, &il, &no);
                    if (n > 0) ++frames;
                    if (n != RAV_ER_DATA_NOREADY) none = false;
                }
                if (none) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(runMs);
        while (std::chrono::steady_clock::now() < end) {
            peak = std::max(peak, residentBytes(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        reading = false;
        reader.join();
        for (auto& ch : chans) closeChannel(ch);
        // Until the camera ended every channel of the round and logged its count.
        const size_t ended = (round + 1) * kStreams;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(10000));
        while (framesDroppedUnsent(cam).size() < ended && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto counts = framesDroppedUnsent(cam);
        ASSERT_EQ(counts.size(), ended);
        const long long drops = counts.back() - (round == 0 ? 0 : counts[kStreams - 1]);
        after = residentBytes(pid);
        std::printf("round %d: %u frames read; camera VmRSS %.1f MB before, peak %.1f MB, %.1f MB after; "
                    "%lld frames dropped unsent\n",
                    round + 1, frames.load(), before / 1048576.0, peak / 1048576.0, after / 1048576.0, drops);
    }
    if (kMeasured) {
        EXPECT_GT(framesDroppedUnsent(cam).back(), 0) << "the streams never met the bound";
        EXPECT_LE(peak - before, limit);
        EXPECT_LE(after - before, limit);
    }
}

// 300 KB frames five a second; sixteen 720p streams of 4 Mbit/s (25 frames
// a second of 20,000 bytes); ten seconds each.
INSTANTIATE_TEST_SUITE_P(
    Streams, LosslessStreamTest,
    ::testing::Values(StreamCase{"LargeFramesDirect", 1, 307200, 200, 50, false},
                      StreamCase{"LargeFramesRelayed", 1, 307200, 200, 50, true},
                      StreamCase{"SixteenStreamsDirect", 16, 20000, 40, 250, false},
                      StreamCase{"SixteenStreamsRelayed", 16, 20000, 40, 250, true}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

}  // namespace
