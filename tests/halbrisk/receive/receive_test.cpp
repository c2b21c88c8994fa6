// Live receive over the real platform libraries and the camera simulator:
// frames reach the callback intact, the statistics, the quality reports,
// the start and stop rules and the terminal receive codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "build_scale.h"
#include "halbrisk/frame_info.h"
#include "live_session.h"
#include "session/core.h"

using namespace hbtest;
using halbrisk::CNIMBCore;
using halbrisk::Worker;

namespace {

size_t countType(const quillon::test::CamsimProcess& cam, uint32_t type) {
    size_t n = 0;
    for (auto& c : cam.commands()) n += c.type == type;
    return n;
}

// Waits until the camera has received at least n messages of a type.
bool waitForType(const quillon::test::CamsimProcess& cam, uint32_t type, size_t n, int timeoutMs = 5000) {
    auto began = std::chrono::steady_clock::now();
    while (countType(cam, type) < n) {
        if (msSince(began) >= timeoutMs) return false;
        sleepMs(10);
    }
    return true;
}

uint32_t u32(const std::vector<uint8_t>& p, size_t off) {
    return p[off] | (p[off + 1] << 8) | (p[off + 2] << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}

CNIMBCore& core(HB_HANDLE h) { return *CNIMBCore::fromHandle(h); }

}  // namespace

TEST(LiveReceive, FramesArriveIntactWithStatisticsAndNotices) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--online", "3", "--audio", "test"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_EQ(apiStartAudio(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 50, 10000));
    ASSERT_TRUE(s.waitFrames(false, 20, 10000));
    ASSERT_TRUE(s.waitStatus(0, 4, 5000, 3));
    apiStopVideo(s.h);
    apiStopAudio(s.h);

    auto video = s.frames(true);
    // The camera begins the run with a key frame; every frame comes in order
    // and exactly as sent (nothing is lost on loopback without --drop).
    EXPECT_EQ(video.front().info[2], 1);
    for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_TRUE(isLiveFrame(video[i], true, 3)) << "video frame " << i;
        EXPECT_EQ(liveNumber(video[i].payload), i + 1);
    }
    auto audio = s.frames(false);
    for (size_t i = 0; i < audio.size(); ++i) ASSERT_TRUE(isLiveFrame(audio[i], false, 3)) << "audio " << i;
    // Audio keeps five frames in reserve but never skips one.
    for (size_t i = 1; i < audio.size(); ++i)
        EXPECT_EQ(liveNumber(audio[i].payload), liveNumber(audio[i - 1].payload) + 1);

    uint8_t online = 0;
    apiGetObjInfo(s.h, HB_INFO_ONLINE_NUMBER, &online);
    EXPECT_EQ(online, 3);
    float fps = 0, byteRate = 0;
    int32_t total = 0, lost = -1;
    apiGetObjInfo(s.h, HB_INFO_FRAME_RATE, &fps);
    apiGetObjInfo(s.h, HB_INFO_BYTE_RATE, &byteRate);
    apiGetObjInfo(s.h, HB_INFO_TOTAL_FRAMES, &total);
    apiGetObjInfo(s.h, HB_INFO_LOST_FRAMES, &lost);
    EXPECT_GT(fps, 10.0f);
    EXPECT_LT(fps, 40.0f);
    EXPECT_GT(byteRate, 25.0f);  // ~25 frames of ~4 kB a second, and audio
    EXPECT_GT(total, 10);
    EXPECT_EQ(lost, 0);
    // Statistics come about once a second, not per frame.
    EXPECT_LT(s.statusCount(0, 4), video.size() / 5);

    EXPECT_TRUE(waitForType(*cam, IOTYPE_CAM_FIRST_IFRAME, 1));
    EXPECT_TRUE(waitForType(*cam, IOTYPE_CAM_AUDIOSTOP, 1));
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_FIRST_IFRAME), 1u);
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_START), 1u);
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_AUDIOSTART), 1u);
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_STOP), 1u);
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_AUDIOSTOP), 1u);
    // No 0x390 from this camera: no quality reports.
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_QUALITY_REPORT), 0u);
}

TEST(LiveReceive, RealEncodedStreamsArriveAsTheCameraSendsThem) {
    auto cam = LiveWorld::get().startCamera({"--video", "h264", "--size", "320x240", "--fps", "25",
                                             "--audio", "g711u"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_TRUE(s.streamBoth(30, 10));
    auto video = s.frames(true);
    // The run begins with a key frame: an Annex-B access unit with its
    // parameter sets in front.
    ASSERT_EQ(video.front().info[2], 1);
    const auto& key = video.front().payload;
    ASSERT_GT(key.size(), 8u);
    EXPECT_TRUE(key[0] == 0 && key[1] == 0 && (key[2] == 1 || (key[2] == 0 && key[3] == 1)));
    bool sps = false;
    for (size_t i = 0; i + 3 < key.size(); ++i)
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1 && (key[i + 3] & 0x1F) == 7) sps = true;
    EXPECT_TRUE(sps);
    for (auto& f : video) EXPECT_EQ(f.codec(), MEDIA_CODEC_VIDEO_H264);
    for (auto& f : s.frames(false)) {
        EXPECT_EQ(f.codec(), MEDIA_CODEC_AUDIO_G711U);
        EXPECT_EQ(f.info[2], AV_FRAME_AUDIO_16BIT);
        EXPECT_EQ(f.payload.size(), 160u);
    }
    EXPECT_EQ(core(s.h).info().cameraAudioCodec.load(), MEDIA_CODEC_AUDIO_G711U);
}

TEST(LiveReceive, StartTwiceKeepsOneRunAndANewRunAfterAStop) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 5, 5000));
    ASSERT_EQ(apiStartVideo(s.h), 0);  // drops the buffer, resends the start
    ASSERT_TRUE(s.waitFrames(true, 20, 5000));
    EXPECT_TRUE(waitForType(*cam, IOTYPE_CAM_START, 2));
    EXPECT_TRUE(waitForType(*cam, IOTYPE_CAM_FIRST_IFRAME, 1));
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_START), 2u);
    // The running thread carried on: its first-key-frame notice is not sent again.
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_FIRST_IFRAME), 1u);
    EXPECT_EQ(core(s.h).leftBehindCount(), 0u);

    apiStopVideo(s.h);
    EXPECT_FALSE(core(s.h).workerRunning(Worker::RecvVideo));
    size_t before = s.frameCount(true);
    sleepMs(300);
    EXPECT_EQ(s.frameCount(true), before);  // nothing after the stop
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, before + 5, 5000));
    EXPECT_TRUE(waitForType(*cam, IOTYPE_CAM_FIRST_IFRAME, 2));  // a new run, a new notice
    EXPECT_EQ(s.frames(true)[before].info[2], 1);              // and it begins with a key frame
    apiStopVideo(s.h);
}

TEST(LiveReceive, WithoutFrameCallbackFramesAreCountedNotRecorded) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    LiveSession s(false);
    ASSERT_TRUE(s.connect(*cam));
    std::string dir = LiveWorld::get().freshDir("nocb");
    apiStartEventRecording(s.h, (dir + "/ev.bin").c_str());
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitStatus(0, 4, 5000, 3));
    apiStopVideo(s.h);
    apiStopEventRecording(s.h);
    int32_t total = 0;
    apiGetObjInfo(s.h, HB_INFO_TOTAL_FRAMES, &total);
    EXPECT_GT(total, 10);
    EXPECT_EQ(std::filesystem::file_size(dir + "/ev.bin"), 92u);  // the header alone
}

TEST(LiveReceive, AudioKeepsFiveFramesInReserve) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--audio", "none"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_EQ(apiStartAudio(s.h), 0);
    sleepMs(300);
    std::vector<char> burst;
    quillon::test::putU32(burst, 5);
    quillon::test::putU32(burst, 160);
    quillon::test::putU32(burst, 1);
    ASSERT_EQ(apiSendIOCtrl(s.h, 0xFF07, reinterpret_cast<const uint8_t*>(burst.data()), 12), 0);
    sleepMs(600);
    EXPECT_EQ(s.frameCount(false), 0u);  // exactly five buffered: none taken
    std::vector<char> one;
    quillon::test::putU32(one, 1);
    quillon::test::putU32(one, 160);
    quillon::test::putU32(one, 1);
    ASSERT_EQ(apiSendIOCtrl(s.h, 0xFF07, reinterpret_cast<const uint8_t*>(one.data()), 12), 0);
    ASSERT_TRUE(s.waitFrames(false, 1, 3000));
    sleepMs(400);
    EXPECT_EQ(s.frameCount(false), 1u);  // the sixth lets the oldest through
    apiStopAudio(s.h);
}

// A start that lands while a disconnect runs fails, tells the camera
// nothing and starts no thread. The disconnect is held up by a frame
// callback that waits until the starts were tried.
TEST(LiveReceive, StartsDuringADisconnectFailAndSendNothing) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    std::promise<void> triedStarts;
    std::shared_future<void> tried = triedStarts.get_future().share();
    std::atomic<bool> holding{false};
    s.onFrame = [&](const SeenFrame& f) {
        if (f.video() && !holding.exchange(true)) tried.wait();
    };
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 1, 5000));
    std::thread disconnecting([&] { apiDisconnect(s.h, 1); });
    auto began = std::chrono::steady_clock::now();
    while (!core(s.h).disconnectRunning() && msSince(began) < 5000) sleepMs(5);
    ASSERT_TRUE(core(s.h).disconnectRunning());

    const int32_t audio = apiStartAudio(s.h);
    const int32_t video = apiStartVideo(s.h);
    triedStarts.set_value();
    disconnecting.join();

    EXPECT_EQ(audio, -1);
    EXPECT_EQ(video, -1);
    EXPECT_FALSE(core(s.h).workerRunning(Worker::RecvAudio));
    EXPECT_FALSE(core(s.h).workerRunning(Worker::RecvVideo));
    EXPECT_TRUE(s.waitStatus(0, 3, 1000));
    sleepMs(300);  // time for a message that should not have been sent
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_AUDIOSTART), 0u);
    EXPECT_EQ(countType(*cam, IOTYPE_CAM_START), 1u);
}

// The camera closes the session while both media flow: the video thread
// ends with exactly one terminal report of its own and reports nothing
// after it; the audio thread ends as well, without a report (its channel's
// buffer count turns negative). The command thread's reports of the same
// codes are told apart by the thread that made them.
TEST(LiveReceive, CameraClosingEndsTheThreadWithOneStatus) {
    // The close counts from the start of the video run: the audio runs
    // before it, and a slow build gets the second for its first frames
    // stretched as the build is.
    const std::string closeAfter = std::to_string(quillon::test::scaledMs(1000) / 1000);
    auto cam = LiveWorld::get().startCamera(
        {"--video", "test", "--fps", "25", "--close-after", closeAfter, "--audio", "test"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_EQ(apiStartAudio(s.h), 0);
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 5, 5000));
    ASSERT_TRUE(s.waitFrames(false, 1, 5000));
    const std::thread::id videoThread = s.frames(true).front().thread;
    const std::thread::id audioThread = s.frames(false).front().thread;
    ASSERT_NE(videoThread, audioThread);
    auto began = std::chrono::steady_clock::now();
    while ((core(s.h).workerRunning(Worker::RecvVideo) || core(s.h).workerRunning(Worker::RecvAudio)) &&
           msSince(began) < 10000)
        sleepMs(20);
    EXPECT_FALSE(core(s.h).workerRunning(Worker::RecvVideo));
    EXPECT_FALSE(core(s.h).workerRunning(Worker::RecvAudio));

    auto isTerminal = [](const std::pair<int, int>& st) {
        return st.first == 1 && (st.second == -20015 || st.second == -20016 || st.second == -20010);
    };
    auto fromVideo = s.statusesFrom(videoThread);
    ASSERT_FALSE(fromVideo.empty());
    EXPECT_TRUE(isTerminal(fromVideo.back())) << fromVideo.back().first << "," << fromVideo.back().second;
    EXPECT_EQ(std::count_if(fromVideo.begin(), fromVideo.end(), isTerminal), 1);
    for (auto& st : s.statusesFrom(audioThread)) ADD_FAILURE() << "audio thread reported " << st.first << "," << st.second;
    apiStopVideo(s.h);  // nothing left to stop
    apiStopAudio(s.h);
}

TEST(LiveReceive, StopsWithinTheirBoundAlsoFromInsideTheCallback) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "25", "--audio", "test"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_EQ(apiStartVideo(s.h), 0);
    ASSERT_EQ(apiStartAudio(s.h), 0);
    ASSERT_TRUE(s.waitFrames(true, 5, 5000));
    ASSERT_TRUE(s.waitFrames(false, 5, 5000));
    auto t = std::chrono::steady_clock::now();
    apiStopVideo(s.h);
    apiStopAudio(s.h);
    EXPECT_LT(msSince(t), 1500);

    // A stop from the session's own callback returns without waiting for itself.
    std::atomic<long long> stopTook{-1};
    std::atomic<int> after{0};
    std::atomic<bool> stopped{false};
    HB_HANDLE h = s.h;
    s.onFrame = [&](const SeenFrame& f) {
        if (!f.video()) return;
        if (stopped.exchange(true)) {
            ++after;
            return;
        }
        auto t0 = std::chrono::steady_clock::now();
        apiStopVideo(h);
        stopTook = msSince(t0);
    };
    ASSERT_EQ(apiStartVideo(s.h), 0);
    auto began = std::chrono::steady_clock::now();
    while (stopTook.load() < 0 && msSince(began) < 5000) sleepMs(10);
    ASSERT_GE(stopTook.load(), 0);
    EXPECT_LT(stopTook.load(), 500);
    sleepMs(300);
    EXPECT_EQ(after.load(), 0);
    EXPECT_FALSE(core(s.h).workerRunning(Worker::RecvVideo));
    EXPECT_EQ(core(s.h).leftBehindCount(), 0u);
}

TEST(LiveReceive, QualityReportsCountWhatWasLost) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--audio", "none", "--fps", "25", "--frame-size", "6000", "--drop", "3",
                                             "--quality-period", "1"});
    ASSERT_TRUE(cam);
    LiveSession s;
    ASSERT_TRUE(s.connect(*cam));
    ASSERT_EQ(apiStartVideo(s.h), 0);
    sleepMs(4000);
    apiStopVideo(s.h);
    sleepMs(200);
    size_t delivered = s.frameCount(true);
    uint64_t passedInReports = 0, lostInReports = 0;
    size_t reports = 0;
    uint32_t lastTick = 0;
    for (auto& c : cam->commands()) {
        if (c.type != IOTYPE_CAM_QUALITY_REPORT) continue;
        ASSERT_EQ(c.payload.size(), 32u);
        uint32_t frames = u32(c.payload, 4), lost = u32(c.payload, 8);
        ASSERT_GE(frames, lost);
        passedInReports += frames - lost;
        lostInReports += lost;
        EXPECT_EQ(u32(c.payload, 0), 0u);
        EXPECT_EQ(u32(c.payload, 24), 0u);
        if (reports) {
            EXPECT_GE(u32(c.payload, 20) - lastTick, 900u);
        }
        lastTick = u32(c.payload, 20);
        ++reports;
    }
    EXPECT_GE(reports, 2u);
    EXPECT_LE(reports, 6u);
    EXPECT_GT(lostInReports, 0u);
    // What the reports call let through is what reached the callback, up to
    // the part of the run after the last report.
    EXPECT_LE(passedInReports, delivered);
    EXPECT_GE(passedInReports + 40, delivered);
    int32_t lose = 0;
    apiGetObjInfo(s.h, HB_INFO_LOST_FRAMES, &lose);
    EXPECT_GT(lose, 0);
}

TEST(LiveReceive, StartStopStormsOnManySessionsWhileFramesFlow) {
    auto cam = LiveWorld::get().startCamera({"--video", "test", "--fps", "30", "--audio", "test"});
    ASSERT_TRUE(cam);
    constexpr int kSessions = 4;
    std::vector<std::unique_ptr<LiveSession>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<LiveSession>());
        ASSERT_TRUE(sessions.back()->connect(*cam));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] {
            HB_HANDLE h = sessions[i]->h;
            for (int round = 0; round < 12; ++round) {
                apiStartVideo(h);
                apiStartAudio(h);
                if (round % 3 == 0) apiStartVideo(h);
                sleepMs(20 + (round * 7 + i * 13) % 60);
                apiStopAudio(h);
                apiStopVideo(h);
            }
            apiStartVideo(h);
        });
    }
    for (auto& t : threads) t.join();
    for (auto& s : sessions) {
        EXPECT_TRUE(s->waitFrames(true, s->frameCount(true) + 3, quillon::test::scaledMs(5000)));
        EXPECT_EQ(core(s->h).leftBehindCount(), 0u);
        // Every delivered frame is intact, whichever run it came from.
        for (auto& f : s->frames(true)) ASSERT_TRUE(isLiveFrame(f, true, 1));
        apiDisconnect(s->h, 1);
        EXPECT_FALSE(core(s->h).workerRunning(Worker::RecvVideo));
    }
}
