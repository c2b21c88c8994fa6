/*
 * Tests the camsim media options, the 16-byte frame information record and the pacer. Parsing
 * fills MediaOptions and passes unrelated arguments through, and bad values are refused without
 * changing the options. The record's fields go out lowest byte first. The pacer spaces frames by
 * its period and gives up when told to stop.
 */
#include "camsim_media/frame_info.h"
#include "camsim_media/media_options.h"
#include "camsim_media/pacer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace camsim_media;

TEST(MediaOptions, DefaultsAreThoseOfACamera) {
    MediaOptions o;
    EXPECT_EQ(o.video, VideoCodec::H264);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.fps, 15);
    EXPECT_EQ(o.keyInterval(), 30);
    EXPECT_EQ(o.audio, AudioCodec::G711U);
}

// Media options are consumed with their values, while --uid ABC and the value-less --relay-only
// come back in rest in their original order.
TEST(MediaOptions, ParsesMediaOptionsAndLeavesTheRest) {
    const char* argv[] = {"camsim", "--uid", "ABC", "--video", "mpeg4", "--size", "1280x720", "--fps", "25",
                          "--gop", "50", "--audio", "g726", "--online", "7", "--drop", "12.5",
                          "--stall-after", "1.5", "--close-after", "3", "--relay-only", "--label", "CAM-1"};
    MediaOptions o;
    std::vector<std::string> rest;
    std::string error;
    ASSERT_TRUE(parseMediaOptions(static_cast<int>(std::size(argv)), argv, o, &rest, &error)) << error;
    EXPECT_EQ(o.video, VideoCodec::MPEG4);
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 720);
    EXPECT_EQ(o.fps, 25);
    EXPECT_EQ(o.keyInterval(), 50);
    EXPECT_EQ(o.audio, AudioCodec::G726);
    EXPECT_EQ(o.online, 7);
    EXPECT_DOUBLE_EQ(o.dropPercent, 12.5);
    // Durations given in seconds, decimals allowed, come back in milliseconds: 1.5 becomes 1500
    // and 3 becomes 3000.
    EXPECT_EQ(o.stallAfterMs, 1500u);
    EXPECT_EQ(o.closeAfterMs, 3000u);
    EXPECT_EQ(o.label, "CAM-1");
    EXPECT_EQ(rest, (std::vector<std::string>{"--uid", "ABC", "--relay-only"}));
}

TEST(MediaOptions, RefusesBadValuesAndKeepsTheOptions) {
    const struct {
        const char* name;
        const char* value;
    } bad[] = {{"--video", "h265"},       {"--video", ""},          {"--size", "640"},       {"--size", "641x480"},
               {"--size", "16x16"},       {"--size", "3840x2160"},  {"--size", "640x480x"},  {"--fps", "0"},
               {"--fps", "61"},           {"--fps", "15fps"},       {"--gop", "0"},          {"--gop", "-3"},
               {"--audio", "mp3"},        {"--online", "256"},      {"--drop", "101"},       {"--drop", "-1"},
               {"--drop", "1e2"},         {"--stall-after", "x"},   {"--close-after", "1..2"}, {"--colour", "red"}};
    // Each bad pair gets a fresh MediaOptions, which must still hold the defaults after the
    // refusal; an unknown name such as --colour is refused the same way.
    for (const auto& b : bad) {
        MediaOptions o;
        std::string error;
        EXPECT_FALSE(applyMediaOption(b.name, b.value, o, &error)) << b.name << " " << b.value;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(o.width, 640);
        EXPECT_EQ(o.fps, 15);
        EXPECT_EQ(o.video, VideoCodec::H264);
    }
    // A media option as the last argument has no value; the error says so, and rest may be null.
    const char* missing[] = {"camsim", "--fps"};
    MediaOptions o;
    std::string error;
    EXPECT_FALSE(parseMediaOptions(2, missing, o, nullptr, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(FrameInfo, IsLittleEndianFieldByField) {
    FrameInfo f;
    f.codecId = MEDIA_CODEC_AUDIO_G726;
    f.flags = 0x02;
    f.onlineCount = 9;
    f.timestampMs = 0x11223344;
    const auto b = f.bytes();
    // The timestamp 0x11223344 appears as 44 33 22 11 in the last four bytes, and parse must give
    // back the same values.
    const std::array<uint8_t, 16> expected{0x8F, 0x00, 0x02, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(b, expected);
    const FrameInfo back = FrameInfo::parse(b.data());
    EXPECT_EQ(back.codecId, f.codecId);
    EXPECT_EQ(back.timestampMs, f.timestampMs);
}

TEST(Pacer, ReleasesFramesAtTheirPeriodAndStopsEarly) {
    Pacer pacer(std::chrono::milliseconds(20));
    const auto start = Pacer::Clock::now();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pacer.wait());
    const auto took = Pacer::Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(100));  // the first is at once, five periods after it
    EXPECT_LT(took, std::chrono::seconds(5));

    // With a 30-second period the first wait returns at once. The second would block, but the
    // stopper clears running after 50 ms and the wait returns false long before the period ends.
    Pacer slow(std::chrono::seconds(30));
    std::atomic<bool> running{true};
    ASSERT_TRUE(slow.wait(&running));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = false;
    });
    const auto t0 = Pacer::Clock::now();
    EXPECT_FALSE(slow.wait(&running));
    EXPECT_LT(Pacer::Clock::now() - t0, std::chrono::seconds(10));
    stopper.join();
}
