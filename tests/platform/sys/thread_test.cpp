/*
 * Exercises the lifecycle of platform::Thread (start, held, join, bounded wait, self-join and
 * abandon), plus injected start failures, a recursive CriticalSection and unsigned tick
 * arithmetic.
 */
#include "platform/sys/thread.h"
#include "platform/sys/critical_section.h"
#include "platform/sys/tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using platform::Thread;

TEST(Thread, StartJoinAndRestart) {
    Thread t;
    std::atomic<int> runs{0};
    ASSERT_TRUE(t.start([&] { ++runs; }));
    EXPECT_TRUE(t.held());
    EXPECT_FALSE(t.start([&] { ++runs; })) << "a held thread must be joined before the next start";
    t.join();
    EXPECT_FALSE(t.held());
    ASSERT_TRUE(t.start([&] { ++runs; }));
    t.join();
    EXPECT_EQ(runs.load(), 2);
}

TEST(Thread, BoundedWaitLeavesARunningThreadHeld) {
    Thread t;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(t.start([&] {
        while (!stop) platform::SleepMs(1);
    }));
    // The loop only ends once stop is set, so the 20 ms wait times out and the thread stays held;
    // only a successful wait releases it.
    EXPECT_FALSE(t.waitFor(20));
    EXPECT_TRUE(t.held());
    EXPECT_TRUE(t.running());
    stop = true;
    EXPECT_TRUE(t.waitFor(5000));
    EXPECT_FALSE(t.held());
}

TEST(Thread, JoinFromTheThreadItselfDoesNotWait) {
    // A shared_ptr lets the thread body keep the Thread that runs it alive.
    auto t = std::make_shared<Thread>();
    std::atomic<bool> selfSeen{false}, returned{false};
    std::atomic<bool> go{false};
    ASSERT_TRUE(t->start([&, t] {
        while (!go) platform::SleepMs(1);
        selfSeen = t->isCurrent();
        // A wait on itself returns false rather than deadlocking.
        EXPECT_FALSE(t->waitFor(1000));
        t->join();  // must return: a thread cannot wait for itself
        returned = true;
    }));
    go = true;
    while (!returned) platform::SleepMs(1);
    EXPECT_TRUE(selfSeen);
    EXPECT_FALSE(t->held());
}

TEST(Thread, AbandonedThreadFinishesWithItsOwnState) {
    // done is captured by value, so the body still has it after t is destroyed.
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        Thread t;
        ASSERT_TRUE(t.start([done] {
            platform::SleepMs(30);
            *done = true;
        }));
        // abandon() drops the hold without joining, so t can go out of scope while the body is
        // still sleeping.
        t.abandon();
        EXPECT_FALSE(t.held());
    }
    for (int i = 0; i < 500 && !*done; ++i) platform::SleepMs(10);
    EXPECT_TRUE(*done);
}

TEST(Thread, InjectedStartFailures) {
    // Only the next start fails; the one after it succeeds.
    platform::failNextThreadStarts(1);
    Thread t;
    EXPECT_FALSE(t.start([] {}));
    EXPECT_FALSE(t.held());
    EXPECT_TRUE(t.start([] {}));
}

TEST(CriticalSection, IsRecursive) {
    platform::CriticalSection cs;
    platform::Lock a(cs);
    // A second lock taken by the same thread must not deadlock.
    platform::Lock b(cs);
    SUCCEED();
}

TEST(Tick, WrapsAsUnsigned) {
    uint32_t before = 0xFFFFFFF0u;
    uint32_t after = 0x10u;
    // Unsigned subtraction gives the elapsed 0x20 even though after is numerically below before.
    EXPECT_EQ(after - before, 0x20u);
    uint32_t t0 = platform::TickCount();
    platform::SleepMs(20);
    // Checking for 15 rather than 20 leaves room for coarse tick resolution.
    EXPECT_GE(platform::TicksSince(t0), 15u);
}
