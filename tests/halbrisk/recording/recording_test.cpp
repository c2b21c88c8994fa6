// Recording over the real platform and the camera simulator, checked with a
// reader of the file format written here (not the library's), and played
// back through the session's frame callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "build_scale.h"
#include "halbrisk/frame_info.h"
#include "live_session.h"
#include "platform/sys/tick.h"
#include "record/recorder.h"
#include "session/core.h"
#include "session/session_media.h"

using namespace hbtest;
namespace fs = std::filesystem;

namespace {

struct FileRecord {
    std::array<uint8_t, 16> info{};
    std::vector<uint8_t> payload;
    // Reads the little-endian receive tick from bytes 12..15. Byte 15 is widened to uint32_t
    // before its 24-bit shift because a promoted int would overflow for values above 127; bytes
    // 8..11 below are read the same way.
    uint32_t ts() const { return info[12] | (info[13] << 8) | (info[14] << 16) | (static_cast<uint32_t>(info[15]) << 24); }
    uint32_t lengthField() const {
        return info[8] | (info[9] << 8) | (info[10] << 16) | (static_cast<uint32_t>(info[11]) << 24);
    }
};

// Holds everything parse() reads. ok is set only when the records end exactly at the file's end;
// error otherwise names the first place where parsing stopped.
struct ParsedFile {
    bool ok = false;
    std::string error;
    uint32_t ver = 0, ts = 0, lastTs = 0;
    uint32_t indexTs[10] = {}, indexOffset[10] = {};
    std::vector<FileRecord> records;
};

// Little-endian 32-bit read with the same widening of the top byte as FileRecord::ts().
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The format: a 92-byte header {Ver, TS, LastTS, 10 x {TS, offset}}, then
// records of 16 bytes of frame information (payload length at byte 8) and
// the payload, back to back.
ParsedFile parse(const std::string& path) {
    ParsedFile f;
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file into memory, so a file that cannot be opened yields zero bytes and
    // fails as a short header.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 92 bytes are three 4-byte fields plus ten 8-byte index entries: 12 + 10 * 8.
    if (bytes.size() < 92) {
        f.error = "short header";
        return f;
    }
    f.ver = le32(&bytes[0]);
    f.ts = le32(&bytes[4]);
    f.lastTs = le32(&bytes[8]);
    for (int j = 0; j < 10; ++j) {
        // Entry j starts at 12 + 8 * j, so entry 9 holds bytes 84..91 and ends exactly at the
        // header's end.
        f.indexTs[j] = le32(&bytes[12 + 8 * j]);
        f.indexOffset[j] = le32(&bytes[16 + 8 * j]);
    }
    size_t pos = 92;
    while (pos < bytes.size()) {
        // Trailing bytes too few for a whole 16-byte frame information are reported rather than
        // read past the end.
        if (bytes.size() - pos < 16) {
            f.error = "short record head";
            return f;
        }
        FileRecord r;
        std::memcpy(r.info.data(), &bytes[pos], 16);
        uint32_t n = r.lengthField();
        // Written as a subtraction so that a huge length field cannot make pos + 16 + n wrap; the
        // check above guarantees the left side is not negative.
        if (bytes.size() - pos - 16 < n) {
            f.error = "payload past the end";
            return f;
        }
        r.payload.assign(bytes.begin() + pos + 16, bytes.begin() + pos + 16 + n);
        pos += 16 + n;
        f.records.push_back(std::move(r));
    }
    // Reached only when pos lands exactly on the file size, with no leftover bytes.
    f.ok = true;
    return f;
}

// Returns the full paths ending in suffix, sorted. ".bin" does not match ".binS" files, because
// those end in 'S', so the two kinds are always listed apart.
std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string p = e.path().string();
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A file's header agrees with its records.
void expectConsistent(const ParsedFile& f) {
    // ASSERT here returns only from this helper; the calling test goes on, and only the failure is
    // recorded.
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.ver, 2u);
    // A file with no records has nothing to compare its header against beyond its version.
    if (f.records.empty()) return;
    const FileRecord& last = f.records.back();
    EXPECT_EQ(f.ts, f.records.front().ts());
    EXPECT_EQ(f.lastTs, last.ts());
    // Entry 0 is expected to hold the last record's tick and its size on disk, which is 16 plus
    // its payload length.
    EXPECT_EQ(f.indexTs[0], last.ts());
    EXPECT_EQ(f.indexOffset[0], 16 + last.payload.size());
    uint64_t total = 0;
    // total is the byte length of all records after the header.
    for (auto& r : f.records) total += 16 + r.payload.size();
    // A short recording lies in the first window: every entry holds its end.
    if (last.ts() - f.ts < 180000) {
        EXPECT_EQ(f.indexOffset[9], total);
    }
}

// Compares only the first 8 bytes of frame information, along with the whole payload.
bool sameInfoAsLive(const FileRecord& r, const SeenFrame& live) {
    // Bytes 8..15 are the recording's own (length and receive tick).
    return std::memcmp(r.info.data(), live.info.data(), 8) == 0 && r.payload == live.payload;
}

}  // namespace

TEST(Recording, RoundTripThroughFilesAndPlayback) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--online", "2", "--audio", "test"});
    ASSERT_TRUE(cam);
    std::string dir = LiveWorld::get().freshDir("roundtrip");
    std::string base = dir + "/cam_2015-01-02.bin";
    {
        LiveSession s;
        ASSERT_TRUE(s.connect(*cam));
        // Recording first and the media stopped before it, so that the
        // recordings hold exactly the frames the callback saw.
        apiStartRecording(s.h, base.c_str());
        apiStartAudioRecording(s.h, base.c_str());
        ASSERT_TRUE(s.streamBoth(60, 20));
        apiStopRecording(s.h);
        apiStopAudioRecording(s.h);
        // The writers are waited for before anything is parsed, so each header holds its final
        // values.
        waitForRecordingWriters(s.h);

        for (bool video : {true, false}) {
            auto files = filesIn(dir, video ? ".bin" : ".binS");
            ASSERT_EQ(files.size(), 1u);
            // The recorder adds a segment number and a further part to the base name, so the first
            // file of base cam_2015-01-02.bin contains cam_2015-01-02_[1]_(.
            EXPECT_NE(files[0].find("cam_2015-01-02_[1]_("), std::string::npos) << files[0];
            ParsedFile f = parse(files[0]);
            expectConsistent(f);
            auto seen = s.frames(video);
            // One record per frame the callback saw: none dropped and none added.
            ASSERT_EQ(f.records.size(), seen.size()) << (video ? "video" : "audio");
            for (size_t i = 0; i < seen.size(); ++i) {
                ASSERT_TRUE(sameInfoAsLive(f.records[i], seen[i])) << i;
                // Receive ticks never go backwards within a file.
                if (i) {
                    // The cast to int32_t makes a wrapped tick count as a small step forward
                    // rather than a huge one.
                    EXPECT_GE(static_cast<int32_t>(f.records[i].ts() - f.records[i - 1].ts()), 0);
                }
            }
        }
    }

    // Playback needs no connection: a fresh object, its callback, its tag.
    for (bool video : {true, false}) {
        std::string path = filesIn(dir, video ? ".bin" : ".binS")[0];
        ParsedFile f = parse(path);
        LiveSession player;
        // The reported length is the tick span between the header's first and last record.
        EXPECT_EQ(apiGetRecFileLength(player.h, path.c_str()), f.lastTs - f.ts);
        auto t0 = std::chrono::steady_clock::now();
        if (video)
            apiStartPlayback(player.h, path.c_str(), 0);
        else
            apiStartAudioPlayback(player.h, path.c_str(), 0);
        ASSERT_TRUE(player.waitFrames(video, f.records.size(), 20000));
        long long took = msSince(t0);
        auto played = player.frames(video);
        ASSERT_EQ(played.size(), f.records.size());
        for (size_t i = 0; i < played.size(); ++i) {
            ASSERT_EQ(played[i].payload, f.records[i].payload) << i;
            // Unlike sameInfoAsLive, all 16 bytes are compared, because playback hands back the
            // stored bytes as they are.
            ASSERT_EQ(played[i].info, f.records[i].info) << i;  // as stored
        }
        // At the recorded pace (generous bounds on a shared machine).
        uint32_t span = f.lastTs - f.ts;
        // For example, a span of 2400 ms must take at least 1920 ms and less than 5800 ms.
        EXPECT_GE(took, span * 8 / 10);
        EXPECT_LT(took, span * 2 + 1000);
        // The extra 100 ms shows that the player does not deliver the last record a second time
        // after the run ends.
        sleepMs(100);
        EXPECT_EQ(player.frameCount(video), f.records.size());  // the last record once
        if (video)
            apiStopPlayback(player.h);
        else
            apiStopAudioPlayback(player.h);
    }
}

TEST(Recording, EventRecordingsKeepTheirFirstPathAndSegmentLength) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    std::string dir = LiveWorld::get().freshDir("event");
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));

    // The default segment length is 30.
    EXPECT_EQ(apiGetRecFileMaxTime(s.h), 30);
    apiSetRecFileMaxTime(s.h, 1);
    EXPECT_EQ(apiGetRecFileMaxTime(s.h), 1);
    apiSetRecFileMaxTime(s.h, INT_MAX);  // clamped to the 32-bit field
    // 0xFFFFFFFF / 60000 is 71582, the largest value that still fits in 32 bits once multiplied by
    // 60000.
    EXPECT_EQ(apiGetRecFileMaxTime(s.h), static_cast<int32_t>(0xFFFFFFFFu / 60000));
    apiSetRecFileMaxTime(s.h, -5);
    EXPECT_EQ(apiGetRecFileMaxTime(s.h), 0);
    // Set back to 30 so that no segment rolls over during the short stream below.
    apiSetRecFileMaxTime(s.h, 30);

    apiStartEventRecording(s.h, (dir + "/ev1.bin").c_str());
    // A second start while the event recording runs is ignored, so no ev2.bin file appears.
    apiStartEventRecording(s.h, (dir + "/ev2.bin").c_str());  // keeps the first path
    apiStartAudioEventRecording(s.h, (dir + "/ev1.bin").c_str());
    ASSERT_TRUE(s.streamBoth(25, 10));
    apiStopEventRecording(s.h);
    apiStopAudioEventRecording(s.h);
    waitForRecordingWriters(s.h);
    EXPECT_FALSE(fs::exists(dir + "/ev2.bin"));
    // Event recordings write to the exact path given, with no segment number added.
    ParsedFile v = parse(dir + "/ev1.bin"), a = parse(dir + "/ev1.binS");
    expectConsistent(v);
    expectConsistent(a);
    EXPECT_EQ(v.records.size(), s.frameCount(true));
    EXPECT_EQ(a.records.size(), s.frameCount(false));
}

TEST(Recording, SegmentLengthZeroRollsOverAtEveryFlush) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    std::string dir = LiveWorld::get().freshDir("roll");
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    // A length of 0 makes each flush begin a new segment.
    apiSetRecFileMaxTime(s.h, 0);
    apiStartRecording(s.h, (dir + "/seg.bin").c_str());
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 50, 10000));
    // A loaded machine may deliver those frames in a burst that one flush
    // takes whole: the stream runs on until the flushes have made three files.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(quillon::test::scaledMs(10000));
    while (filesIn(dir, ".bin").size() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    apiStopVideo(s.h);
    apiStopRecording(s.h);
    waitForRecordingWriters(s.h);
    auto files = filesIn(dir, ".bin");
    EXPECT_GE(files.size(), 3u);
    size_t records = 0;
    for (auto& p : files) {
        ParsedFile f = parse(p);
        expectConsistent(f);
        records += f.records.size();
    }
    // The sum over all segments must equal the frames seen.
    EXPECT_EQ(records, s.frameCount(true));  // nothing lost at the cuts or the stop
    // Segment numbers run from 1 without gaps: each n up to the file count appears in some name.
    for (int n = 1; n <= static_cast<int>(files.size()); ++n) {
        bool found = false;
        for (auto& p : files) found |= p.find("seg_[" + std::to_string(n) + "]_(") != std::string::npos;
        EXPECT_TRUE(found) << n;
    }
}

TEST(Recording, DisconnectWhileRecordingThenReconnect) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    std::string dir1 = LiveWorld::get().freshDir("disc1"), dir2 = LiveWorld::get().freshDir("disc2");
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    apiStartRecording(s.h, (dir1 + "/a.bin").c_str());
    apiStartEventRecording(s.h, (dir1 + "/e.bin").c_str());
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 20, 10000));
    apiDisconnect(s.h, 1);
    // The count is taken right after the disconnect returns, so it serves as the bound for both
    // files.
    size_t seen = s.frameCount(true);
    auto files = filesIn(dir1, ".bin");
    ASSERT_EQ(files.size(), 2u);
    for (auto& p : files) {
        ParsedFile f = parse(p);
        expectConsistent(f);
        // Drained at the disconnect. The recorders' flags fall together with
        // the receive thread's, so a frame whose callback ran just then may be
        // the one not recorded.
        EXPECT_LE(f.records.size(), seen) << p;
        // A record may be missing for the one frame whose callback ran as the recorders stopped,
        // but never more than one.
        EXPECT_GE(f.records.size() + 1, seen) << p;
    }

    s.clear();
    ASSERT_TRUE(s.connect(*cam));
    // Taken before recording starts, so every record's tick should be at or after it.
    uint32_t reconnected = platform::TickCount();
    apiStartRecording(s.h, (dir2 + "/b.bin").c_str());
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 10, 10000));
    apiStopVideo(s.h);
    apiStopRecording(s.h);
    waitForRecordingWriters(s.h);
    auto again = filesIn(dir2, ".bin");
    ASSERT_EQ(again.size(), 1u);
    ParsedFile f = parse(again[0]);
    expectConsistent(f);
    EXPECT_EQ(f.records.size(), s.frameCount(true));
    // The unsigned difference of a tick from before the reconnect wraps to a huge value and fails
    // this check.
    for (auto& r : f.records) EXPECT_LT(r.ts() - reconnected, 60000u);  // nothing from before
}

TEST(Recording, UnwritableFolderStopsQuickly) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    std::string path = LiveWorld::get().dir() + "/no/such/folder/x.bin";
    apiStartRecording(s.h, path.c_str());
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 25, 10000));
    // The writer could not create its file: nothing is held for it.
    auto core = halbrisk::CNIMBCore::hold(s.h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (core->media().video.queuedFrames() != 0 && std::chrono::steady_clock::now() < deadline) sleepMs(10);
    const size_t seen = s.frameCount(true);
    // Ten more frames show that the queue stays empty while frames keep arriving.
    ASSERT_TRUE(s.waitFrames(true, seen + 10, 10000));
    EXPECT_EQ(core->media().video.queuedFrames(), 0u) << "frames pile up for a writer that has ended";
    auto t = std::chrono::steady_clock::now();
    apiStopRecording(s.h);
    // Stopping a writer that has already ended must not wait for it.
    EXPECT_LT(msSince(t), 500);
    apiStopVideo(s.h);
    EXPECT_FALSE(fs::exists(path));
}

namespace {

// Holds the core only for the duration of the check.
bool anyRecorderRunning(HB_HANDLE h) {
    auto core = halbrisk::CNIMBCore::hold(h);
    halbrisk::SessionMedia& m = core->media();
    return m.video.running() || m.audio.running() || m.videoEvent.running() || m.audioEvent.running();
}

}  // namespace

// A missing or empty path would make files named after nothing but their
// suffix in the current folder: every start refuses it.
TEST(Recording, EmptyOrMissingPathRecordsNothing) {
    const std::string dir = LiveWorld::get().freshDir("nopath");
    const fs::path before = fs::current_path();
    // The current folder is switched to the fresh directory, so any file made from an empty name
    // would land there and make it non-empty.
    fs::current_path(dir);
    LiveSession s;
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        apiStartRecording(s.h, path);
        apiStartAudioRecording(s.h, path);
        apiStartEventRecording(s.h, path);
        apiStartAudioEventRecording(s.h, path);
        EXPECT_FALSE(anyRecorderRunning(s.h)) << (path ? "empty path" : "NULL path");
        apiStopRecording(s.h);
        apiStopAudioRecording(s.h);
        apiStopEventRecording(s.h);
        apiStopAudioEventRecording(s.h);
    }
    // The current folder is restored before the checks, so a failed assertion does not leave it
    // changed for later tests.
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(dir));
    // The refusal is silent and is not reported as a thread that failed to start.
    EXPECT_EQ(s.statusCount(HB_STATUS_KIND_ERROR, HB_ERR_THREAD_START), 0u);
}

// A disconnect stops the recordings that exist when it begins; one started
// while it runs is refused, so none outlives it. The disconnect is held in
// its join of the receive thread, whose frame callback waits on a gate.
TEST(Recording, ARecordingStartedDuringADisconnectDoesNotSurvive) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25"});
    ASSERT_TRUE(cam);
    const std::string dir = LiveWorld::get().freshDir("duringdisc");
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool hold = false, held = false, open = false;
    // Once hold is set and before open, the first video frame marks held and parks the receive
    // thread inside its callback.
    s.onFrame = [&](const SeenFrame& f) {
        if (!f.video()) return;
        std::unique_lock<std::mutex> lock(gateMutex);
        if (!hold || open) return;
        held = true;
        gateCv.notify_all();
        gateCv.wait(lock, [&] { return open; });
    };
    apiStartEventRecording(s.h, (dir + "/before.bin").c_str());
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 5, 10000));
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        hold = true;
        // Waits until the receive thread is parked, so the disconnect started next is sure to
        // block in its join.
        ASSERT_TRUE(gateCv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }
    // A thread of its own, because apiDisconnect blocks until the gate opens.
    std::thread disconnect([&] { apiDisconnect(s.h, 1); });
    auto core = halbrisk::CNIMBCore::hold(s.h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (core->media().videoEvent.running() && std::chrono::steady_clock::now() < deadline) sleepMs(2);
    EXPECT_FALSE(core->media().videoEvent.running()) << "the disconnect began by clearing the recordings";

    // Both starts come while the disconnect is blocked, and both must be refused.
    apiStartRecording(s.h, (dir + "/during.bin").c_str());
    apiStartAudioEventRecording(s.h, (dir + "/during.bin").c_str());
    EXPECT_FALSE(anyRecorderRunning(s.h));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        // Opening the gate frees the callback, so the receive thread ends and the join inside the
        // disconnect completes.
        open = true;
        gateCv.notify_all();
    }
    disconnect.join();
    EXPECT_FALSE(anyRecorderRunning(s.h));
    EXPECT_TRUE(filesIn(dir, ".binS").empty());
    const auto bins = filesIn(dir, ".bin");
    ASSERT_EQ(bins.size(), 1u) << "only the recording from before the disconnect";
    EXPECT_EQ(fs::path(bins[0]).filename(), "before.bin");
}

// Fifteen rounds of start and stop, with pauses of 0, 25, 50 and 75 ms in turn, while frames flow.
TEST(Recording, StopStartStormWithFramesFlowing) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "30", "--audio", "test"});
    ASSERT_TRUE(cam);
    std::string dir = LiveWorld::get().freshDir("storm");
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_EQ(apiStartAudio(s.h), 0);
    for (int i = 0; i < 15; ++i) {
        std::string p = dir + "/r" + std::to_string(i) + ".bin";
        apiStartRecording(s.h, p.c_str());
        apiStartAudioRecording(s.h, p.c_str());
        apiStartEventRecording(s.h, (dir + "/e" + std::to_string(i) + ".bin").c_str());
        sleepMs(i % 4 * 25);
        apiStopEventRecording(s.h);
        apiStopAudioRecording(s.h);
        apiStopRecording(s.h);
    }
    apiStopVideo(s.h);
    apiStopAudio(s.h);
    auto bins = filesIn(dir, ".bin"), binS = filesIn(dir, ".binS");
    // 30 .bin files: fifteen regular recordings and fifteen event recordings; the audio recordings
    // make 15 .binS files.
    EXPECT_EQ(bins.size(), 30u);
    EXPECT_EQ(binS.size(), 15u);
    for (auto* list : {&bins, &binS})
        for (auto& p : *list) expectConsistent(parse(p));
}

TEST(Recording, ReleaseStopsThePlayers) {
    // A long file of its own: 400 records 20 ms apart.
    std::string dir = LiveWorld::get().freshDir("release");
    std::string path = dir + "/long.bin";
    {
        std::ofstream out(path, std::ios::binary);
        // Version 2 in byte 0, and every other header field zero.
        uint8_t header[92] = {};
        header[0] = 2;
        out.write(reinterpret_cast<char*>(header), 92);
        for (uint32_t i = 0; i < 400; ++i) {
            // Each record holds 16 bytes of frame information and an 8-byte zero payload; ticks
            // run from 1000 to 8980, 20 ms apart, about 8 seconds of playback.
            uint8_t rec[16 + 8] = {};
            rec[0] = 78;
            rec[2] = 1;
            hbPutU32LE(rec + 8, 8);
            hbPutU32LE(rec + 12, 1000 + i * 20);
            out.write(reinterpret_cast<char*>(rec), sizeof rec);
        }
    }
    std::atomic<int> delivered{0};
    HB_HANDLE h = apiCreateObj(0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    apiRegCB_OnAVFrame(
        h, [](char*, int, void*, int, unsigned, void* u) { ++*static_cast<std::atomic<int>*>(u); }, &delivered);
    apiStartPlayback(h, path.c_str(), 0);
    apiStartAudioPlayback(h, path.c_str(), 0);  // a version 2 .bin plays in the audio player too
    auto began = std::chrono::steady_clock::now();
    while (delivered.load() == 0 && msSince(began) < 5000) sleepMs(5);
    apiDisconnect(h, 1);  // no disconnect stops the players
    const int atDisconnect = delivered.load();
    began = std::chrono::steady_clock::now();
    while (delivered.load() <= atDisconnect && msSince(began) < 5000) sleepMs(5);
    EXPECT_GT(delivered.load(), atDisconnect);
    apiReleaseObj(&h);
    int atRelease = delivered.load();
    sleepMs(300);
    // Nothing is delivered once the object is released.
    EXPECT_EQ(delivered.load(), atRelease);
    // The two players can deliver at most 400 records each, so fewer than 800 means the release
    // came before both had finished.
    EXPECT_LT(atRelease, 800);
}
