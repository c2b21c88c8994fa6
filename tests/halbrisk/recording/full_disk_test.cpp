// A full-time recording over the real platform and the camera simulator onto
// a small disk that fills up and gets space again: a tmpfs of its own,
// mounted in a private user and mount namespace. The test runs itself again
// inside `unshare -Urm` with the mount in place; a machine where that cannot
// be done fails the test rather than skipping it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "halbrisk/frame_info.h"
#include "build_scale.h"
#include "live_session.h"
#include "record/rec_file.h"

using namespace hbtest;
using halbrisk::record::RecFileReader;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDiskEnv = "HB_FULL_DISK_MOUNT";
constexpr const char* kDiskSize = "6m";

struct WriteReports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> got;  // (event, error) of the regular video recording
    static void cb(int recording, int event, int error, void*, unsigned, void* user) {
        auto* self = static_cast<WriteReports*>(user);
        if (recording != HB_REC_VIDEO) return;
        std::lock_guard<std::mutex> l(self->m);
        self->got.emplace_back(event, error);
        self->cv.notify_all();
    }
    bool waitCount(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(quillon::test::scaledMs(timeoutMs)),
                           [&] { return got.size() >= n; });
    }
    std::vector<std::pair<int, int>> take() {
        std::lock_guard<std::mutex> l(m);
        return got;
    }
};

bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quillon::test::scaledMs(timeoutMs));
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        sleepMs(10);
    }
    return true;
}

std::vector<fs::path> recordings(const std::string& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bin") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Fills the disk: a file grown until the disk refuses more.
void fill(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> chunk(16 * 1024, 'x');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
}

struct Played {
    bool whole = false;  // every record read, nothing damaged, the header right
    size_t records = 0;
    bool startsWithKey = false;
};

Played play(const fs::path& p) {
    Played out;
    RecFileReader r;
    if (!r.open(p.string(), 1u << 2)) return out;
    RecFileReader::Next n;
    uint32_t first = 0, last = 0;
    while ((n = r.next()) == RecFileReader::Next::Record) {
        if (out.records == 0) {
            first = r.timestamp();
            out.startsWithKey = (r.frameInfo()[2] & AV_FRAME_FLAG_KEY) != 0;
        }
        last = r.timestamp();
        ++out.records;
    }
    out.whole = n == RecFileReader::Next::End && out.records > 0 && r.header().TS == first && r.header().LastTS == last;
    return out;
}

// The scenario, on the small disk mounted at dir.
void recordOntoAFillingDisk(const std::string& dir) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--frame-size", "6000"});
    ASSERT_TRUE(cam);
    LiveSession s;
    WriteReports reports;
    apiRegCB_OnRecWrite(s.h, &WriteReports::cb, &reports);
    ASSERT_TRUE(s.connect(*cam));
    const std::string base = dir + "/cam_2026-12-15.bin";
    apiStartRecording(s.h, base.c_str());
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 25, 10000));
    ASSERT_TRUE(waitFor([&] { return !recordings(dir).empty() && fs::file_size(recordings(dir)[0]) > 92; }, 10000));

    // The disk fills up under the recording.
    const std::string filler = dir + "/filler";
    fill(filler);
    ASSERT_TRUE(reports.waitCount(1, 5000)) << "the program was not told of the failed write";
    EXPECT_EQ(reports.take()[0], std::make_pair(HB_REC_WRITE_FAILED, ENOSPC));
    // The outage: frames keep coming, the writer keeps trying, and no try
    // leaves a file.
    const size_t framesAtFailure = s.frameCount(true);
    ASSERT_TRUE(s.waitFrames(true, framesAtFailure + 50, 10000));
    EXPECT_EQ(recordings(dir).size(), 1u);
    EXPECT_EQ(reports.take().size(), 1u) << "the outage is told once";

    // Space comes back.
    fs::remove(filler);
    const auto freed = std::chrono::steady_clock::now();
    ASSERT_TRUE(reports.waitCount(2, 5000)) << "the recording did not resume";
    const long long resumedMs = msSince(freed);
    EXPECT_EQ(reports.take()[1], std::make_pair(HB_REC_WRITE_RESUMED, 0));
    EXPECT_LT(resumedMs, 2000) << "loose: the writer tries twice a second";
    std::printf("recording resumed %lld ms after space came back\n", resumedMs);
    const size_t framesAtResume = s.frameCount(true);
    ASSERT_TRUE(s.waitFrames(true, framesAtResume + 25, 10000));
    apiStopRecording(s.h);
    apiStopVideo(s.h);
    waitForRecordingWriters(s.h);

    const auto files = recordings(dir);
    ASSERT_EQ(files.size(), 2u) << "one outage, one new segment";
    EXPECT_NE(files[1].filename().string().find("_[2]_("), std::string::npos) << files[1];
    for (const auto& f : files) {
        const Played p = play(f);
        EXPECT_TRUE(p.whole) << f << " is not whole";
        EXPECT_TRUE(p.startsWithKey) << f;
        EXPECT_GT(apiGetRecFileLength(s.h, f.string().c_str()), 0u) << f;
    }
}

}  // namespace

TEST(FullDisk, RecordingSurvivesADiskThatFillsAndGetsSpaceAgain) {
    if (const char* mounted = std::getenv(kDiskEnv)) {
        recordOntoAFillingDisk(mounted);
        return;
    }
    // Outside: mount a small tmpfs in a namespace of our own and run this
    // test again in there.
    const std::string dir = (fs::temp_directory_path() / ("hb-full-disk-" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string script = std::string("mount -t tmpfs -o size=") + kDiskSize + " tmpfs \"$0\" && exec \"$1\" "
                               "--gtest_filter=FullDisk.RecordingSurvivesADiskThatFillsAndGetsSpaceAgain";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv(kDiskEnv, dir.c_str(), 1);
        execlp("unshare", "unshare", "-Urm", "sh", "-c", script.c_str(), dir.c_str(), self, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status)) << "the run in the namespace ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run in the namespace failed (127: no unshare; 1: a mount or a test failed)";
}
