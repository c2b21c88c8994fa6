// Sixteen cameras streaming 1280x720 H.264 at 25 fps, received at once:
// through libhalbrisk (sessions with a counting frame callback) beside the
// platform libraries' own receive of the same streams (a bare loop of
// ravRecvFrameData2 per channel). For each side: frames per second
// delivered and the CPU time of this process per delivered frame; at the
// end the ratios.
//
// The cameras are camsim processes on loopback with a master server, as the
// tests start them. Their sixteen live encoders run outside this process, so
// they are not in its CPU time, but they load the same machine; the output
// shows how many cores they used meanwhile.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halbrisk/frame_info.h"
#include "halbrisk/session.h"
#include "nimb_apis.h"
#include "platform_fixture.h"
#include "ravio.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillon::test::CamsimProcess;

constexpr int kSessions = 16;
constexpr auto kMeasure = std::chrono::seconds(5);
// Time for every session to connect, and for the first key frames to come.
constexpr auto kConnectWait = std::chrono::seconds(30);
constexpr auto kFirstFrameWait = std::chrono::seconds(15);
// The raw loop idles as long as the library's receive thread does when the
// channel has no frame, so that the two differ in the work per frame only.
constexpr int kIdleSleepMs = 32;
constexpr int32_t kFrameBufferSize = 307200;
const char* const kLanSearchAddress = "127.255.255.255";
constexpr uint16_t kLanSearchPort = 1;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User and system time of another process so far, from /proc.
double otherProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    auto paren = line.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(line.substr(paren + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A master server and sixteen streaming cameras, with the deployment
// configuration the library reads pointing at them; shared by both sides.
class CameraRig {
public:
    CameraRig() {
        quillon::test::useFastTimings();
        dir_ = (fs::temp_directory_path() / ("quillon-rx-bench-" + std::to_string(getpid()))).string();
        fs::create_directories(dir_);
        if (!master_.start()) return;
        const std::string config = dir_ + "/quillon.ini";
        std::ofstream(config) << "[platform]\nmaster1=" << master_.endpoint()
                              << "\nmaster2=\nmaster3=\nmaster4=\nlan_search_address=" << kLanSearchAddress
                              << "\nlan_search_port=" << kLanSearchPort << "\n";
        setenv("QUILLON_CONFIG", config.c_str(), 1);
        for (int i = 0; i < kSessions; ++i) {
            quillon::test::CamsimOptions o;
            o.uid = "BRX" + std::to_string(getpid() % 100000) + "N" + std::to_string(i);
            o.commandLog = false;
            o.extra = {"--video", "h264", "--size", "1280x720", "--fps", "25", "--audio", "none"};
            cams_.push_back(std::make_unique<CamsimProcess>());
            if (!cams_.back()->start(master_.endpoint(), o)) return;
        }
        ok_ = true;
    }
    ~CameraRig() {
        cams_.clear();
        master_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    bool ok() const { return ok_; }
    std::string master() const { return master_.endpoint(); }
    const quillon::test::CamsimOptions& camera(int i) const { return cams_[static_cast<size_t>(i)]->options(); }
    double simulatorCpuSeconds() {
        double s = otherProcessCpuSeconds(master_.process().pid());
        for (auto& c : cams_) s += otherProcessCpuSeconds(c->process().pid());
        return s;
    }

private:
    quillon::test::MasterProcess master_;
    std::vector<std::unique_ptr<CamsimProcess>> cams_;
    std::string dir_;
    bool ok_ = false;
};

CameraRig& rig() {
    static CameraRig r;
    return r;
}

struct SessionCount {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> bytes{0};
    void add(int size) {
        frames.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
    }
};
using Counts = std::array<SessionCount, kSessions>;

struct Window {
    double wallS = 0, cpuS = 0, simulatorCpuS = 0;
    uint64_t frames = 0, bytes = 0;
    int streaming = 0;  // sessions that delivered frames in the window
    double fps() const { return wallS > 0 ? static_cast<double>(frames) / wallS : 0; }
    double cpuUsPerFrame() const { return frames > 0 ? cpuS * 1e6 / static_cast<double>(frames) : 0; }
};

// Waits until every session delivered a frame (or the wait ran out), then
// measures one window of kMeasure.
Window measure(const Counts& counts) {
    const auto firstBy = Clock::now() + kFirstFrameWait;
    for (;;) {
        int started = 0;
        for (auto& c : counts) started += c.frames.load() > 0;
        if (started == kSessions || Clock::now() > firstBy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::array<uint64_t, kSessions> frames0{};
    uint64_t bytes0 = 0;
    for (int i = 0; i < kSessions; ++i) {
        frames0[static_cast<size_t>(i)] = counts[static_cast<size_t>(i)].frames.load();
        bytes0 += counts[static_cast<size_t>(i)].bytes.load();
    }
    const double cpu0 = processCpuSeconds(), sim0 = rig().simulatorCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    Window w;
    w.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
    w.cpuS = processCpuSeconds() - cpu0;
    w.simulatorCpuS = rig().simulatorCpuSeconds() - sim0;
    for (int i = 0; i < kSessions; ++i) {
        const uint64_t n = counts[static_cast<size_t>(i)].frames.load() - frames0[static_cast<size_t>(i)];
        w.frames += n;
        w.streaming += n > 0;
        w.bytes += counts[static_cast<size_t>(i)].bytes.load();
    }
    w.bytes -= bytes0;
    return w;
}

void report(benchmark::State& state, const Window& w) {
    state.SetIterationTime(w.wallS);
    state.counters["fps"] = w.fps();
    state.counters["fps_per_session"] = w.fps() / kSessions;
    state.counters["streaming"] = w.streaming;
    state.counters["MB/s"] = static_cast<double>(w.bytes) / w.wallS / 1e6;
    state.counters["cpu_us_per_frame"] = w.cpuUsPerFrame();
    state.counters["cpu_cores"] = w.cpuS / w.wallS;
    state.counters["simulator_cores"] = w.simulatorCpuS / w.wallS;
}

Window g_halbrisk, g_raw;

// ---- through libhalbrisk ----

struct HalbriskSession {
    HB_HANDLE h = nullptr;
    SessionCount* count = nullptr;
    std::atomic<int> state{0};  // 0 connecting, 1 connected, -1 failed

    static void onFrame(char*, int size, void* info, int infoSize, unsigned, void* user) {
        auto* s = static_cast<HalbriskSession*>(user);
        if (infoSize == AV_FRAME_INFO_SIZE && hbGetU16LE(static_cast<const uint8_t*>(info)) < 100)
            s->count->add(size);
    }
    static void onStatus(int kind, int value, void*, unsigned, void* user) {
        auto* s = static_cast<HalbriskSession*>(user);
        if (kind == HB_STATUS_KIND_STATE && value == HB_STATE_CONNECTED) s->state = 1;
        if (kind == HB_STATUS_KIND_ERROR) s->state = -1;
    }
};

void BM_HalbriskReceive(benchmark::State& state) {
    if (!rig().ok()) return state.SkipWithError("master or cameras did not start");
    for (auto _ : state) {
        Counts counts;
        std::array<HalbriskSession, kSessions> sessions;
        for (int i = 0; i < kSessions; ++i) {
            auto& s = sessions[static_cast<size_t>(i)];
            s.count = &counts[static_cast<size_t>(i)];
            s.h = apiCreateObj(0, nullptr, nullptr, nullptr);
            if (!s.h) break;
            apiRegCB_OnAVFrame(s.h, HalbriskSession::onFrame, &s);
            apiRegCB_OnStatus(s.h, HalbriskSession::onStatus, &s);
            const auto& cam = rig().camera(i);
            apiSetConnInfo(s.h, static_cast<uint32_t>(i), cam.uid.c_str(), cam.account.c_str(),
                           cam.password.c_str(), -1);
            apiConnect(s.h, 0);
        }
        const auto connectBy = Clock::now() + kConnectWait;
        int connected = 0;
        for (auto& s : sessions) {
            if (!s.h) continue;
            while (s.state == 0 && Clock::now() < connectBy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (s.state == 1 && apiStartVideo(s.h) == 0) ++connected;
        }
        Window w = connected > 0 ? measure(counts) : Window{};
        for (auto& s : sessions) apiStopVideo(s.h);  // a NULL handle is a no-op
        for (auto& s : sessions) apiReleaseObj(&s.h);
        if (connected < kSessions) {
            state.SkipWithError(("only " + std::to_string(connected) + " sessions connected").c_str());
            return;
        }
        g_halbrisk = w;
        report(state, w);
    }
}

// ---- the platform libraries alone ----

// One session's receive: connect, start the camera, and count frames until
// told to stop.
void rawReceive(const quillon::test::CamsimOptions& cam, SessionCount& count, std::atomic<int>& connected,
                const std::atomic<bool>& stop) {
    quillon::test::OpenChannel ch = quillon::test::openChannel(cam.uid, cam.account, cam.password);
    if (ch.av < 0) {
        quillon::test::closeChannel(ch);
        return;
    }
    ravClientCleanVideoBuf(ch.av);
    const char zeros[8] = {};
    if (ravSendIOCtrl(ch.av, IOTYPE_CAM_START, zeros, sizeof zeros) != 0) {
        quillon::test::closeChannel(ch);
        return;
    }
    connected.fetch_add(1);
    std::vector<char> buf(kFrameBufferSize);
    char info[AV_FRAME_INFO_SIZE];
    while (!stop.load()) {
        int32_t actual = 0, expected = 0, infoLen = 0;
        uint32_t frameNo = 0;
        int32_t n = ravRecvFrameData2(ch.av, buf.data(), kFrameBufferSize, &actual, &expected, info, sizeof info,
                                      &infoLen, &frameNo);
        if (n > 0)
            count.add(n);
        else if (n == RAV_ER_DATA_NOREADY)
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
        else if (n != RAV_ER_LOSED_THIS_FRAME && n != RAV_ER_INCOMPLETE_FRAME)
            break;  // the session ended
    }
    ravSendIOCtrl(ch.av, IOTYPE_CAM_STOP, zeros, sizeof zeros);
    quillon::test::closeChannel(ch);
}

void BM_RawReceive(benchmark::State& state) {
    if (!rig().ok()) return state.SkipWithError("master or cameras did not start");
    for (auto _ : state) {
        quillon::test::PlatformClient client(rig().master(), kLanSearchAddress, kLanSearchPort);
        Counts counts;
        std::atomic<int> connected{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> receivers;
        for (int i = 0; i < kSessions; ++i)
            receivers.emplace_back(rawReceive, std::cref(rig().camera(i)), std::ref(counts[static_cast<size_t>(i)]),
                                   std::ref(connected), std::cref(stop));
        const auto connectBy = Clock::now() + kConnectWait;
        while (connected < kSessions && Clock::now() < connectBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Window w = connected > 0 ? measure(counts) : Window{};
        stop = true;
        for (auto& t : receivers) t.join();
        if (connected < kSessions) {
            state.SkipWithError(("only " + std::to_string(connected.load()) + " sessions connected").c_str());
            return;
        }
        g_raw = w;
        report(state, w);
    }
}

BENCHMARK(BM_HalbriskReceive)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RawReceive)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_halbrisk.frames > 0 && g_raw.frames > 0) {
        double load[1] = {0};
        getloadavg(load, 1);
        std::printf("16 x 1280x720 H.264 at 25 fps, %lld s per side, frames of %.1f KB on average:\n",
                    static_cast<long long>(kMeasure.count()),
                    static_cast<double>(g_raw.bytes) / static_cast<double>(g_raw.frames) / 1024);
        std::printf("  halbrisk %.1f fps, %.1f us CPU per frame; platform alone %.1f fps, %.1f us CPU per frame\n",
                    g_halbrisk.fps(), g_halbrisk.cpuUsPerFrame(), g_raw.fps(), g_raw.cpuUsPerFrame());
        std::printf("  ratio halbrisk / platform: frames per second %.2f, CPU per frame %.2f\n",
                    g_halbrisk.fps() / g_raw.fps(), g_halbrisk.cpuUsPerFrame() / g_raw.cpuUsPerFrame());
        std::printf("  meanwhile the simulators (16 live encoders and the master, other processes) used %.1f "
                    "and %.1f cores of %u; load average %.1f\n",
                    g_halbrisk.simulatorCpuS / g_halbrisk.wallS, g_raw.simulatorCpuS / g_raw.wallS,
                    std::thread::hardware_concurrency(), load[0]);
    }
    benchmark::Shutdown();
    return 0;
}
