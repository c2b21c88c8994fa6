// Recording and playback of sixteen 1280x720 H.264 sessions at once,
// each side by side with plain buffered stdio of the same bytes:
//   - writing: sixteen recorders (hand-over, writer threads, header and
//     index rewritten at every flush) fed as fast as their writers take the
//     frames (a feeder waits at three quarters of its recording's bound
//     until the writer takes them, so nothing is dropped), until every
//     file is
//     closed; beside sixteen threads that fwrite the same records to files
//     of their own. The goal: at least half the plain rate. Beside the rate,
//     the time each append takes on the feeding (receive) thread;
//   - reading: the recording file reader over the sixteen files at once
//     (every length checked against the file) beside a plain
//     read-the-length-then-the-payload loop;
//   - the player: it paces delivery to the recorded clock, so it runs at
//     real time whatever the reader can do; shown for its CPU cost only.
// Frames are pre-encoded once (the moving test picture through libx264),
// so the runs measure the disk path alone. Files go to a temporary folder
// under /tmp that is removed at the end; reads come from the page cache,
// as right after recording.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halbrisk/frame_info.h"
#include "record/player.h"
#include "record/rec_file.h"
#include "record/recorder.h"
#include "test_streams.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using halbrisk::record::Player;
using halbrisk::record::RecFileReader;
using halbrisk::record::Recorder;
using halbrisk::record::RecordingKind;

constexpr int kSessions = 16;
constexpr int kFramesPerSession = 750;  // 30 s of video at 25 fps
constexpr int kFps = 25;
constexpr uint32_t kFrameMs = 1000 / kFps;
constexpr int kEncodedFrames = 100;  // the stream the sessions cycle through
constexpr int kGop = 50;
constexpr auto kPlayerRun = std::chrono::seconds(3);

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One session's frames as they reach a recorder: frame information
// (codec, key flag, receive time 40 ms apart) and the encoded payload.
struct Frame {
    std::array<uint8_t, AV_FRAME_INFO_SIZE> info{};
    const testmedia::Packet* packet = nullptr;
    uint32_t tick = 0;
};

struct Source {
    testmedia::Stream stream;
    std::vector<Frame> frames;
    uint64_t recordBytes = 0;  // per session, frame information included
    size_t keySize = 0, otherSize = 0;
};

const Source& source() {
    static Source s = [] {
        Source s;
        testmedia::StreamOptions o = testmedia::streamOptions(testmedia::Codec::H264, 1280, 720, kEncodedFrames, kGop);
        s.stream = testmedia::encodeTestStream(o);
        if (!s.stream.ok()) return s;
        size_t keys = 0, others = 0;
        for (auto& p : s.stream.packets) {
            (p.key ? keys : others) += 1;
            (p.key ? s.keySize : s.otherSize) += p.data.size();
        }
        if (keys) s.keySize /= keys;
        if (others) s.otherSize /= others;
        for (int i = 0; i < kFramesPerSession; ++i) {
            Frame f;
            f.packet = &s.stream.packets[static_cast<size_t>(i) % s.stream.packets.size()];
            f.tick = 100000 + static_cast<uint32_t>(i) * kFrameMs;
            hbPutU16LE(f.info.data(), MEDIA_CODEC_VIDEO_H264);
            f.info[2] = f.packet->key ? AV_FRAME_FLAG_KEY : 0;
            hbPutU32LE(f.info.data() + 12, f.tick);
            s.frames.push_back(f);
            s.recordBytes += AV_FRAME_INFO_SIZE + f.packet->data.size();
        }
        return s;
    }();
    return s;
}

// The benchmark's folder under /tmp, removed when the program ends.
class TempDir {
public:
    TempDir() {
        path_ = (fs::temp_directory_path() / ("quillon-rec-bench-" + std::to_string(getpid()))).string();
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A fresh empty folder inside.
    std::string fresh(const std::string& name) const {
        std::string d = path_ + "/" + name;
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }

private:
    std::string path_;
};

const TempDir& tempDir() {
    static TempDir d;
    return d;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().string());
    return out;
}

uint64_t bytesIn(const std::vector<std::string>& files) {
    uint64_t n = 0;
    for (auto& f : files) n += fs::file_size(f);
    return n;
}

// Runs body(session) on kSessions threads at once; the wall time in seconds.
template <typename Body>
double onAllSessions(Body body) {
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int i = 0; i < kSessions; ++i) threads.emplace_back(body, i);
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr double kWriteGoal = 0.5;  // recorders' write rate / plain fwrite

// Append latencies on the feeding threads, in nanoseconds, of every run.
struct Latencies {
    std::mutex mutex;
    std::vector<int64_t> ns;
    uint64_t dropped = 0;
    void add(std::vector<int64_t>& mine, uint64_t droppedFrames) {
        std::lock_guard<std::mutex> lock(mutex);
        ns.insert(ns.end(), mine.begin(), mine.end());
        dropped += droppedFrames;
    }
    double percentileUs(double p) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ns.empty()) return 0;
        std::vector<int64_t> sorted = ns;
        const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
        return static_cast<double>(sorted[at]) / 1000.0;
    }
};
Latencies g_append;

// Records every session's frames into dir with the library's recorders;
// the wall time until every file is closed.
double recordAll(const std::string& dir, Latencies* latencies = nullptr) {
    const Source& src = source();
    std::atomic<uint32_t> segmentMs{30 * 60 * 1000};  // no roll-over within a run
    // The writer tells its feeder when it has taken a batch.
    struct Taken {
        std::mutex mutex;
        std::condition_variable cv;
    };
    std::vector<std::unique_ptr<Taken>> taken;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int i = 0; i < kSessions; ++i) {
        taken.push_back(std::make_unique<Taken>());
        recorders.push_back(std::make_unique<Recorder>(RecordingKind::Video, &segmentMs));
        Taken* t = taken.back().get();
        recorders.back()->setBeforeWrite([t] {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->cv.notify_all();
        });
        recorders.back()->start((dir + "/cam" + std::to_string(i) + ".bin").c_str());
    }
    // The frames keep the stream's 40 ms clock, so the recording's bound is
    // its 4 s of frames: the feeder waits at three quarters of it until the
    // writer (woken early by what is collected) has taken them, so it never
    // reaches the bound and nothing is dropped.
    const size_t feedLimit = Recorder::kMaxPendingMs * 3 / 4 / kFrameMs;
    return onAllSessions([&](int i) {
        Recorder& r = *recorders[static_cast<size_t>(i)];
        Taken& t = *taken[static_cast<size_t>(i)];
        std::vector<int64_t> mine;
        mine.reserve(src.frames.size());
        for (const Frame& f : src.frames) {
            while (r.queuedFrames() >= feedLimit) {
                std::unique_lock<std::mutex> lock(t.mutex);
                t.cv.wait_for(lock, std::chrono::milliseconds(2), [&] { return r.queuedFrames() < feedLimit; });
            }
            const auto t0 = Clock::now();
            r.append(f.info.data(), reinterpret_cast<const char*>(f.packet->data.data()),
                     static_cast<int>(f.packet->data.size()), f.tick);
            mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        }
        const uint64_t dropped = r.droppedFrames();
        r.stop(Recorder::kNoLimit);
        if (latencies) latencies->add(mine, dropped);
    });
}

struct Rate {
    double seconds = 0;
    uint64_t bytes = 0;
    double mbPerS() const { return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0; }
};
Rate g_recorder, g_plainWrite, g_reader, g_plainRead;

void report(benchmark::State& state, Rate& keep, double seconds, uint64_t bytes, uint64_t frames) {
    state.SetIterationTime(seconds);
    keep.seconds += seconds;
    keep.bytes += bytes;
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(keep.bytes) / 1e6 / keep.seconds);
    state.counters["frames/s"] = static_cast<double>(frames) / seconds;
    state.counters["x_realtime"] = static_cast<double>(frames) / seconds / (kSessions * kFps);
}

bool sourceReady(benchmark::State& state) {
    if (source().stream.ok()) return true;
    state.SkipWithError(source().stream.error.c_str());
    return false;
}

void BM_RecorderWrite(benchmark::State& state) {
    if (!sourceReady(state)) return;
    for (auto _ : state) {
        const std::string dir = tempDir().fresh("recorder");
        const double s = recordAll(dir, &g_append);
        report(state, g_recorder, s, bytesIn(filesIn(dir)), uint64_t{kSessions} * kFramesPerSession);
        fs::remove_all(dir);
    }
    state.counters["key_KB"] = static_cast<double>(source().keySize) / 1024;
    state.counters["frame_KB"] = static_cast<double>(source().otherSize) / 1024;
}

void BM_PlainWrite(benchmark::State& state) {
    if (!sourceReady(state)) return;
    const Source& src = source();
    for (auto _ : state) {
        const std::string dir = tempDir().fresh("plain");
        const double s = onAllSessions([&](int i) {
            std::FILE* f = std::fopen((dir + "/cam" + std::to_string(i) + ".raw").c_str(), "wb");
            if (!f) return;
            uint8_t header[halbrisk::record::kRecHeaderSize] = {};
            std::fwrite(header, 1, sizeof header, f);
            for (const Frame& fr : src.frames) {
                std::fwrite(fr.info.data(), 1, fr.info.size(), f);
                std::fwrite(fr.packet->data.data(), 1, fr.packet->data.size(), f);
            }
            std::fclose(f);
        });
        report(state, g_plainWrite, s, bytesIn(filesIn(dir)), uint64_t{kSessions} * kFramesPerSession);
        fs::remove_all(dir);
    }
}

// Sixteen recordings made once by the recorders, for the read side.
const std::vector<std::string>& recordedFiles() {
    static std::vector<std::string> files = [] {
        const std::string dir = tempDir().fresh("recorded");
        recordAll(dir);
        return filesIn(dir);
    }();
    return files;
}

void BM_RecFileRead(benchmark::State& state) {
    if (!sourceReady(state)) return;
    const auto& files = recordedFiles();
    for (auto _ : state) {
        std::atomic<uint64_t> bytes{0}, frames{0};
        const double s = onAllSessions([&](int i) {
            RecFileReader reader;
            if (!reader.open(files[static_cast<size_t>(i) % files.size()], 1u << halbrisk::record::kRecVersion2))
                return;
            uint64_t n = 0, b = halbrisk::record::kRecHeaderSize;
            while (reader.next() == RecFileReader::Next::Record) {
                ++n;
                b += AV_FRAME_INFO_SIZE + reader.payloadSize();
            }
            frames += n;
            bytes += b;
        });
        report(state, g_reader, s, bytes, frames);
    }
}

void BM_PlainRead(benchmark::State& state) {
    if (!sourceReady(state)) return;
    const auto& files = recordedFiles();
    for (auto _ : state) {
        std::atomic<uint64_t> bytes{0}, frames{0};
        const double s = onAllSessions([&](int i) {
            std::FILE* f = std::fopen(files[static_cast<size_t>(i) % files.size()].c_str(), "rb");
            if (!f) return;
            uint8_t header[halbrisk::record::kRecHeaderSize];
            uint8_t info[AV_FRAME_INFO_SIZE];
            std::vector<uint8_t> payload;
            uint64_t n = 0, b = std::fread(header, 1, sizeof header, f);
            while (std::fread(info, 1, sizeof info, f) == sizeof info) {
                const uint32_t len = hbGetU32LE(info + 8);
                if (payload.size() < len) payload.resize(len);
                if (std::fread(payload.data(), 1, len, f) != len) break;
                ++n;
                b += sizeof info + len;
            }
            std::fclose(f);
            frames += n;
            bytes += b;
        });
        report(state, g_plainRead, s, bytes, frames);
    }
}

// Sixteen players at once for a few seconds: delivery follows the recorded
// 25 fps clock, so the rate is real time by design; what varies is the CPU.
void BM_PlayerPaced(benchmark::State& state) {
    if (!sourceReady(state)) return;
    const auto& files = recordedFiles();
    for (auto _ : state) {
        std::atomic<uint64_t> frames{0};
        std::vector<std::unique_ptr<Player>> players;
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        for (int i = 0; i < kSessions; ++i) {
            players.push_back(std::make_unique<Player>(Player::Medium::Video));
            players.back()->start(files[static_cast<size_t>(i) % files.size()].c_str(), 0,
                                  [&frames](const char*, int, const uint8_t*) { frames.fetch_add(1); });
        }
        std::this_thread::sleep_for(kPlayerRun);
        for (auto& p : players) p->stop();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = processCpuSeconds() - cpu0;
        state.SetIterationTime(s);
        state.counters["fps_per_player"] = static_cast<double>(frames.load()) / s / kSessions;
        state.counters["cpu_us_per_frame"] = frames.load() ? cpu * 1e6 / static_cast<double>(frames.load()) : 0;
    }
}

BENCHMARK(BM_RecorderWrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecFileRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerPaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("16 sessions x %d frames of 1280x720 H.264 (key frames %.1f KB, others %.1f KB):\n",
                kFramesPerSession, static_cast<double>(source().keySize) / 1024,
                static_cast<double>(source().otherSize) / 1024);
    if (g_recorder.bytes && g_plainWrite.bytes) {
        const double ratio = g_recorder.mbPerS() / g_plainWrite.mbPerS();
        std::printf("  write: recorders %.0f MB/s, plain fwrite %.0f MB/s, ratio %.2f (goal >= %.2f)%s\n",
                    g_recorder.mbPerS(), g_plainWrite.mbPerS(), ratio, kWriteGoal,
                    ratio < kWriteGoal ? " below goal" : "");
        std::printf("  append on the receive thread: p50 %.1f us, p99 %.1f us, max %.1f us; %llu frames dropped\n",
                    g_append.percentileUs(0.5), g_append.percentileUs(0.99), g_append.percentileUs(1.0),
                    static_cast<unsigned long long>(g_append.dropped));
    }
    if (g_reader.bytes && g_plainRead.bytes)
        std::printf("  read: recording reader %.0f MB/s, plain fread %.0f MB/s, ratio %.2f "
                    "(the player paces this to real time)\n",
                    g_reader.mbPerS(), g_plainRead.mbPerS(), g_reader.mbPerS() / g_plainRead.mbPerS());
    benchmark::Shutdown();
    return 0;
}
