// Sixteen cameras streaming 1280x720 at 25 fps, received at once: through
// libhalbrisk (sessions with a frame callback: counting only, decoding each
// frame, or recording) beside the platform libraries' own receive of the
// same streams (a bare loop of ravRecvFrameData2 per channel). Two kinds of
// stream: the simulator's live H.264 picture (a light stream), and frames of
// a real camera's rate, about 2.6 Mbit/s per camera (synthetic content:
// counted and recorded, not decodable). For each run: frames per second,
// frames lost, the latency from the camera's send stamp to the callback
// (median, p99, max; millisecond stamps of one clock, the camera being a
// process on this machine), and the CPU time of this process per frame.
//
// The cameras are camsim processes on loopback with a master server, as the
// tests start them. Their encoders run outside this process, so they are not
// in its CPU time, but they load the same machine; the output shows how many
// cores they used meanwhile. No goal of the performance table is set for this
// path: the figures are reported as they are.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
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
#include "halbrisk/video_decoder.h"
#include "nimb_apis.h"
#include "platform_fixture.h"
#include "ravio.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillon::test::CamsimProcess;

constexpr int kSessions = 16;
// The two kinds of stream the cameras send.
enum class Stream { Light, CameraRate };
const char* streamName(Stream k) { return k == Stream::Light ? "light H.264" : "camera rate"; }
// Synthetic frames of this size (a key frame twice it) at 25 fps: about
// 2.6 Mbit/s with the key frames.
constexpr const char* kCameraRateFrameBytes = "12500";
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
    explicit CameraRig(Stream kind) : kind_(kind) {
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
            if (kind == Stream::Light)
                o.extra = {"--video", "h264", "--size", "1280x720", "--fps", "25", "--audio", "none"};
            else
                o.extra = {"--video", "test", "--frame-size", kCameraRateFrameBytes, "--fps", "25", "--audio", "none"};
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
    Stream kind() const { return kind_; }
    std::string dir() const { return dir_; }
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
    Stream kind_;
};

// One rig at a time (sixteen live encoders load the machine enough); torn
// down in main, before the libraries' own state goes.
std::unique_ptr<CameraRig> g_rig;
CameraRig& rig(Stream kind) {
    if (!g_rig || g_rig->kind() != kind) {
        g_rig.reset();
        g_rig = std::make_unique<CameraRig>(kind);
    }
    return *g_rig;
}

uint32_t tickMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// What one session delivered. Written by its receive thread only; read by
// the measuring thread as counters, and its latencies once the window ended.
struct SessionCount {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<bool> sampling{false};
    // Receive tick less the frame's stamp, while sampling.
    std::vector<int32_t> delayMs;
    void add(int size, const void* info) {
        frames.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
        if (sampling.load(std::memory_order_relaxed) && info != nullptr) {
            // The camera's stamp: the frame information's last field.
            const uint32_t stamp = hbGetU32LE(static_cast<const uint8_t*>(info) + 12);
            delayMs.push_back(static_cast<int32_t>(tickMs() - stamp));
        }
    }
};
using Counts = std::array<SessionCount, kSessions>;

struct Window {
    double wallS = 0, cpuS = 0, simulatorCpuS = 0;
    uint64_t frames = 0, bytes = 0, lost = 0;
    int streaming = 0;  // sessions that delivered frames in the window
    uint32_t p50 = 0, p99 = 0, max = 0;
    double fps() const { return wallS > 0 ? static_cast<double>(frames) / wallS : 0; }
    double cpuUsPerFrame() const { return frames > 0 ? cpuS * 1e6 / static_cast<double>(frames) : 0; }
    double mbitPerCamera() const { return wallS > 0 ? static_cast<double>(bytes) * 8 / wallS / 1e6 / kSessions : 0; }
};

// Waits until every session delivered a frame (or the wait ran out), then
// measures one window of kMeasure. lostSoFar() gives the lost frames of
// every session so far (the library counts them itself).
Window measure(Counts& counts, const std::function<uint64_t()>& lostSoFar) {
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
        auto& c = counts[static_cast<size_t>(i)];
        frames0[static_cast<size_t>(i)] = c.frames.load();
        bytes0 += c.bytes.load();
        c.sampling = true;
    }
    const uint64_t lost0 = lostSoFar();
    const double cpu0 = processCpuSeconds(), sim0 = g_rig->simulatorCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    Window w;
    for (auto& c : counts) c.sampling = false;
    w.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
    w.cpuS = processCpuSeconds() - cpu0;
    w.simulatorCpuS = g_rig->simulatorCpuSeconds() - sim0;
    w.lost = lostSoFar() - lost0;
    for (int i = 0; i < kSessions; ++i) {
        const uint64_t n = counts[static_cast<size_t>(i)].frames.load() - frames0[static_cast<size_t>(i)];
        w.frames += n;
        w.streaming += n > 0;
        w.bytes += counts[static_cast<size_t>(i)].bytes.load();
    }
    w.bytes -= bytes0;
    return w;
}

// Latencies of the window, once the sessions no longer deliver. The light
// stream's stamps are the camera's send tick (the clock this process reads
// too); the synthetic frames carry 40 ms per frame number instead, so there
// the latency is what a frame took beyond the quickest frame of its session.
void addLatencies(Window& w, Counts& counts, Stream kind) {
    std::vector<uint32_t> all;
    for (auto& c : counts) {
        if (c.delayMs.empty()) continue;
        const int32_t base = kind == Stream::Light ? 0 : *std::min_element(c.delayMs.begin(), c.delayMs.end());
        for (int32_t d : c.delayMs) all.push_back(static_cast<uint32_t>(std::max(0, d - base)));
    }
    if (all.empty()) return;
    std::sort(all.begin(), all.end());
    w.p50 = all[all.size() / 2];
    w.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    w.max = all.back();
}

void report(benchmark::State& state, const Window& w) {
    state.SetIterationTime(w.wallS);
    state.counters["fps"] = w.fps();
    state.counters["streaming"] = w.streaming;
    state.counters["Mbit/s/cam"] = w.mbitPerCamera();
    state.counters["lost"] = static_cast<double>(w.lost);
    state.counters["lat_p50_ms"] = w.p50;
    state.counters["lat_p99_ms"] = w.p99;
    state.counters["lat_max_ms"] = w.max;
    state.counters["cpu_us_per_frame"] = w.cpuUsPerFrame();
    state.counters["cpu_cores"] = w.cpuS / w.wallS;
    state.counters["simulator_cores"] = w.simulatorCpuS / w.wallS;
}

std::vector<std::pair<std::string, Window>> g_runs;

// ---- through libhalbrisk ----

enum class Work { Count, Decode, Record };
const char* workName(Work w) { return w == Work::Count ? "counting" : w == Work::Decode ? "decoding" : "recording"; }

struct HalbriskSession {
    HB_HANDLE h = nullptr;
    SessionCount* count = nullptr;
    std::atomic<int> state{0};  // 0 connecting, 1 connected, -1 failed
    hFFDec decoder = nullptr;   // Work::Decode
    std::vector<uint8_t> picture;

    static void onFrame(char* data, int size, void* info, int infoSize, unsigned, void* user) {
        auto* s = static_cast<HalbriskSession*>(user);
        if (infoSize != AV_FRAME_INFO_SIZE || hbGetU16LE(static_cast<const uint8_t*>(info)) >= 100) return;
        if (s->decoder != nullptr) {
            // What a tile does with a frame: decode it and convert the picture.
            tagFrameDecodeParam p{};
            int used = ffFrameDecode(s->decoder, reinterpret_cast<const uint8_t*>(data), size, &p);
            if (used > 0 && p.gotPicture) {
                p.dstWidth = p.srcWidth;
                p.dstHeight = p.srcHeight;
                s->picture.resize(static_cast<size_t>(p.srcWidth) * static_cast<size_t>(p.srcHeight) * 3);
                p.buffer = s->picture.data();
                p.bufferSize = static_cast<int32_t>(s->picture.size());
                ffFrameScaling(s->decoder, used, &p);
            }
        }
        s->count->add(size, info);
    }
    static void onStatus(int kind, int value, void*, unsigned, void* user) {
        auto* s = static_cast<HalbriskSession*>(user);
        if (kind == HB_STATUS_KIND_STATE && value == HB_STATE_CONNECTED) s->state = 1;
        if (kind == HB_STATUS_KIND_ERROR) s->state = -1;
    }
};

void halbriskReceive(benchmark::State& state, Stream kind, Work work) {
    if (!rig(kind).ok()) return state.SkipWithError("master or cameras did not start");
    for (auto _ : state) {
        Counts counts;
        std::array<HalbriskSession, kSessions> sessions;
        for (int i = 0; i < kSessions; ++i) {
            auto& s = sessions[static_cast<size_t>(i)];
            s.count = &counts[static_cast<size_t>(i)];
            if (work == Work::Decode) {
                int err = 0;
                s.decoder = ffInitDecoder(FF_CODEC_ID_H264, 0, &err);
            }
            s.h = apiCreateObj(0, nullptr, nullptr, nullptr);
            if (!s.h) break;
            apiRegCB_OnAVFrame(s.h, HalbriskSession::onFrame, &s);
            apiRegCB_OnStatus(s.h, HalbriskSession::onStatus, &s);
            const auto& cam = g_rig->camera(i);
            apiSetConnInfo(s.h, static_cast<uint32_t>(i), cam.uid.c_str(), cam.account.c_str(),
                           cam.password.c_str(), -1);
            apiConnect(s.h, 0);
        }
        const auto connectBy = Clock::now() + kConnectWait;
        int connected = 0;
        std::vector<std::string> paths(kSessions);
        for (int i = 0; i < kSessions; ++i) {
            auto& s = sessions[static_cast<size_t>(i)];
            if (!s.h) continue;
            while (s.state == 0 && Clock::now() < connectBy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (s.state != 1 || apiStartVideo(s.h) != 0) continue;
            ++connected;
            if (work == Work::Record) {
                paths[static_cast<size_t>(i)] = g_rig->dir() + "/rec" + std::to_string(i) + ".bin";
                apiStartRecording(s.h, paths[static_cast<size_t>(i)].c_str());
            }
        }
        auto lostSoFar = [&] {
            uint64_t n = 0;
            for (auto& s : sessions) {
                int32_t lost = 0;
                apiGetObjInfo(s.h, HB_INFO_LOST_FRAMES, &lost);
                n += static_cast<uint64_t>(std::max(0, lost));
            }
            return n;
        };
        Window w = connected > 0 ? measure(counts, lostSoFar) : Window{};
        for (auto& s : sessions) apiStopRecording(s.h);  // a NULL handle is a no-op
        for (auto& s : sessions) apiStopVideo(s.h);
        for (auto& s : sessions) apiReleaseObj(&s.h);
        for (auto& s : sessions) ffUninitDecoder(&s.decoder);
        addLatencies(w, counts, kind);
        for (auto& p : paths) {
            std::error_code ec;
            if (!p.empty()) fs::remove(p, ec);
        }
        if (connected < kSessions) {
            state.SkipWithError(("only " + std::to_string(connected) + " sessions connected").c_str());
            return;
        }
        g_runs.emplace_back(std::string("halbrisk, ") + streamName(kind) + ", " + workName(work), w);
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
            count.add(n, info);
        else if (n == RAV_ER_DATA_NOREADY)
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
        else if (n == RAV_ER_LOSED_THIS_FRAME || n == RAV_ER_INCOMPLETE_FRAME)
            count.lost.fetch_add(1, std::memory_order_relaxed);
        else
            break;  // the session ended
    }
    ravSendIOCtrl(ch.av, IOTYPE_CAM_STOP, zeros, sizeof zeros);
    quillon::test::closeChannel(ch);
}

void rawReceiveBench(benchmark::State& state, Stream kind) {
    if (!rig(kind).ok()) return state.SkipWithError("master or cameras did not start");
    for (auto _ : state) {
        quillon::test::PlatformClient client(g_rig->master(), kLanSearchAddress, kLanSearchPort);
        Counts counts;
        std::atomic<int> connected{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> receivers;
        for (int i = 0; i < kSessions; ++i)
            receivers.emplace_back(rawReceive, std::cref(g_rig->camera(i)), std::ref(counts[static_cast<size_t>(i)]),
                                   std::ref(connected), std::cref(stop));
        const auto connectBy = Clock::now() + kConnectWait;
        while (connected < kSessions && Clock::now() < connectBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto lostSoFar = [&] {
            uint64_t n = 0;
            for (auto& c : counts) n += c.lost.load();
            return n;
        };
        Window w = connected > 0 ? measure(counts, lostSoFar) : Window{};
        stop = true;
        for (auto& t : receivers) t.join();
        addLatencies(w, counts, kind);
        if (connected < kSessions) {
            state.SkipWithError(("only " + std::to_string(connected.load()) + " sessions connected").c_str());
            return;
        }
        g_runs.emplace_back(std::string("platform alone, ") + streamName(kind), w);
        report(state, w);
    }
}

void BM_LightHalbrisk(benchmark::State& s) { halbriskReceive(s, Stream::Light, Work::Count); }
void BM_LightHalbriskDecoding(benchmark::State& s) { halbriskReceive(s, Stream::Light, Work::Decode); }
void BM_LightHalbriskRecording(benchmark::State& s) { halbriskReceive(s, Stream::Light, Work::Record); }
void BM_LightPlatformAlone(benchmark::State& s) { rawReceiveBench(s, Stream::Light); }
void BM_CameraRateHalbrisk(benchmark::State& s) { halbriskReceive(s, Stream::CameraRate, Work::Count); }
void BM_CameraRateHalbriskRecording(benchmark::State& s) { halbriskReceive(s, Stream::CameraRate, Work::Record); }
void BM_CameraRatePlatformAlone(benchmark::State& s) { rawReceiveBench(s, Stream::CameraRate); }

// Light streams first, then the camera-rate ones: one set of cameras at a time.
BENCHMARK(BM_LightHalbrisk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LightHalbriskDecoding)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LightHalbriskRecording)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LightPlatformAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CameraRateHalbrisk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CameraRateHalbriskRecording)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CameraRatePlatformAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_rig.reset();
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("\n16 cameras, 1280x720 at 25 fps, %lld s per run (load average %.1f on %u cores):\n",
                static_cast<long long>(kMeasure.count()), load[0], std::thread::hardware_concurrency());
    for (auto& [name, w] : g_runs) {
        std::printf("  %-40s %6.1f fps, %.2f Mbit/s per camera, %llu lost, latency p50 %u / p99 %u / max %u ms, "
                    "%.1f us CPU per frame (simulators: %.1f cores)\n",
                    name.c_str(), w.fps(), w.mbitPerCamera(), static_cast<unsigned long long>(w.lost), w.p50, w.p99,
                    w.max, w.cpuUsPerFrame(), w.simulatorCpuS / w.wallS);
    }
    std::printf("  camera-rate latencies are beyond each session's quickest frame (its frames carry no send tick)\n");
    std::printf("  no goal of the performance table applies to this path; the figures stand as they are\n");
    benchmark::Shutdown();
    return 0;
}
