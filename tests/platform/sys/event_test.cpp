/*
 * Checks both reset modes with zero-timeout polls, and checks that set() on the test thread
 * releases a wait running on a platform::Thread.
 */
#include "platform/sys/event.h"
#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <atomic>

using platform::Event;

TEST(Event, AutoResetReleasesOneWaitAndResets) {
    Event e(Event::Reset::Automatic);
    EXPECT_FALSE(e.waitFor(0));
    e.set();
    EXPECT_TRUE(e.waitFor(0));
    EXPECT_FALSE(e.waitFor(0)) << "auto-reset: the first wait consumes the signal";
}

TEST(Event, ManualResetStaysSignalled) {
    Event e(Event::Reset::Manual, true);
    EXPECT_TRUE(e.waitFor(0));
    EXPECT_TRUE(e.waitFor(0));
    e.reset();
    // With the signal cleared, even a 10 ms wait must time out and return false.
    EXPECT_FALSE(e.waitFor(10));
}

TEST(Event, WakesAWaiterOnAnotherThread) {
    Event e;
    std::atomic<bool> woke{false};
    platform::Thread t;
    ASSERT_TRUE(t.start([&] { woke = e.waitFor(10000); }));
    e.set();
    t.join();
    EXPECT_TRUE(woke);
}
