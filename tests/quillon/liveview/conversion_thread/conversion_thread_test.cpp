// The stream sink's conversion thread: jobs in order, one at a time, the two
// steps of a job and the waits for each, and its end.
#include "liveview/conversion_thread.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

using liveview::ConversionThread;

namespace {

// A step that tells it has arrived, then waits until the test lets it go on.
struct Gate {
    std::latch arrived{1};
    std::latch open{1};
    void pass() {
        arrived.count_down();
        open.wait();
    }
};

}  // namespace

// The caller's job data, written before each Start and read by the steps
// without a lock of their own, comes through whole and in order; each job's
// conversion comes before its handover, and no two jobs overlap.
TEST(ConversionThread, JobsRunInOrderOneAtATimeWithTheCallersData) {
    int job = -1;
    std::vector<std::string> log;  // only the steps write it
    ConversionThread thread([&] { log.push_back("convert " + std::to_string(job)); },
                            [&] { log.push_back("hand over " + std::to_string(job)); });
    constexpr int kJobs = 200;
    for (int i = 0; i < kJobs; ++i) {
        thread.WaitIdle();
        job = i;
        ASSERT_TRUE(thread.Start());
    }
    thread.WaitIdle();
    ASSERT_EQ(log.size(), size_t{2 * kJobs});
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_EQ(log[2 * i], "convert " + std::to_string(i));
        EXPECT_EQ(log[2 * i + 1], "hand over " + std::to_string(i));
    }
}

// A snapshot waits for the conversion only: it goes on while the handover
// still waits (for a paint, in the sink), which the idle wait does not.
TEST(ConversionThread, WaitConvertedDoesNotWaitForTheHandover) {
    Gate converting, handingOver;
    bool converted = false;
    ConversionThread thread(
        [&] {
            converting.pass();
            converted = true;
        },
        [&] { handingOver.pass(); });
    ASSERT_TRUE(thread.Start());
    converting.arrived.wait();
    std::thread snapshot([&] {
        thread.WaitConverted();
        EXPECT_TRUE(converted);
    });
    converting.open.count_down();
    snapshot.join();  // returns although the handover is still held
    handingOver.arrived.wait();
    std::thread idle([&] { thread.WaitIdle(); });
    handingOver.open.count_down();
    idle.join();
}

// The job started last still runs when the thread is stopped (its picture is
// the one left on screen); after Stop nothing starts and the waits return.
TEST(ConversionThread, StopLetsTheStartedJobEndAndRefusesNewOnes) {
    Gate converting;
    int converts = 0, handovers = 0;
    ConversionThread thread(
        [&] {
            converting.pass();
            ++converts;
        },
        [&] { ++handovers; });
    ASSERT_TRUE(thread.Start());
    converting.arrived.wait();
    std::thread stopper([&] { thread.Stop(); });
    converting.open.count_down();
    stopper.join();
    EXPECT_EQ(converts, 1);
    EXPECT_EQ(handovers, 1);
    EXPECT_FALSE(thread.Start());
    thread.WaitConverted();
    thread.WaitIdle();
    thread.Stop();  // again: nothing left to end
}
