// Frames through one platform session on loopback (device to client,
// sealed, fragmented, reassembled) beside plain UDP datagrams of the same
// size; prints the time ratio per size. Master, device and client run in
// this one process, each with its own sockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "master_server.h"
#include "nimb_apis.h"
#include "nimb_device.h"
#include "ravio.h"
#include "ravio_device.h"

namespace {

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
    ~Rig() {
        ravDeInitialize();
        NIMB_DeInitialize();
        NIMB_Device_Logout();
        stopMaster = true;
        if (masterThread.joinable()) masterThread.join();
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

std::map<int64_t, double> g_sessionNs, g_udpNs;

void BM_SessionFrame(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ok) {
        state.SkipWithError("platform rig did not start");
        return;
    }
    const int32_t size = static_cast<int32_t>(state.range(0));
    std::vector<char> frame(static_cast<size_t>(size), 'f'), buf(307200);
    uint8_t info[16] = {78};
    int64_t lost = 0;
    ravClientCleanVideoBuf(r.clientAv);
    for (auto _ : state) {
        ravDevSendFrameData(r.deviceAv, frame.data(), size, info, 16);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            int32_t a, e, il;
            uint32_t no;
            char fi[16];
            int32_t rc = ravRecvFrameData2(r.clientAv, buf.data(), static_cast<int32_t>(buf.size()), &a, &e, fi, 16,
                                           &il, &no);
            if (rc == size) break;
            if (rc == RAV_ER_LOSED_THIS_FRAME || rc == RAV_ER_INCOMPLETE_FRAME ||
                std::chrono::steady_clock::now() > until) {
                ++lost;
                break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["lost"] = static_cast<double>(lost);
}

void BM_PlainUdp(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
    int big = 4 * 1024 * 1024;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::vector<char> d(size, 'u'), buf(size + 1);
    int64_t lost = 0;
    for (auto _ : state) {
        sendto(tx, d.data(), size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{rx, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0 || recv(rx, buf.data(), buf.size(), 0) != static_cast<ssize_t>(size)) ++lost;
    }
    close(rx);
    close(tx);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    state.counters["lost"] = static_cast<double>(lost);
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

// Keeps each run's time per frame, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            std::string name = r.benchmark_name();
            auto slash = name.find('/');
            if (slash == std::string::npos || r.iterations == 0) continue;
            int64_t size = std::atoll(name.c_str() + slash + 1);
            double ns = r.GetAdjustedRealTime();
            if (name.find("Session") != std::string::npos) g_sessionNs[size] = ns;
            if (name.find("PlainUdp") != std::string::npos) g_udpNs[size] = ns;
        }
    }
};

}  // namespace

BENCHMARK(BM_SessionFrame)->Arg(1000)->Arg(8000)->Arg(60000)->UseRealTime();
BENCHMARK(BM_PlainUdp)->Arg(1000)->Arg(8000)->Arg(60000)->UseRealTime();
BENCHMARK(BM_ConnectAndFirstChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto& [size, ns] : g_sessionNs) {
        auto u = g_udpNs.find(size);
        if (u == g_udpNs.end() || u->second <= 0) continue;
        std::printf("frame %lld bytes: session %.1f us, plain UDP %.1f us, ratio %.2f\n",
                    static_cast<long long>(size), ns / 1000.0, u->second / 1000.0, ns / u->second);
    }
    benchmark::Shutdown();
    return 0;
}
