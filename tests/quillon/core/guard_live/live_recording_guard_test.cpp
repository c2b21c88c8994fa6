// A recording Halbrisk is writing is never deleted by the disk guard, even
// though nobody registered it: the guard sees the process's own open files.
#include "core/output_folders.h"
#include "guard_fixture.h"
#include "live_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Sets a file's modification time to seconds before now.
bool Age(const fs::path& p, long seconds) {
    const time_t t = std::time(nullptr) - seconds;
    timespec times[2] = {{t, 0}, {t, 0}};
    return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

// The one file in folder whose name starts with prefix ("" when none).
fs::path FileStartingWith(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
    }
    return {};
}

}  // namespace

class LiveRecordingGuard : public GuardHome {};

TEST_F(LiveRecordingGuard, TheSegmentBeingWrittenSurvivesEveryDeletionOfTheOldest) {
    SetDiskStatsSource([](const QString&) { return DiskStats{true, 0, 1000, 500}; });
    const fs::path folder = RecordingFolder(outputRoot_).toStdString();
    ASSERT_EQ(CheckAndCreateDir(QString::fromStdString(folder.string())), 1);

    auto cam = hbtest::LiveWorld::get().startCamera({});
    ASSERT_NE(cam, nullptr) << "the camera simulator did not start";
    hbtest::LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    apiStartVideo(s.h);
    ASSERT_TRUE(s.waitFrames(true, 5, 10000));
    apiStartRecording(s.h, (folder / "live").c_str());

    fs::path live;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         live.empty() && std::chrono::steady_clock::now() < until;) {
        live = FileStartingWith(folder, "live_");
        if (live.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(live.empty()) << "the recording made no file";

    // Older finished recordings beside it.
    for (int i = 0; i < 3; ++i) {
        const fs::path done = folder / ("done" + std::to_string(i) + ".bin");
        std::ofstream(done) << "frames";
        ASSERT_TRUE(Age(done, 500 + i));
    }
    // Each round makes the live segment the oldest file of all, then lets the
    // guard delete the oldest: it must pick a finished one, or nothing.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(Age(live, 10000));
        const bool deleted = DeleteOldestVideoRecord(*settings_);
        EXPECT_EQ(deleted, round < 3) << "round " << round;
        ASSERT_TRUE(fs::exists(live)) << "round " << round << ": the live recording was deleted";
    }
    const auto sizeWhileGuarded = fs::file_size(live);
    ASSERT_TRUE(s.waitFrames(true, s.frameCount(true) + 10, 10000));
    apiStopRecording(s.h);
    hbtest::waitForRecordingWriters(s.h);
    apiStopVideo(s.h);
    EXPECT_GT(fs::file_size(live), sizeWhileGuarded) << "the recording went on into the same file";

    // Closed, it is an ordinary old file again.
    ASSERT_TRUE(Age(live, 10000));
    EXPECT_TRUE(DeleteOldestVideoRecord(*settings_));
    EXPECT_FALSE(fs::exists(live));
}
