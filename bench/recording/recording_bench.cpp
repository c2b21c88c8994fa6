// Recording and playback of sixteen 1280x720 H.264 sessions at once,
// each side by side with plain buffered stdio of the same bytes, the two in
// turns in every repetition so that each ratio compares passes taken under
// the same load:
//   - writing: sixteen recorders (hand-over, writer threads, header and
//     index rewritten at every flush) fed as fast as their writers take the
//     frames (a feeder waits at three quarters of its recording's bound
//     until the writer takes them, so nothing is dropped), until every
//     file is closed; beside sixteen threads that fwrite the same records to
//     files of their own. The goal: at least half the plain rate. Beside the
//     rate, the time each append takes on the feeding (receive) thread, with
//     the page faults and context switches that thread took meanwhile, so
//     that a slow append shows whether the code or the machine made it slow;
//   - reading: the recording file reader over the sixteen files at once
//     (every length checked against the file) beside a plain
//     read-the-length-then-the-payload loop;
//   - the player: it paces delivery to the recorded clock, so it runs at
//     real time whatever the reader can do; shown for its CPU cost only.
// Frames are pre-encoded once (the moving test picture through libx264),
// so the runs measure the disk path alone. Files go to a temporary folder
// under /tmp that is removed at the end; reads come from the page cache,
// as right after recording. Every figure is printed as the median and range
// of its repetitions.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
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

#include "../common/bench_support.h"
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

constexpr double kWriteGoal = 0.5;            // recorders' write rate / plain fwrite
constexpr double kAppendP99GoalUs = 50;       // append on the receive thread
constexpr double kAppendP999GoalUs = 1000;
constexpr int64_t kSlowAppendNs = 50'000;     // appends above this are broken down

// One append as the feeding thread saw it: its time, and the page faults and
// context switches the thread took meanwhile (its own rusage around it).
struct AppendSample {
    int64_t ns = 0;
    long minorFaults = 0, majorFaults = 0;
    long involuntary = 0, voluntary = 0;
};

rusage threadUsage() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u;
}

// What the feeding threads of one recording pass saw.
struct AppendStats {
    std::vector<AppendSample> samples;
    long feederInvoluntary = 0;  // over the whole pass, every feeder
    uint64_t dropped = 0;

    double percentileUs(double p) const {
        if (samples.empty()) return 0;
        std::vector<int64_t> ns;
        ns.reserve(samples.size());
        for (const auto& s : samples) ns.push_back(s.ns);
        const size_t at = std::min(ns.size() - 1, static_cast<size_t>(p * static_cast<double>(ns.size())));
        std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(at), ns.end());
        return static_cast<double>(ns[at]) / 1000.0;
    }
    const AppendSample& slowest() const {
        static const AppendSample none;
        if (samples.empty()) return none;
        return *std::max_element(samples.begin(), samples.end(),
                                 [](const AppendSample& a, const AppendSample& b) { return a.ns < b.ns; });
    }
};

// Records every session's frames into dir with the library's recorders;
// the wall time until every file is closed.
double recordAll(const std::string& dir, AppendStats* stats = nullptr) {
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
    std::mutex statsLock;
    // The frames keep the stream's 40 ms clock, so the recording's bound is
    // its 4 s of frames: the feeder waits at three quarters of it until the
    // writer (woken early by what is collected) has taken them, so it never
    // reaches the bound and nothing is dropped.
    const size_t feedLimit = Recorder::kMaxPendingMs * 3 / 4 / kFrameMs;
    return onAllSessions([&](int i) {
        Recorder& r = *recorders[static_cast<size_t>(i)];
        Taken& t = *taken[static_cast<size_t>(i)];
        std::vector<AppendSample> mine;
        mine.reserve(src.frames.size());
        const rusage begin = threadUsage();
        for (const Frame& f : src.frames) {
            while (r.queuedFrames() >= feedLimit) {
                std::unique_lock<std::mutex> lock(t.mutex);
                t.cv.wait_for(lock, std::chrono::milliseconds(2), [&] { return r.queuedFrames() < feedLimit; });
            }
            const rusage u0 = threadUsage();
            const auto t0 = Clock::now();
            r.append(f.info.data(), reinterpret_cast<const char*>(f.packet->data.data()),
                     static_cast<int>(f.packet->data.size()), f.tick);
            const auto t1 = Clock::now();
            const rusage u1 = threadUsage();
            AppendSample s;
            s.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
            s.minorFaults = u1.ru_minflt - u0.ru_minflt;
            s.majorFaults = u1.ru_majflt - u0.ru_majflt;
            s.involuntary = u1.ru_nivcsw - u0.ru_nivcsw;
            s.voluntary = u1.ru_nvcsw - u0.ru_nvcsw;
            mine.push_back(s);
        }
        const long involuntary = threadUsage().ru_nivcsw - begin.ru_nivcsw;
        const uint64_t dropped = r.droppedFrames();
        r.stop(Recorder::kNoLimit);
        if (!stats) return;
        std::lock_guard<std::mutex> lock(statsLock);
        stats->samples.insert(stats->samples.end(), mine.begin(), mine.end());
        stats->feederInvoluntary += involuntary;
        stats->dropped += dropped;
    });
}

bool sourceReady(benchmark::State& state) {
    if (source().stream.ok()) return true;
    state.SkipWithError(source().stream.error.c_str());
    return false;
}

// The sixteen sessions' records through plain buffered stdio, one file each.
double plainWriteAll(const std::string& dir) {
    const Source& src = source();
    return onAllSessions([&](int i) {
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
}

// Runs ours and the reference, ours first every other time, so that
// neither always meets the machine the other left behind.
template <class Ours, class Reference>
void inTurns(bool& oursFirst, Ours&& ours, Reference&& reference) {
    if (oursFirst) {
        ours();
        reference();
    } else {
        reference();
        ours();
    }
    oursFirst = !oursFirst;
}

double mbPerS(uint64_t bytes, double seconds) { return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0; }

// One repetition: a recorder pass and a plain pass, in turns first, so both
// see the same machine; the ratio of their rates and the append times of
// the recorder pass.
void BM_Write(benchmark::State& state) {
    if (!sourceReady(state)) return;
    static bool recorderFirst = false;
    for (auto _ : state) {
        const std::string recDir = tempDir().fresh("recorder"), plainDir = tempDir().fresh("plain");
        AppendStats stats;
        double recS = 0, plainS = 0;
        inTurns(
            recorderFirst, [&] { recS = recordAll(recDir, &stats); }, [&] { plainS = plainWriteAll(plainDir); });
        const double rec = mbPerS(bytesIn(filesIn(recDir)), recS), plain = mbPerS(bytesIn(filesIn(plainDir)), plainS);
        fs::remove_all(recDir);
        fs::remove_all(plainDir);
        state.SetIterationTime(recS);
        state.counters["recorder_MBps"] = rec;
        state.counters["plain_MBps"] = plain;
        state.counters["ratio"] = plain > 0 ? rec / plain : 0;
        state.counters["append_p50_us"] = stats.percentileUs(0.5);
        state.counters["append_p99_us"] = stats.percentileUs(0.99);
        state.counters["append_p999_us"] = stats.percentileUs(0.999);
        const AppendSample& slowest = stats.slowest();
        state.counters["append_max_us"] = static_cast<double>(slowest.ns) / 1000.0;
        state.counters["max_involuntary"] = static_cast<double>(slowest.involuntary);
        state.counters["max_faults"] = static_cast<double>(slowest.minorFaults + slowest.majorFaults);
        state.counters["feeder_involuntary"] = static_cast<double>(stats.feederInvoluntary);
        // The appends above 50 us, by what happened to the thread meanwhile.
        long slow = 0, withFault = 0, preempted = 0, waited = 0, withNeither = 0, faults = 0;
        for (const auto& s : stats.samples) {
            faults += s.minorFaults + s.majorFaults;
            if (s.ns < kSlowAppendNs) continue;
            ++slow;
            const bool fault = s.minorFaults + s.majorFaults > 0;
            withFault += fault;
            preempted += s.involuntary > 0;
            waited += s.voluntary > 0;
            withNeither += !fault && s.involuntary == 0 && s.voluntary == 0;
        }
        state.counters["append_faults"] = static_cast<double>(faults);
        state.counters["slow_appends"] = static_cast<double>(slow);
        state.counters["slow_with_fault"] = static_cast<double>(withFault);
        state.counters["slow_preempted"] = static_cast<double>(preempted);
        state.counters["slow_waited"] = static_cast<double>(waited);
        state.counters["slow_with_neither"] = static_cast<double>(withNeither);
        state.counters["dropped"] = static_cast<double>(stats.dropped);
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

// Bytes and frames the sixteen files gave, read by the recording file reader
// (every length checked against the file) or by the plain loop.
struct ReadPass {
    double seconds = 0;
    uint64_t bytes = 0;
};

ReadPass readAllWithReader(const std::vector<std::string>& files) {
    std::atomic<uint64_t> bytes{0};
    const double s = onAllSessions([&](int i) {
        RecFileReader reader;
        if (!reader.open(files[static_cast<size_t>(i) % files.size()], 1u << halbrisk::record::kRecVersion2))
            return;
        uint64_t b = halbrisk::record::kRecHeaderSize;
        while (reader.next() == RecFileReader::Next::Record) b += AV_FRAME_INFO_SIZE + reader.payloadSize();
        bytes += b;
    });
    return {s, bytes.load()};
}

ReadPass readAllPlain(const std::vector<std::string>& files) {
    std::atomic<uint64_t> bytes{0};
    const double s = onAllSessions([&](int i) {
        std::FILE* f = std::fopen(files[static_cast<size_t>(i) % files.size()].c_str(), "rb");
        if (!f) return;
        uint8_t header[halbrisk::record::kRecHeaderSize];
        uint8_t info[AV_FRAME_INFO_SIZE];
        std::vector<uint8_t> payload;
        uint64_t b = std::fread(header, 1, sizeof header, f);
        while (std::fread(info, 1, sizeof info, f) == sizeof info) {
            const uint32_t len = hbGetU32LE(info + 8);
            if (payload.size() < len) payload.resize(len);
            if (std::fread(payload.data(), 1, len, f) != len) break;
            b += sizeof info + len;
        }
        std::fclose(f);
        bytes += b;
    });
    return {s, bytes.load()};
}

// Reader and plain loop in turns first, the ratio per repetition.
void BM_Read(benchmark::State& state) {
    if (!sourceReady(state)) return;
    const auto& files = recordedFiles();
    static bool readerFirst = false;
    for (auto _ : state) {
        ReadPass ours, plain;
        inTurns(
            readerFirst, [&] { ours = readAllWithReader(files); }, [&] { plain = readAllPlain(files); });
        state.SetIterationTime(ours.seconds);
        const double o = mbPerS(ours.bytes, ours.seconds), p = mbPerS(plain.bytes, plain.seconds);
        state.counters["reader_MBps"] = o;
        state.counters["plain_MBps"] = p;
        state.counters["ratio"] = p > 0 ? o / p : 0;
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

BENCHMARK(BM_Write)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerPaced)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n16 sessions x %d frames of 1280x720 H.264 (key frames %.1f KB, others %.1f KB), per repetition:\n",
                kFramesPerSession, static_cast<double>(source().keySize) / 1024,
                static_cast<double>(source().otherSize) / 1024);
    using benchsupport::PrintFigure;
    const std::string write = "BM_Write", read = "BM_Read", player = "BM_PlayerPaced";
    PrintFigure(reporter, write, "ratio", "recorders/fwrite", kWriteGoal, false);
    PrintFigure(reporter, write, "recorder_MBps", "recorders MB/s", 0);
    PrintFigure(reporter, write, "plain_MBps", "plain fwrite MB/s", 0);
    std::printf("append on the feeding (receive) threads, microseconds:\n");
    PrintFigure(reporter, write, "append_p50_us", "p50", 0);
    PrintFigure(reporter, write, "append_p99_us", "p99", kAppendP99GoalUs);
    PrintFigure(reporter, write, "append_p999_us", "p99.9", kAppendP999GoalUs);
    PrintFigure(reporter, write, "append_max_us", "max", 0);
    PrintFigure(reporter, write, "max_involuntary", "max: invol. sw.", 0);
    PrintFigure(reporter, write, "max_faults", "max: page faults", 0);
    PrintFigure(reporter, write, "feeder_involuntary", "feeders invol. sw.", 0);
    PrintFigure(reporter, write, "append_faults", "faults in appends", 0);
    std::printf("appends over %lld us, by what the thread met meanwhile:\n",
                static_cast<long long>(kSlowAppendNs / 1000));
    PrintFigure(reporter, write, "slow_appends", "count", 0);
    PrintFigure(reporter, write, "slow_with_fault", "with a page fault", 0);
    PrintFigure(reporter, write, "slow_preempted", "preempted", 0);
    PrintFigure(reporter, write, "slow_waited", "blocked (vol. sw.)", 0);
    PrintFigure(reporter, write, "slow_with_neither", "with neither", 0);
    PrintFigure(reporter, write, "dropped", "frames dropped", 0);
    std::printf("reading (the player paces this to real time):\n");
    PrintFigure(reporter, read, "ratio", "reader/fread", 0);
    PrintFigure(reporter, read, "reader_MBps", "reader MB/s", 0);
    PrintFigure(reporter, read, "plain_MBps", "plain fread MB/s", 0);
    PrintFigure(reporter, player, "fps_per_player", "fps per player", 0);
    PrintFigure(reporter, player, "cpu_us_per_frame", "CPU us per frame", 0);
    benchmark::Shutdown();
    return 0;
}
