/*
 * Drives VideoReceiveGate directly with flags, frame numbers and ticks, with no network. Each
 * onFrame call says whether the frame is delivered and whether it is the run's first key frame
 * (flags 1 marks a key frame, 0 a dependent one). refreshStatistics fills ReceiveStatistics at
 * most once per 1000 ms window, and takeQualityReport gives a period's counters only when its
 * period is nonzero.
 */
#include "session/receive_gate.h"

#include <gtest/gtest.h>

#include <vector>

using halbrisk::QualityReport;
using halbrisk::ReceiveStatistics;
using halbrisk::VideoReceiveGate;

namespace {
struct Frame {
    uint8_t flags;
    uint32_t number;
    bool passes;
};
}  // namespace

TEST(VideoReceiveGate, LetsThroughKeyFramesAndTheirDirectSuccessors) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    } cases[] = {
        {"first dependent frame numbered 5 is lost", {{0, 5, false}, {0, 6, false}, {1, 7, true}, {0, 8, true}}},
        {"first dependent frame numbered 1 passes", {{0, 1, true}, {0, 2, true}}},
        {"a gap stops dependent frames until the next key frame",
         {{1, 9, true}, {0, 10, true}, {0, 11, true}, {0, 13, false}, {0, 14, false}, {1, 15, true}, {0, 16, true}}},
    };
    for (const auto& c : cases) {
        VideoReceiveGate gate;
        int lost = 0;
        // Refused frames still count: totalFrame covers every frame and lose counts the refused
        // ones, so the gap case ends with lose 2 out of 7.
        for (const auto& f : c.frames) {
            EXPECT_EQ(gate.onFrame(100, f.flags, f.number).deliver, f.passes) << c.name << " frame " << f.number;
            lost += !f.passes;
        }
        ReceiveStatistics s;
        // 5000 is past the first window's end, so this refresh always happens.
        ASSERT_TRUE(gate.refreshStatistics(5000, 0, s));
        EXPECT_EQ(s.lose, lost) << c.name;
        EXPECT_EQ(s.totalFrame, int(c.frames.size())) << c.name;
    }
}

TEST(VideoReceiveGate, FirstKeyFrameNoticeOncePerRun) {
    VideoReceiveGate gate;
    EXPECT_FALSE(gate.onFrame(10, 0, 1).firstKeyFrame);
    EXPECT_TRUE(gate.onFrame(10, 1, 2).firstKeyFrame);
    EXPECT_FALSE(gate.onFrame(10, 1, 3).firstKeyFrame);
}

TEST(VideoReceiveGate, StatisticsWindowOfOneSecond) {
    VideoReceiveGate gate;
    ReceiveStatistics s;
    EXPECT_TRUE(gate.refreshStatistics(100000, 0, s)) << "the window starts at tick 0, so the first pass refreshes";
    // Fifteen 1000-byte frames plus one lost frame: at 101000 the window is exactly 1000 ms,
    // giving 15 frames per second and (15000 + 5000) / 1000 = 20.
    for (uint32_t i = 1; i <= 15; ++i) gate.onFrame(1000, i == 1 ? 1 : 0, i);
    gate.onLostFrame();
    EXPECT_FALSE(gate.refreshStatistics(100999, 0, s));
    ASSERT_TRUE(gate.refreshStatistics(101000, 5000, s));
    EXPECT_FLOAT_EQ(s.frameRate, 15.0f);
    EXPECT_FLOAT_EQ(s.byteRate, 20.0f) << "(5000 audio + 15000 video bytes) / 1000 ms";
    EXPECT_EQ(s.totalFrame, 16);
    EXPECT_EQ(s.lose, 1);
    ASSERT_TRUE(gate.refreshStatistics(102000, 0, s));
    EXPECT_FLOAT_EQ(s.frameRate, 0.0f) << "window counters start again";
    EXPECT_EQ(s.totalFrame, 16) << "run totals do not";
}

TEST(VideoReceiveGate, QualityReportsOnlyWhenAskedAndPerPeriod) {
    VideoReceiveGate gate;
    QualityReport r;
    EXPECT_FALSE(gate.takeQualityReport(50000, 0, r)) << "no 0x390, no reports";
    gate.onFrame(10, 1, 1);
    gate.onFrame(10, 0, 3);
    gate.onLostFrame();
    gate.addSizes(300, 200);
    gate.addSizes(100, 100);
    // fields[1] counts 3 frames (two onFrame calls plus the lost one), fields[2] counts 2 lost
    // (frame 3, refused after the gap from 1, plus onLostFrame), and fields[3] and fields[4] sum
    // each addSizes argument (300+100, 200+100).
    ASSERT_TRUE(gate.takeQualityReport(50000, 2000, r));
    EXPECT_EQ(r.fields[0], 0u);
    EXPECT_EQ(r.fields[1], 3u);
    EXPECT_EQ(r.fields[2], 2u);
    EXPECT_EQ(r.fields[3], 400u);
    EXPECT_EQ(r.fields[4], 300u);
    EXPECT_EQ(r.fields[5], 50000u);
    EXPECT_FALSE(gate.takeQualityReport(51999, 2000, r));
    ASSERT_TRUE(gate.takeQualityReport(52000, 2000, r));
    EXPECT_EQ(r.fields[1], 0u) << "period counters start again";
}
