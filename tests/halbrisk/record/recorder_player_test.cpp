#include "halbrisk/frame_info.h"
#include "record/player.h"
#include "record/rec_file.h"
#include "live_threads.h"
#include "record/recorder.h"
#include "session/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace halbrisk::record;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("recplay_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir_;
};

void appendFrames(Recorder& r, int count, uint32_t firstTick, uint8_t codec = 78) {
    for (int i = 0; i < count; ++i) {
        uint8_t fi[16] = {codec, 0, uint8_t(i == 0 ? 1 : 0)};
        std::vector<char> payload(100 + i, char('a' + i % 26));
        r.append(fi, payload.data(), int(payload.size()), firstTick + uint32_t(i) * 40);
    }
}

// Stops a recording whose files the test reads next. stop() waits a bounded
// time and leaves a slow writer to finish on its own; on a loaded machine
// that writer may still be writing when the files are read.
void stopAndFinish(Recorder& r) { r.stop(Recorder::kNoLimit); }

std::vector<uint32_t> recordedTicks(const fs::path& p, unsigned versions = 1u << 2) {
    RecFileReader reader;
    std::vector<uint32_t> out;
    if (!reader.open(p.string(), versions)) return out;
    while (reader.next() == RecFileReader::Next::Record) out.push_back(reader.timestamp());
    return out;
}

std::tm fixedTime() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 9;
    t.tm_min = 8;
    t.tm_sec = 7;
    return t;
}

}  // namespace

TEST_F(RecordTest, StopWritesEverythingCollected) {
    std::atomic<uint32_t> segment{1800000};
    Recorder rec(RecordingKind::Video, &segment);
    rec.setLocalTime(fixedTime);
    std::string base = (dir_ / "cam.bin").string();
    ASSERT_TRUE(rec.start(base.c_str()));
    EXPECT_TRUE(rec.start((dir_ / "other.bin").string().c_str())) << "a second start keeps the first path";
    appendFrames(rec, 30, 1000);
    stopAndFinish(rec);
    auto f = files();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].filename().string(), "cam_[1]_(20261215-090807).bin");
    auto ticks = recordedTicks(f[0]);
    ASSERT_EQ(ticks.size(), 30u) << "frames collected since the last flush are written at the stop";
    EXPECT_EQ(ticks.front(), 1000u);
    EXPECT_EQ(ticks.back(), 1000u + 29 * 40);
    appendFrames(rec, 5, 9000);  // after the stop: dropped
    EXPECT_EQ(recordedTicks(f[0]).size(), 30u);
}

TEST_F(RecordTest, ZeroSegmentLengthRollsOverAfterEachFlushThatWrote) {
    std::atomic<uint32_t> segment{0};
    Recorder rec(RecordingKind::Audio, &segment);
    ASSERT_TRUE(rec.start((dir_ / "a.bin").string().c_str()));
    auto recorded = [&] {
        size_t n = 0;
        for (auto& p : files()) n += recordedTicks(p).size();
        return n;
    };
    for (int i = 0; i < 3; ++i) {
        appendFrames(rec, 4, 100u * i, 137);
        // Each batch gets a flush of its own: the next one comes once it was written.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (recorded() < 4u * (i + 1) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(recorded(), 4u * (i + 1));
    }
    stopAndFinish(rec);
    auto f = files();
    ASSERT_GE(f.size(), 3u);
    size_t total = 0;
    for (auto& p : f) {
        EXPECT_EQ(p.extension(), ".binS");
        total += recordedTicks(p).size();
    }
    EXPECT_EQ(total, 12u) << "no frame lost across segments";
}

TEST_F(RecordTest, EventRecordingsUseTheirPathAsGiven) {
    std::atomic<uint32_t> segment{1800000};
    Recorder video(RecordingKind::VideoEvent, &segment);
    Recorder audio(RecordingKind::AudioEvent, &segment);
    ASSERT_TRUE(video.start((dir_ / "motion.bin").string().c_str()));
    ASSERT_TRUE(audio.start((dir_ / "motion.bin").string().c_str()));
    appendFrames(video, 3, 10);
    appendFrames(audio, 2, 10, 137);
    stopAndFinish(video);
    stopAndFinish(audio);
    EXPECT_EQ(recordedTicks(dir_ / "motion.bin").size(), 3u);
    EXPECT_EQ(recordedTicks(dir_ / "motion.binS").size(), 2u);
}

TEST_F(RecordTest, UnwritableFolderDropsFramesAndStopsQuickly) {
    std::atomic<uint32_t> segment{1800000};
    Recorder rec(RecordingKind::VideoEvent, &segment);
    ASSERT_TRUE(rec.start((dir_ / "missing" / "x.bin").string().c_str()));
    // Frames flow while the writer finds it cannot create its file; from
    // then on nothing is held for it, neither what came before nor after.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    uint32_t tick = 0;
    do {
        appendFrames(rec, 1, tick += 40);
        std::this_thread::sleep_for(5ms);
    } while (rec.queuedFrames() != 0 && std::chrono::steady_clock::now() < deadline);
    appendFrames(rec, 200, tick + 40);
    EXPECT_EQ(rec.queuedFrames(), 0u);
    EXPECT_TRUE(rec.running()) << "the recording stays started until stopped";
    auto t0 = std::chrono::steady_clock::now();
    rec.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_TRUE(files().empty());
}

TEST_F(RecordTest, ANewRunAfterAStopWritesItsOwnFile) {
    std::atomic<uint32_t> segment{1800000};
    Recorder rec(RecordingKind::VideoEvent, &segment);
    ASSERT_TRUE(rec.start((dir_ / "one.bin").string().c_str()));
    appendFrames(rec, 3, 0);
    rec.clearFlag();  // the disconnect's first step ...
    appendFrames(rec, 3, 500);  // ... frames after it are not recorded
    ASSERT_TRUE(rec.waitWriter(Recorder::kNoLimit));
    ASSERT_TRUE(rec.start((dir_ / "two.bin").string().c_str()));
    appendFrames(rec, 2, 900);
    stopAndFinish(rec);
    EXPECT_EQ(recordedTicks(dir_ / "one.bin"), (std::vector<uint32_t>{0, 40, 80}));
    EXPECT_EQ(recordedTicks(dir_ / "two.bin"), (std::vector<uint32_t>{900, 940}));
}

TEST_F(RecordTest, DestroyingTheRecorderWaitsForAWriterLeftBehindByABoundedStop) {
    // The writer is held up in its clock while opening its file; the stop's
    // bounded wait gives up on it. The session's segment length (read by the
    // writer after each batch) goes away with the recorder, so the recorder
    // must not go before its writer has ended.
    auto segment = std::make_unique<std::atomic<uint32_t>>(1800000);
    auto rec = std::make_unique<Recorder>(RecordingKind::Video, segment.get());
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool entered = false, open = false;
    rec->setLocalTime([&] {
        std::unique_lock<std::mutex> lock(gateMutex);
        entered = true;
        gateCv.notify_all();
        gateCv.wait(lock, [&] { return open; });
        return fixedTime();
    });
    ASSERT_TRUE(rec->start((dir_ / "slow.bin").string().c_str()));
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ASSERT_TRUE(gateCv.wait_for(lock, 10s, [&] { return entered; }));
    }
    appendFrames(*rec, 3, 100);
    rec->stop(50);  // gives up on the writer, which is still in its clock
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        gateCv.notify_all();
    });
    rec.reset();
    segment.reset();
    opener.join();
    auto f = files();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(recordedTicks(f[0]).size(), 3u) << "the writer left behind still writes its run";
}

namespace {

std::string writeFile(const fs::path& p, const std::vector<uint32_t>& ticks) {
    RecFileWriter w;
    EXPECT_TRUE(w.open(p.string()));
    std::vector<std::vector<uint8_t>> batch;
    for (uint32_t t : ticks) {
        uint8_t fi[16] = {78, 1};
        uint8_t payload[8] = {uint8_t(t), uint8_t(t >> 8)};
        batch.push_back(MakeRecord(fi, payload, sizeof payload, t));
    }
    EXPECT_TRUE(w.writeBatch(batch));
    return p.string();
}

struct Delivery {
    uint32_t ts;
    std::chrono::steady_clock::duration at;
};

struct Collector {
    std::mutex mutex;
    std::vector<Delivery> got;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    Player::Deliver fn() {
        return [this](const char*, int size, const uint8_t* fi) {
            EXPECT_EQ(size, 8);
            std::lock_guard<std::mutex> lock(mutex);
            got.push_back({FrameInfoTimestamp(fi), std::chrono::steady_clock::now() - t0});
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST_F(RecordTest, PlaybackFollowsTheRecordedClockWithLongGapsCut) {
    auto path = writeFile(dir_ / "p.bin", {10000, 10050, 10300, 14300});
    Collector c;
    Player player(Player::Medium::Video);
    ASSERT_TRUE(player.start(path.c_str(), 0, c.fn()));
    ASSERT_TRUE(waitFor([&] { return c.count() == 4; }));
    player.stop();
    ASSERT_EQ(c.got.size(), 4u);
    EXPECT_EQ(c.got[0].ts, 10000u);
    EXPECT_EQ(c.got[3].ts, 14300u);
    auto ms = [&](int i) { return std::chrono::duration_cast<std::chrono::milliseconds>(c.got[i].at).count(); };
    EXPECT_GE(ms(2), 280) << "paced by the recorded clock, not run fast";
    EXPECT_GE(ms(3), ms(2) + 1900) << "a 4 s gap counts as 2 s";
    EXPECT_LT(ms(3), ms(2) + 3500);
}

TEST_F(RecordTest, StartPositionSkipsAndAnEndedPlayerStaysHeld) {
    auto path = writeFile(dir_ / "s.bin", {0, 100, 200, 300, 400});
    Collector c;
    Player player(Player::Medium::Video);
    ASSERT_TRUE(player.start(path.c_str(), 250, c.fn()));
    ASSERT_TRUE(waitFor([&] { return c.count() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(player.held()) << "an ended player stays held until stopped";
    ASSERT_TRUE(player.start(path.c_str(), 0, c.fn()));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.count(), 2u) << "a start while held plays nothing";
    player.stop();
    EXPECT_EQ(c.got[0].ts, 300u);
    EXPECT_EQ(c.got[1].ts, 400u);
}

TEST_F(RecordTest, StopDuringALongGapReturnsAtOnceAndNothingFollows) {
    auto path = writeFile(dir_ / "g.bin", {0, 5000, 10000});
    Collector c;
    Player player(Player::Medium::Video);
    ASSERT_TRUE(player.start(path.c_str(), 0, c.fn()));
    ASSERT_TRUE(waitFor([&] { return c.count() == 1; }));
    auto t0 = std::chrono::steady_clock::now();
    player.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(c.count(), 1u);
}

TEST_F(RecordTest, AFifoOrADirectoryPlaysNothingAndTheStopReturnsAtOnce) {
    auto fifo = dir_ / "pipe.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {fifo, dir_}) {
        SCOPED_TRACE(p.string());
        for (auto medium : {Player::Medium::Video, Player::Medium::Audio}) {
            Collector c;
            Player player(medium);
            ASSERT_TRUE(player.start(p.c_str(), 0, c.fn()));
            std::this_thread::sleep_for(100ms);
            auto t0 = std::chrono::steady_clock::now();
            player.stop();
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
            EXPECT_EQ(c.count(), 0u);
        }
        RecFileReader reader;
        EXPECT_FALSE(reader.open(p.string(), (1u << 1) | (1u << 2)));
    }
}

TEST_F(RecordTest, AudioPlayerPlaysVersionTwoOnly) {
    std::vector<uint8_t> v1 = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t fi[16] = {137};
    uint8_t pl[8] = {};
    auto rec = MakeRecord(fi, pl, 8, 5);
    v1.insert(v1.end(), rec.begin(), rec.end());
    std::string p1 = (dir_ / "v1.bin").string();
    std::FILE* f = std::fopen(p1.c_str(), "wb");
    std::fwrite(v1.data(), 1, v1.size(), f);
    std::fclose(f);
    Collector audio, video;
    Player a(Player::Medium::Audio), v(Player::Medium::Video);
    a.start(p1.c_str(), 0, audio.fn());
    v.start(p1.c_str(), 0, video.fn());
    ASSERT_TRUE(waitFor([&] { return video.count() == 1; }));
    std::this_thread::sleep_for(100ms);
    a.stop();
    v.stop();
    EXPECT_EQ(audio.count(), 0u);
}

namespace {
// The threads of the process. A thread is started and joined first, so that
// a helper thread the runtime starts with the first thread (the race
// checker's) is already counted in a baseline.
size_t threadCount() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    return test_threads::RunningThreads();
}
}  // namespace

TEST_F(RecordTest, StartsAndStopsFromTwoThreadsLeaveNoWriterRunning) {
    std::atomic<uint32_t> segment{1800000};
    const size_t baseline = threadCount();
    auto rec = std::make_unique<Recorder>(RecordingKind::VideoEvent, &segment);
    std::string path = (dir_ / "storm.bin").string();
    std::atomic<bool> done{false};
    std::thread frames([&] {
        for (uint32_t t = 0; !done; t += 40) {
            appendFrames(*rec, 1, t);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread starter([&] {
        for (int i = 0; i < 150; ++i) {
            rec->start(path.c_str());
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 150; ++i) {
        rec->stop();
        std::this_thread::sleep_for(1ms);
    }
    starter.join();
    done = true;
    frames.join();
    rec->stop();
    EXPECT_FALSE(rec->running());
    bool settled = waitFor([&] { return threadCount() == baseline; }, 5s);
    EXPECT_TRUE(settled) << "a writer of a run that nothing can stop any more is still running";
    if (!settled) (void)rec.release();  // its destructor would wait for that writer for ever
}

TEST_F(RecordTest, AStartAfterTheWriterCouldNotBeCreatedRecords) {
    std::atomic<uint32_t> segment{1800000};
    Recorder rec(RecordingKind::VideoEvent, &segment);
    std::string path = (dir_ / "retry.bin").string();
    platform::failNextThreadStarts(1);
    EXPECT_FALSE(rec.start(path.c_str()));
    appendFrames(rec, 2, 0);  // no writer: dropped
    ASSERT_TRUE(rec.start(path.c_str())) << "the next start creates the writer";
    appendFrames(rec, 3, 1000);
    stopAndFinish(rec);
    EXPECT_EQ(recordedTicks(dir_ / "retry.bin"), (std::vector<uint32_t>{1000, 1040, 1080}));
}

TEST_F(RecordTest, ADisconnectWaitDoesNotWaitForARunStartedAfterItsClear) {
    std::atomic<uint32_t> segment{1800000};
    Recorder rec(RecordingKind::VideoEvent, &segment);
    ASSERT_TRUE(rec.start((dir_ / "before.bin").string().c_str()));
    appendFrames(rec, 2, 0);
    rec.clearFlag();  // a disconnect clears the flags first ...
    ASSERT_TRUE(rec.start((dir_ / "after.bin").string().c_str()));  // ... a start on another thread slips in ...
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(rec.waitWriter(Recorder::kNoLimit));  // ... and the disconnect's unbounded wait must still end
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(rec.running()) << "the new run goes on";
    appendFrames(rec, 3, 100);
    stopAndFinish(rec);
    EXPECT_EQ(recordedTicks(dir_ / "before.bin").size(), 2u);
    EXPECT_EQ(recordedTicks(dir_ / "after.bin").size(), 3u);
}

namespace {

// A disk made slow: the writer stops before each batch until the test
// opens the gate.
struct SlowDisk {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    std::function<void()> hook() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [this] { return open; });
            --waiting;
        };
    }
    bool writerWaiting() {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting > 0;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

struct TraceLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    halbrisk::TraceSink previous;
    TraceLines() {
        previous = halbrisk::setTraceSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        });
    }
    ~TraceLines() { halbrisk::setTraceSink(std::move(previous)); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// A video frame of the given payload size; key frames carry the key flag.
void appendVideo(Recorder& r, uint32_t tick, bool key, size_t size = 200) {
    uint8_t fi[16] = {MEDIA_CODEC_VIDEO_H264, 0, uint8_t(key ? AV_FRAME_FLAG_KEY : 0)};
    std::vector<char> payload(size, char(tick));
    r.append(fi, payload.data(), int(payload.size()), tick);
}

}  // namespace

// With the writer held up, what a recording collects stays within its bound
// (4 s of frames by receive tick, or 8 MiB); past it frames are dropped
// until a key frame fits again, counted, and the count reaches the trace
// when the recording stops. The file holds exactly the frames kept.
TEST_F(RecordTest, ASlowDiskBoundsWhatARecordingHoldsAndDropsToTheNextKeyFrame) {
    struct Case {
        const char* name;
        size_t frameBytes;
        uint32_t spacingMs;
        size_t kept;  // frames that fit in the bound after the first one written
    };
    const Case cases[] = {
        {"time", 200, 40, 100},              // ticks 40 .. 4000 after the first pending frame
        {"bytes", 1024 * 1024, 10, 7},        // 7 records of 1 MiB + 16 bytes fit in 8 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLines trace;
        SlowDisk disk;
        std::atomic<uint32_t> segment{1800000};
        Recorder rec(RecordingKind::VideoEvent, &segment);
        rec.setBeforeWrite(disk.hook());
        const fs::path path = dir_ / (std::string(c.name) + ".bin");
        ASSERT_TRUE(rec.start(path.string().c_str()));

        uint32_t tick = 1000;
        appendVideo(rec, tick, true, c.frameBytes);
        ASSERT_TRUE(waitFor([&] { return disk.writerWaiting(); })) << "the writer took the first frame";
        EXPECT_EQ(rec.queuedFrames(), 0u);

        const size_t offered = 3 * c.kept;
        for (size_t i = 0; i < offered; ++i) appendVideo(rec, tick += c.spacingMs, i % 25 == 0, c.frameBytes);
        EXPECT_EQ(rec.queuedFrames(), c.kept);
        EXPECT_EQ(rec.droppedFrames(), offered - c.kept);

        disk.release();
        ASSERT_TRUE(waitFor([&] { return rec.queuedFrames() == 0; }));
        appendVideo(rec, tick += c.spacingMs, false, c.frameBytes);  // still dropping: no key frame yet
        EXPECT_EQ(rec.droppedFrames(), offered - c.kept + 1);
        const uint32_t resumedAt = tick + c.spacingMs;
        appendVideo(rec, tick += c.spacingMs, true, c.frameBytes);
        appendVideo(rec, tick += c.spacingMs, false, c.frameBytes);
        EXPECT_EQ(rec.droppedFrames(), offered - c.kept + 1);
        stopAndFinish(rec);

        const std::vector<uint32_t> ticks = recordedTicks(path);
        ASSERT_EQ(ticks.size(), 1 + c.kept + 2);
        EXPECT_EQ(ticks[c.kept], 1000 + c.kept * c.spacingMs) << "the last frame within the bound";
        EXPECT_EQ(ticks[c.kept + 1], resumedAt) << "the recording resumes at the key frame";
        const std::vector<std::string> lines = trace.take();
        const std::string count = std::to_string(offered - c.kept + 1) + " frames dropped";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(count) != std::string::npos; }))
            << "the trace has no line with \"" << count << "\"";
    }
}

// Audio frames all stand alone: after a drop the next one that fits records.
TEST_F(RecordTest, AnAudioRecordingResumesAtTheNextFrameThatFits) {
    SlowDisk disk;
    std::atomic<uint32_t> segment{1800000};
    Recorder rec(RecordingKind::Audio, &segment);
    rec.setLocalTime(fixedTime);
    rec.setBeforeWrite(disk.hook());
    ASSERT_TRUE(rec.start((dir_ / "talk.bin").string().c_str()));
    appendFrames(rec, 1, 0, MEDIA_CODEC_AUDIO_G711U);
    ASSERT_TRUE(waitFor([&] { return disk.writerWaiting(); }));
    appendFrames(rec, 1, 1000, MEDIA_CODEC_AUDIO_G711U);
    appendFrames(rec, 1, 5000, MEDIA_CODEC_AUDIO_G711U);  // 4 s after the first pending one: dropped
    EXPECT_EQ(rec.droppedFrames(), 1u);
    disk.release();
    ASSERT_TRUE(waitFor([&] { return rec.queuedFrames() == 0; }));
    appendFrames(rec, 1, 5040, MEDIA_CODEC_AUDIO_G711U);
    stopAndFinish(rec);
    auto f = files();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(recordedTicks(f[0]), (std::vector<uint32_t>{0, 1000, 5040}));
}

namespace {

// A disk for the writer's seam: writes pass while the file stays within
// capacity; a write across it is cut there and fails with ENOSPC, and the
// disk is full from then on (every write fails, as error does). Counts the
// writes it was asked for.
struct FaultyDisk {
    std::atomic<uint64_t> capacity{UINT64_MAX};
    std::atomic<int> error{0};
    std::atomic<int> writes{0};
    std::function<int(uint64_t, size_t&)> seam() {
        return [this](uint64_t offset, size_t& size) {
            ++writes;
            if (const int e = error.load()) {
                size = 0;
                return e;
            }
            const uint64_t cap = capacity.load();
            if (offset + size <= cap) return 0;
            size = offset >= cap ? 0 : static_cast<size_t>(cap - offset);
            error = ENOSPC;
            return ENOSPC;
        };
    }
};

struct WriteReports {
    std::mutex mutex;
    std::vector<std::pair<Recorder::WriteEvent, int>> got;
    Recorder::WriteReport sink() {
        return [this](RecordingKind, Recorder::WriteEvent e, int error) {
            std::lock_guard<std::mutex> lock(mutex);
            got.emplace_back(e, error);
        };
    }
    std::vector<std::pair<Recorder::WriteEvent, int>> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    }
};

// Every record of a file is whole, the header's time stamps are its first
// and last record's, and nothing follows the last record.
void expectWholeFile(const fs::path& p) {
    RecFileReader reader;
    ASSERT_TRUE(reader.open(p.string(), 1u << 2)) << p;
    uint64_t bytes = kRecHeaderSize;
    std::vector<uint32_t> ticks;
    RecFileReader::Next n;
    while ((n = reader.next()) == RecFileReader::Next::Record) {
        ticks.push_back(reader.timestamp());
        bytes += kFrameInfoSize + reader.payloadSize();
    }
    EXPECT_EQ(n, RecFileReader::Next::End) << p;
    EXPECT_EQ(fs::file_size(p), bytes) << p;
    ASSERT_FALSE(ticks.empty()) << p;
    EXPECT_EQ(reader.header().TS, ticks.front()) << p;
    EXPECT_EQ(reader.header().LastTS, ticks.back()) << p;
}

bool firstRecordIsKey(const fs::path& p) {
    RecFileReader reader;
    if (!reader.open(p.string(), 1u << 2) || reader.next() != RecFileReader::Next::Record) return false;
    return (reader.frameInfo()[2] & AV_FRAME_FLAG_KEY) != 0;
}

}  // namespace

// A full-time recording when its disk fills (a write cut short by the
// space) or fails (every write refused): the failed file is cut back to
// whole records and closed, the owner hears once, the tries that follow
// leave no file, and once writes succeed again the recording goes on in the
// next segment from a key frame.
TEST_F(RecordTest, AFailedWriteIsCutBackAndTheRecordingGoesOnInTheNextSegmentFromAKeyFrame) {
    struct Case {
        const char* name;
        int error;  // 0: the disk fills
    } cases[] = {{"full", 0}, {"failing", EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = dir_ / c.name;
        fs::create_directories(dir);
        FaultyDisk disk;
        WriteReports reports;
        std::atomic<uint32_t> segment{1800000};
        Recorder rec(RecordingKind::Video, &segment);
        rec.setLocalTime(fixedTime);
        rec.setWriteFault(disk.seam());
        rec.setWriteReport(reports.sink());
        ASSERT_TRUE(rec.start((dir / "cam.bin").string().c_str()));
        uint32_t tick = 1000;
        auto gop = [&](int frames) {
            for (int i = 0; i < frames; ++i) appendVideo(rec, tick += 40, i == 0, 3000);
        };
        auto filesHere = [&] {
            std::vector<fs::path> out;
            for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
            std::sort(out.begin(), out.end());
            return out;
        };
        const fs::path first = dir / "cam_[1]_(20261215-090807).bin";
        gop(10);
        ASSERT_TRUE(waitFor([&] { return rec.queuedFrames() == 0 && recordedTicks(first).size() == 10; }));

        // The disk gives out in the middle of the next batch.
        if (c.error)
            disk.error = c.error;
        else
            disk.capacity = fs::file_size(first) + 4500;
        gop(10);
        const auto broke = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] { return !reports.take().empty(); }));
        // Within a flush or two (loose: a loaded machine).
        EXPECT_LT(std::chrono::steady_clock::now() - broke, 3s);
        const auto failed = reports.take();
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].first, Recorder::WriteEvent::Failed);
        EXPECT_EQ(failed[0].second, c.error ? c.error : ENOSPC);
        expectWholeFile(first);
        EXPECT_EQ(recordedTicks(first).size(), 10u) << "the batch that failed is cut off";

        // The outage: frames go on coming; the writer tries at every flush,
        // which leaves no file and no second report.
        // The camera's frames come at their own pace; the tries are counted
        // against the time that pace took, which a loaded machine stretches.
        const int writesBefore = disk.writes.load();
        const auto outage = std::chrono::steady_clock::now();
        for (int round = 0; round < 6; ++round) {
            gop(5);
            std::this_thread::sleep_for(200ms);
        }
        const int tries = disk.writes.load() - writesBefore;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - outage).count();
        EXPECT_GE(tries, 2) << "tries at least once a second";
        EXPECT_LE(tries, 2 * static_cast<int>(std::ceil(seconds)) + 2)
            << "and no faster than its flushes, twice a second (" << seconds << " s)";
        EXPECT_EQ(filesHere(), std::vector<fs::path>{first});
        EXPECT_EQ(reports.take().size(), 1u);
        EXPECT_GT(rec.droppedFrames(), 0u);

        // Space comes back, in the middle of a group of pictures.
        disk.error = 0;
        disk.capacity = UINT64_MAX;
        const fs::path second = dir / "cam_[2]_(20261215-090807).bin";
        const auto back = std::chrono::steady_clock::now();
        for (int round = 0; round < 5 && !fs::exists(second); ++round) {
            gop(5);
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(waitFor([&] { return reports.take().size() == 2; }));
        EXPECT_LT(std::chrono::steady_clock::now() - back, 3s);
        EXPECT_EQ(reports.take()[1], std::make_pair(Recorder::WriteEvent::Resumed, 0));
        gop(5);
        stopAndFinish(rec);
        EXPECT_EQ(filesHere(), (std::vector<fs::path>{first, second})) << "one outage, one new segment";
        expectWholeFile(first);
        expectWholeFile(second);
        EXPECT_TRUE(firstRecordIsKey(second));
    }
}

// An event recording has one file by name: its first failed write ends it
// (the file cut back to whole records), and a start then begins a new one.
TEST_F(RecordTest, AFailedEventRecordingEndsAndTheNextStartBeginsANewOne) {
    FaultyDisk disk;
    WriteReports reports;
    std::atomic<uint32_t> segment{1800000};
    Recorder rec(RecordingKind::VideoEvent, &segment);
    rec.setWriteFault(disk.seam());
    rec.setWriteReport(reports.sink());
    const fs::path one = dir_ / "one.bin", two = dir_ / "two.bin";
    ASSERT_TRUE(rec.start(one.string().c_str()));
    appendVideo(rec, 100, true, 3000);
    ASSERT_TRUE(waitFor([&] { return recordedTicks(one).size() == 1; }));
    disk.capacity = fs::file_size(one) + 1000;
    appendVideo(rec, 140, false, 3000);
    ASSERT_TRUE(waitFor([&] { return !reports.take().empty(); }));
    EXPECT_EQ(reports.take()[0], std::make_pair(Recorder::WriteEvent::Failed, ENOSPC));
    expectWholeFile(one);
    disk.error = 0;
    disk.capacity = UINT64_MAX;
    appendVideo(rec, 180, true, 3000);  // dropped: the recording has ended
    ASSERT_TRUE(rec.start(two.string().c_str())) << "a start while the writer has ended";
    appendVideo(rec, 220, true, 3000);
    stopAndFinish(rec);
    EXPECT_EQ(recordedTicks(one), std::vector<uint32_t>{100});
    EXPECT_EQ(recordedTicks(two), std::vector<uint32_t>{220});
}
