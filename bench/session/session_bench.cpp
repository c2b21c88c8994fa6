// How long a session's owner waits: apiDisconnect of a session with video,
// audio and the command threads running (20 rounds), and how soon a camera
// that was stopped for longer than the master's peer time-out (SIGSTOP for
// 15 s, the shipped 10-s time-outs) can be connected again after it resumes
// (3 rounds). Each benchmark prints min / median / max in milliseconds.
//
// The camera is a camsim process on loopback with a master server, as the
// tests start them.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/connect_timings.h"
#include "halbrisk/session.h"
#include "platform_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the gap from a to b in milliseconds as a double, so a 1.5-s gap gives 1500.0; the result
// is negative if b comes before a.
double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A master and one camera, with the configuration the library reads. The
// session time-outs are the shipped ones: the reconnect is measured against
// the master's real peer time-out.
class Rig {
public:
    // The environment variables are removed so that the session falls back to the shipped
    // time-outs. The configuration file is written only after the master starts, because it names
    // the master's endpoint.
    Rig() {
        quillon::test::useFastTimings();
        benchsupport::UseShippedLanTimings();
        unsetenv("NIMB_SESSION_TIMEOUT_MS");
        unsetenv("NIMB_KEEPALIVE_MS");
        // The directory name includes the process id, so two runs at once do not share a
        // configuration file.
        dir_ = (fs::temp_directory_path() / ("quillon-session-bench-" + std::to_string(getpid()))).string();
        fs::create_directories(dir_);
        // If the master fails to start, ok_ stays false and the camera is never started, so
        // readyRig skips every benchmark.
        if (!master_.start()) return;
        std::ofstream(dir_ + "/quillon.ini") << "[platform]\nmaster1=" << master_.endpoint()
                                             << "\nmaster2=\nmaster3=\nmaster4=\nlan_search_address=127.255.255.255"
                                             << "\nlan_search_port=1\n";
        setenv("QUILLON_CONFIG", (dir_ + "/quillon.ini").c_str(), 1);
        // The camera uid comes from the process id modulo 100000; for example, pid 1234567 gives
        // "BSESS34567".
        options_.uid = "BSESS" + std::to_string(getpid() % 100000);
        options_.commandLog = false;
        // The camera sends test video at 25 fps plus test audio. onFrame counts frames of either
        // kind, so waiting for 25 more frames takes at most about one second.
        options_.extra = {"--video", "test", "--fps", "25", "--audio", "test"};
        ok_ = camera_.start(master_.endpoint(), options_);
    }
    ~Rig() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    const quillon::test::CamsimOptions& options() const { return options_; }
    pid_t cameraPid() { return camera_.process().pid(); }

private:
    std::string dir_;
    quillon::test::MasterProcess master_;
    quillon::test::CamsimOptions options_;
    quillon::test::CamsimProcess camera_;
    bool ok_ = false;
};

// Created lazily by the first benchmark that runs and shared by both. main resets it after the
// benchmarks, before Shutdown.
std::unique_ptr<Rig> g_rig;
Rig& rig() {
    if (!g_rig) g_rig = std::make_unique<Rig>();
    return *g_rig;
}

// The statuses and frames of one session object.
struct Session {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> statuses;
    // Counted without taking m. waitFrames polls this count, which is why it is atomic.
    std::atomic<int> frames{0};
    HB_HANDLE h = nullptr;

    // Registers this object as the callbacks' user pointer, so the Session must outlive its
    // handle. The destructor releases the handle before the members go.
    explicit Session(const quillon::test::CamsimOptions& o) {
        h = apiCreateObj(0, nullptr, nullptr, nullptr);
        apiRegCB_OnStatus(h, &Session::onStatus, this);
        apiRegCB_OnAVFrame(h, &Session::onFrame, this);
        apiSetConnInfo(h, 1, o.uid.c_str(), o.account.c_str(), o.password.c_str(), -1);
    }
    ~Session() { apiReleaseObj(&h); }
    static void onStatus(int kind, int value, void*, unsigned, void* user) {
        auto* s = static_cast<Session*>(user);
        std::lock_guard<std::mutex> l(s->m);
        s->statuses.emplace_back(kind, value);
        s->cv.notify_all();
    }
    static void onFrame(char*, int, void*, int, unsigned, void* user) { ++static_cast<Session*>(user)->frames; }
    // Connects and waits for (0,2) or an error: true when connected.
    bool connect(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> l(m);
        statuses.clear();
        l.unlock();
        apiConnect(h, 0);
        l.lock();
        // The wait ends on (0,2) or on any kind-1 status. For example, [(0,1),(1,5)] ends the
        // wait, and the function then returns false. A time-out also returns false.
        bool ended = cv.wait_for(l, limit, [&] {
            for (auto& s : statuses)
                if (s == std::make_pair(0, 2) || s.first == 1) return true;
            return false;
        });
        if (!ended) return false;
        for (auto& s : statuses)
            if (s.first == 1) return false;
        return true;
    }
    // Polls every 5 ms for at most 10 s and reports whether n frames were reached.
    bool waitFrames(int n) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (frames.load() < n && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return frames.load() >= n;
    }
};

// Holds one millisecond figure per round. report sorts them and takes index size/2 as the median,
// which is index 10 of 20 rounds or index 1 of 3.
struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double totalMs() const {
        double t = 0;
        for (double v : ms) t += v;
        return t;
    }
    void report(benchmark::State& state, const char* what) {
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) return;
        state.counters["min_ms"] = ms.front();
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
        // The load average is printed to help explain outliers. If getloadavg fails, the value
        // stays 0.
        double load[1] = {0};
        getloadavg(load, 1);
        std::printf("%s over %zu rounds: min %.1f / median %.1f / max %.1f ms (load average %.1f)\n", what, ms.size(),
                    ms.front(), ms[ms.size() / 2], ms.back(), load[0]);
    }
};

// The rig, or null with the benchmark marked skipped.
Rig* readyRig(benchmark::State& state) {
    if (rig().ok()) return &rig();
    state.SkipWithError("the master or the camera did not start");
    return nullptr;
}

void BM_DisconnectWithMediaRunning(benchmark::State& state) {
    Rig* rp = readyRig(state);
    if (!rp) return;
    Rig& r = *rp;
    Figures f;
    for (auto _ : state) {
        // A single Session serves all 20 rounds. Each round connects, starts video and audio,
        // waits for 25 further frames, and then times only apiDisconnect.
        Session s(r.options());
        for (int round = 0; round < 20; ++round) {
            if (!s.connect()) {
                state.SkipWithError("connect failed");
                return;
            }
            apiStartVideo(s.h);
            apiStartAudio(s.h);
            const int before = s.frames.load();
            if (!s.waitFrames(before + 25)) {
                state.SkipWithError("no frames");
                return;
            }
            const auto t0 = Clock::now();
            apiDisconnect(s.h, 1);
            const double took = msBetween(t0, Clock::now());
            f.add(took);
        }
        // Manual time is given in seconds. For example, 20 disconnects of 50 ms each give 1000 ms,
        // reported as 1.0 s.
        state.SetIterationTime(f.totalMs() / 1000);
    }
    f.report(state, "apiDisconnect with video, audio and the command threads running");
}
BENCHMARK(BM_DisconnectWithMediaRunning)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReconnectAfterALongStop(benchmark::State& state) {
    Rig* rp = readyRig(state);
    if (!rp) return;
    Rig& r = *rp;
    Figures f;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            {
                // The warm-up session checks that the camera is reachable, and it is released
                // before the stop, so no session of ours is open while the camera is frozen.
                Session warm(r.options());
                if (!warm.connect()) {
                    state.SkipWithError("the camera is not reachable before its stop");
                    return;
                }
                apiDisconnect(warm.h, 1);
            }
            // The camera stays frozen for 15 s, which is longer than the shipped 10-s time-outs.
            kill(r.cameraPid(), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::seconds(15));
            kill(r.cameraPid(), SIGCONT);
            // Timing starts at SIGCONT, so the 15-s stop is not included in the measurement.
            const auto resumed = Clock::now();
            Session s(r.options());
            bool connected = false;
            // Retries until a connect succeeds or 60 s have passed since the resume. Each failed
            // attempt is disconnected so the next apiConnect starts afresh. An attempt that begins
            // at 59 s can still run for up to its own 20-s limit.
            while (!connected && Clock::now() - resumed < std::chrono::seconds(60)) {
                connected = s.connect();
                if (!connected) apiDisconnect(s.h, 1);
            }
            if (!connected) {
                state.SkipWithError("the camera never came back");
                return;
            }
            const double took = msBetween(resumed, Clock::now());
            f.add(took);
            // This disconnect is outside the measured time, and it leaves the camera free for the
            // next round's warm-up session.
            apiDisconnect(s.h, 1);
        }
        state.SetIterationTime(f.totalMs() / 1000);
    }
    f.report(state, "connected again after a 15-s stop (from SIGCONT)");
}
BENCHMARK(BM_ReconnectAfterALongStop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Destroys the rig, including its temporary directory, before the library is shut down.
    g_rig.reset();
    benchmark::Shutdown();
    return 0;
}
