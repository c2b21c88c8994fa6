// The camera's guessing budget with a clock of the test's own: delays per
// address, forgetting, one answer at a time per address, and giving up.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <thread>

#include "guess_budget.h"

using ravio::GuessBudget;
using namespace std::chrono;

namespace {

struct Budget {
    std::atomic<uint64_t> ms{1000000};
    GuessBudget::Limits limits;
    std::unique_ptr<GuessBudget> budget;
    explicit Budget(size_t maxAddresses = 4096) {
        limits.maxAddresses = maxAddresses;
        budget = std::make_unique<GuessBudget>(limits, [this] { return ms.load(); });
    }
    GuessBudget* operator->() { return budget.get(); }
};

constexpr uint32_t kA = 0x0200007F, kB = 0x0300007F, kC = 0x0400007F, kD = 0x0500007F;

TEST(GuessBudget, DelayDoublesPerWrongGuessUpToItsCapAndIsForgotten) {
    Budget b;
    const uint32_t expected[] = {0, 100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000, 30000};
    for (size_t wrong = 0; wrong < std::size(expected); ++wrong) {
        EXPECT_EQ(b->delayMs(kA), expected[wrong]) << wrong << " wrong guesses";
        b->wrongGuess(kA);
        b.ms += 1000;  // well within the ten minutes
    }
    EXPECT_EQ(b->delayMs(kB), 0u);  // per address
    b.ms += 600000 - 1000;          // ten minutes after the last wrong guess: still counted
    EXPECT_EQ(b->delayMs(kA), 30000u);
    b.ms += 1;
    EXPECT_EQ(b->delayMs(kA), 0u);
    b->wrongGuess(kA);  // and it starts again from the first step
    EXPECT_EQ(b->delayMs(kA), 100u);
}

TEST(GuessBudget, OneAnswerAtATimePerAddressAndNoneWhenItCannotWait) {
    Budget b;
    auto now = [] { return steady_clock::now(); };
    auto never = [] { return false; };
    GuessBudget::Turn first = b->take(kA, now() + seconds(5), never);
    ASSERT_TRUE(first);  // a clean address: at once
    EXPECT_FALSE(b->take(kA, now(), never));              // the first is still out
    EXPECT_TRUE(b->take(kB, now(), never));               // another address is not held up
    std::atomic<bool> granted{false};
    std::thread second([&] { granted = static_cast<bool>(b->take(kA, now() + seconds(30), never)); });
    first.release();
    second.join();
    EXPECT_TRUE(granted);

    // A guesser's turn comes only after its delay, which this clock never
    // lets pass: the wait ends empty at its deadline, or when the session goes.
    b->wrongGuess(kC);
    EXPECT_FALSE(b->take(kC, now() + milliseconds(30), never));
    EXPECT_FALSE(b->take(kC, now() + seconds(30), [] { return true; }));
    // Giving up left the address free: once forgiven, it is answered at once.
    b.ms += 600001;
    EXPECT_TRUE(b->take(kC, now(), never));
}

TEST(GuessBudget, RemembersAtMostItsAddressesForgettingTheStalest) {
    Budget b(3);
    for (uint32_t ip : {kA, kB, kC}) {
        b->wrongGuess(ip);
        b.ms += 10;
    }
    b->wrongGuess(kA);  // now the freshest
    b->wrongGuess(kD);  // a fourth: kB, the stalest, goes
    EXPECT_EQ(b->delayMs(kB), 0u);
    EXPECT_EQ(b->delayMs(kA), 200u);
    EXPECT_EQ(b->delayMs(kC), 100u);
    EXPECT_EQ(b->delayMs(kD), 100u);
}

}  // namespace
