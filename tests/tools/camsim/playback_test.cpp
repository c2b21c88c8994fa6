// camsim's SD-card playback alone: a play request answered with a channel,
// the clip on that channel of the same session, its end, pause and stop,
// while channel 0 and its live video go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nimb_apis.h"
#include "platform_fixture.h"
#include "ravio.h"

using namespace quillon::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Builds the 24-byte request that play() sends. Its layout is three little-endian u32 words (0,
// command, 0), then an 8-byte time, then a closing zero u32. The time holds the year low byte
// first, then month, day, a zero byte, hour, minute and second. For example, year 2024 (0x07E8)
// becomes the bytes 0xE8, 0x07. The tests send 16 to ask for a clip, 0 before the pause and again
// before the resume, and 1 before the stop.
Bytes playRequest(uint32_t command, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    Bytes b;
    auto u8 = [&](unsigned v) { b.push_back(static_cast<uint8_t>(v)); };
    auto u32 = [&](uint32_t v) {
        // Low byte first, so u32(16) appends 0x10, 0, 0, 0.
        for (int i = 0; i < 4; ++i) u8(v >> (8 * i));
    };
    u32(0);
    u32(command);
    u32(0);
    // The comma operator runs these calls left to right, which fixes the byte order of the time.
    u8(y & 0xFF), u8(y >> 8), u8(mo), u8(d), u8(0), u8(h), u8(mi), u8(s);
    u32(0);
    return b;
}

// Each test gets its own master process, platform client and temporary directory holding the
// camera's state file. TearDown releases them and also stops a clip channel that a test left open.
class CamsimPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        // mkdtemp rewrites the XXXXXX in place, so dir_ must be taken from tmpl only after the
        // call succeeded.
        char tmpl[] = "/tmp/camsim-play-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_TRUE(master_.start());
        client_ = std::make_unique<PlatformClient>(master_.endpoint());
    }
    void TearDown() override {
        // clipAv_ is -1 unless a clip channel is open. Tests that stop it themselves set it back
        // to -1 so it is not stopped twice here.
        if (clipAv_ >= 0) ravClientStop(clipAv_);
        closeChannel(ch_);
        client_.reset();
        // The state file goes first because rmdir only removes an empty directory.
        std::remove((dir_ + "/state").c_str());
        rmdir(dir_.c_str());
    }
    void startCamera(const std::string& extraState = "") {
        // The file holds two events, 10:00:00 with status 0 and 11:00:00 with status 2. It also
        // sets channel 3 for answers and a one-second clip, which is what the 900 ms floor in the
        // first test rests on. extraState lines are appended after these. The temporary ofstream
        // is flushed and closed at the end of the statement, before camsim starts.
        std::ofstream(dir_ + "/state") << "event.1=2024-03-01 10:00:00,1,0\nevent.2=2024-03-01 11:00:00,1,2\n"
                                          "play_channel=3\nclip_seconds=1\n"
                                       << extraState;
        CamsimOptions o;
        o.uid = "PLAYCAM001";
        o.extra = {"--state", dir_ + "/state", "--video", "test", "--audio", "test", "--fps", "25"};
        ASSERT_TRUE(cam_.start(master_.endpoint(), o));
        // ch_.av carries requests, answers and live video; ch_.sid is the session that
        // startClipChannel opens the clip channel on.
        ch_ = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch_.av, 0) << ch_.error;
    }
    // The answer to a play request: {command, result}; {0, 0} for none in time.
    std::pair<uint32_t, uint32_t> play(const Bytes& req, int timeoutMs = 5000) {
        // Exactly 24 bytes are sent, the size playRequest builds.
        EXPECT_EQ(ravSendIOCtrl(ch_.av, 0x31A, reinterpret_cast<const char*>(req.data()), 24), 0);
        return answer(timeoutMs);
    }
    // Polls until the deadline and drops every message whose type is not 0x31B, so anything else
    // arriving on channel 0 meanwhile is lost. A failing receive ends the wait at once with {0,
    // 0}.
    std::pair<uint32_t, uint32_t> answer(int timeoutMs) {
        uint32_t type = 0;
        char buf[1024];
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            // Each call waits only for the time left, floored at 1 ms so a spent deadline never
            // turns into a zero timeout.
            int32_t n = ravRecvIOCtrl(ch_.av, &type, buf, sizeof buf, static_cast<uint32_t>(std::max<long long>(1, left)));
            if (n < 0) break;
            if (type != 0x31B) continue;
            EXPECT_EQ(n, 8);
            auto u = [&](int off) {
                // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or
                // more is not shifted into an int's sign bit.
                return static_cast<uint32_t>(static_cast<uint8_t>(buf[off]) | static_cast<uint8_t>(buf[off + 1]) << 8 |
                                             static_cast<uint8_t>(buf[off + 2]) << 16 |
                                             static_cast<uint32_t>(static_cast<uint8_t>(buf[off + 3])) << 24);
            };
            // In these tests, {16, 3} answers a play with channel 3, {16, 0xFFFFFFFF} refuses it,
            // and {7, 0} follows the clip's end.
            return {u(0), u(4)};
        }
        return {0, 0};
    }
    // Starts the answered channel on the same session and asks for video.
    void startClipChannel() {
        uint32_t servType = 0;
        int32_t resend = 0;
        // Right after the client stopped the channel the camera may still be
        // closing its side, and refuses a new start of it for that moment.
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (clipAv_ < 0) {
            // The 3 matches play_channel=3 in the state file. Only RAV_ER_FAILED is retried, every
            // 50 ms for up to 5 s; success or any other error leaves the loop for the assert
            // below.
            clipAv_ = ravClientStart2(ch_.sid, "admin", "secret-pw", 10, &servType, 3, &resend);
            if (clipAv_ != RAV_ER_FAILED || Clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GE(clipAv_, 0);
        ASSERT_EQ(ravSendIOCtrl(clipAv_, 0x1FF, "\0\0\0\0\0\0\0\0", 8), 0);
    }
    // Video frames that arrive on av within ms, counted up to enough (once
    // that many came, it returns at once).
    static int framesWithin(int32_t av, int ms, int enough = 1 << 30) {
        std::vector<char> buf(300000);
        int frames = 0;
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        // With the default enough of 1 << 30, only the deadline ends the count.
        while (Clock::now() < until && frames < enough) {
            int32_t actual = 0, expected = 0, il = 0;
            uint32_t no = 0;
            char info[16];
            int32_t rc = ravRecvFrameData2(av, buf.data(), static_cast<int32_t>(buf.size()), &actual, &expected, info,
                                           16, &il, &no);
            if (rc > 0) {
                ++frames;
            } else if (rc == RAV_ER_DATA_NOREADY) {
                // No frame yet: a short sleep instead of a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else if (rc != RAV_ER_LOSED_THIS_FRAME && rc != RAV_ER_INCOMPLETE_FRAME) {
                // Lost and incomplete frames are skipped uncounted; any other error, such as a
                // closed channel, ends the count early with what was counted so far.
                break;
            }
        }
        return frames;
    }
    // Audio frames waiting on av now.
    static int audioFrames(int32_t av) {
        char buf[2048], info[16];
        uint32_t no = 0;
        int frames = 0;
        while (ravRecvAudioData(av, buf, sizeof buf, info, 16, &no) > 0) ++frames;
        return frames;
    }
    // Waits until no frame came for 300 ms (what was in flight is taken).
    static void drain(int32_t av) {
        // Each pass waits up to 300 ms. The loop ends at the first quiet window, capped at 50
        // passes, about 15 s if frames never stop.
        for (int i = 0; i < 50 && framesWithin(av, 300) > 0; ++i) {
        }
    }

    std::string dir_;
    MasterProcess master_;
    CamsimProcess cam_;
    std::unique_ptr<PlatformClient> client_;
    OpenChannel ch_;
    int32_t clipAv_ = -1;
};

TEST_F(CamsimPlayback, AStoredEventPlaysOnTheAnsweredChannelAndEnds) {
    startCamera();
    using Answer = std::pair<uint32_t, uint32_t>;
    // 10:00:01 is one second past the stored event, and the 11:00:00 event has status 2; both are
    // refused.
    EXPECT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 1)), (Answer{16, 0xFFFFFFFF})) << "no event at that second";
    EXPECT_EQ(play(playRequest(16, 2024, 3, 1, 11, 0, 0)), (Answer{16, 0xFFFFFFFF})) << "nothing recorded for it";

    // Live video on channel 0 runs throughout.
    ASSERT_EQ(ravSendIOCtrl(ch_.av, 0x1FF, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 0)), (Answer{16, 3}));
    // Timed from the accepted answer, so the end can be checked against the one-second clip.
    const auto began = Clock::now();
    startClipChannel();
    ASSERT_EQ(ravSendIOCtrl(clipAv_, 0x300, "\0\0\0\0\0\0\0\0", 8), 0);
    // At 25 fps four frames take about 160 ms; framesWithin returns as soon as the fourth arrives.
    EXPECT_GT(framesWithin(clipAv_, scaledMs(500), 4), 3);
    EXPECT_EQ(answer(5000), (Answer{7, 0}));
    // The end must not come well before the clip's one second; 900 ms leaves slack for timing.
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(900));
    EXPECT_GT(audioFrames(clipAv_), 10) << "the clip's sound";
    // Frames already in flight at the end are taken first, so the next count sees only frames sent
    // after it.
    drain(clipAv_);
    EXPECT_EQ(framesWithin(clipAv_, 400), 0) << "the clip goes on after its end";
    // Empties the audio queue, so the check after 200 ms counts only sound sent after the end.
    audioFrames(clipAv_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(audioFrames(clipAv_), 0) << "the clip's sound goes on after its end";
    // Live frames that queued on channel 0 during the clip are taken away, so the next count
    // measures video arriving now.
    framesWithin(ch_.av, 200);  // what waited in the buffer
    EXPECT_GT(framesWithin(ch_.av, scaledMs(400), 4), 3) << "live video stopped";

    // Exactly one clip line in camsim's log, for channel 3 at the event's time.
    auto lines = cam_.logLines("clip 3 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "clip 3 2024-03-01 10:00:00");
    EXPECT_EQ(cam_.logLines("play 3 2024-03-01 10:00:00").size(), 1u);

    // The client's stop frees the channel; the same session plays again.
    ASSERT_EQ(ravClientStop(clipAv_), 0);
    // Already stopped, so TearDown must not stop it again.
    clipAv_ = -1;
    EXPECT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 0)), (Answer{16, 3}));
    // The camera may still be closing channel 3 here, which startClipChannel's retry covers.
    startClipChannel();
    EXPECT_GT(framesWithin(clipAv_, scaledMs(500), 4), 3);
    EXPECT_EQ(answer(5000), (Answer{7, 0}));
}

TEST_F(CamsimPlayback, PauseHoldsTheClipAndStopEndsItWithoutAnEnd) {
    startCamera();
    using Answer = std::pair<uint32_t, uint32_t>;
    // Within this test, plays are answered with channel 3 in each of the cases that follow.
    ASSERT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 0)), (Answer{16, 3}));
    startClipChannel();
    EXPECT_GT(framesWithin(clipAv_, scaledMs(300), 3), 2);

    // Paused longer than the clip: no frames and no end.
    ravSendIOCtrl(ch_.av, 0x31A, reinterpret_cast<const char*>(playRequest(0, 2024, 3, 1, 10, 0, 0).data()), 24);
    drain(clipAv_);
    EXPECT_EQ(answer(1500), (Answer{0, 0}));
    EXPECT_EQ(framesWithin(clipAv_, 200), 0);
    // Resumed: frames again, then the end.
    ravSendIOCtrl(ch_.av, 0x31A, reinterpret_cast<const char*>(playRequest(0, 2024, 3, 1, 10, 0, 0).data()), 24);
    EXPECT_GT(framesWithin(clipAv_, scaledMs(500), 4), 3);
    EXPECT_EQ(answer(5000), (Answer{7, 0}));

    // Stopped: frames end, and no end message follows.
    ASSERT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 0)), (Answer{16, 3}));
    ASSERT_EQ(ravSendIOCtrl(clipAv_, 0x1FF, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_GT(framesWithin(clipAv_, scaledMs(300), 3), 2);
    // Command 1. The drain and the 1.5 s wait that follow show frames stop without a {7, 0} end.
    ravSendIOCtrl(ch_.av, 0x31A, reinterpret_cast<const char*>(playRequest(1, 2024, 3, 1, 10, 0, 0).data()), 24);
    drain(clipAv_);
    EXPECT_EQ(answer(1500), (Answer{0, 0}));
}

TEST_F(CamsimPlayback, AStallingClipStopsWithoutItsEnd) {
    // clip_stall=1 is appended to the state: frames come, then neither an end within 2 s nor
    // further frames.
    startCamera("clip_stall=1\n");
    using Answer = std::pair<uint32_t, uint32_t>;
    ASSERT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 0)), (Answer{16, 3}));
    startClipChannel();
    EXPECT_GT(framesWithin(clipAv_, scaledMs(500), 4), 3);
    EXPECT_EQ(answer(2000), (Answer{0, 0}));
    drain(clipAv_);
    EXPECT_EQ(framesWithin(clipAv_, 300), 0);
}

TEST_F(CamsimPlayback, ADroppedClipChannelLeavesChannelZero) {
    startCamera("clip_drop=1\n");
    using Answer = std::pair<uint32_t, uint32_t>;
    ASSERT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 0)), (Answer{16, 3}));
    startClipChannel();
    // Frames, then the channel closed by the camera.
    std::vector<char> buf(300000);
    // Unlike framesWithin, this loop keeps the last return code, so the reason reading stopped can
    // be checked.
    int32_t rc = 0;
    int frames = 0;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        int32_t actual = 0, expected = 0, il = 0;
        uint32_t no = 0;
        char info[16];
        rc = ravRecvFrameData2(clipAv_, buf.data(), static_cast<int32_t>(buf.size()), &actual, &expected, info, 16,
                               &il, &no);
        if (rc > 0) ++frames;
        if (rc == RAV_ER_DATA_NOREADY) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Any error other than no data, a lost frame or an incomplete frame ends the loop, and rc
        // holds it.
        if (rc < 0 && rc != RAV_ER_DATA_NOREADY && rc != RAV_ER_LOSED_THIS_FRAME && rc != RAV_ER_INCOMPLETE_FRAME)
            break;
    }
    EXPECT_GT(frames, 3);
    EXPECT_EQ(rc, RAV_ER_SESSION_CLOSE_BY_REMOTE);
    // The drop sends no 0x31B end on channel 0.
    EXPECT_EQ(answer(300), (Answer{0, 0})) << "no end message";
    // Channel 0 still answers a new play after the camera closed channel 3.
    EXPECT_EQ(play(playRequest(16, 2024, 3, 1, 10, 0, 0)), (Answer{16, 3})) << "channel 0 goes on";
}

}  // namespace
