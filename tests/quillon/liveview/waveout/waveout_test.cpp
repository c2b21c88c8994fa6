/*
 * Exercises the wave-out player's C-style calls (Set_WIN_Params, WIN_Play_Samples,
 * WIN_Queued_Blocks, WIN_Audio_close) against a fake sound device that the player obtains through
 * the testing sink factory. The fixture installs the factory before each test. After each test it
 * closes the player and removes the factory, so every test starts with a closed player.
 * FakeSink::play receives the blocks the player hands over and writes them into one shared
 * FakeDevice. Credits on that device can hold it to simulate a stall, which lets the tests check
 * the queue limit, ordering, draining, cancellation and the timeout of close from outside.
 */
#include "liveview/wave_out_player.h"
#include "platform/media/wave_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using platform::media::AudioSink;
using platform::media::PcmFormat;

namespace {

using Clock = std::chrono::steady_clock;

// The sound device of these tests. It can be held (a stalled device): then
// each block waits for a credit that the test hands out, or for a cancel.
struct FakeDevice {
    // Guards every field below. FakeSink::play and the test thread both take it, and cv is
    // signalled after each played block and each allow.
    std::mutex mutex;
    std::condition_variable cv;
    // Every format the factory was asked for, including those for which noDevice made it return no
    // sink.
    std::vector<PcmFormat> opened;
    std::vector<uint8_t> bytes;
    int played = 0;
    // A value of 0 holds each block until allow. A positive count lets that many blocks play, and
    // -1 is never decremented, so nothing waits.
    int credits = -1;  // -1: play everything at once
    // Time each block takes to play. The sink sleeps this long with the mutex released.
    int perBlockMs = 0;
    bool cancelled = false;
    // Highest WIN_Queued_Blocks() seen at the start of any play call, which is the queue depth as
    // the device sees it.
    int maxQueued = 0;

    // Must be called before the blocks it should stall are fed. Held blocks wait until allow or
    // until the player cancels.
    void hold() {
        std::lock_guard<std::mutex> lock(mutex);
        credits = 0;
    }
    void allow(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        credits += n;
        cv.notify_all();
    }
    int playedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return played;
    }
};

class FakeSink : public AudioSink {
public:
    explicit FakeSink(FakeDevice& d) : d_(d) {}
    // Returns true even when cancelled, but then the block's bytes are not recorded and played is
    // not counted.
    bool play(const uint8_t* data, size_t len, const std::atomic<bool>& cancel) override {
        // Read before taking the device mutex, so the player's queue is sampled without the fake's
        // lock held.
        const int queued = WIN_Queued_Blocks();
        std::unique_lock<std::mutex> lock(d_.mutex);
        d_.maxQueued = std::max(d_.maxQueued, queued);
        while (d_.credits == 0 && !cancel.load()) d_.cv.wait_for(lock, 2ms);
        if (cancel.load()) {
            d_.cancelled = true;
            return true;
        }
        // Spends a credit only while holding. With -1 the count stays unlimited.
        if (d_.credits > 0) --d_.credits;
        if (d_.perBlockMs > 0) {
            // Unlocks for the sleep so that allow, playedCount and the factory are not blocked
            // behind a playing block.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(d_.perBlockMs));
            lock.lock();
        }
        d_.bytes.insert(d_.bytes.end(), data, data + len);
        ++d_.played;
        d_.cv.notify_all();
        return true;
    }

private:
    FakeDevice& d_;
};

class WaveOutPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records the format under the device mutex before deciding. With noDevice set it returns
        // nullptr, which the player must report as a failed open.
        platform::media::SetAudioSinkFactoryForTesting([this](const PcmFormat& f) -> std::unique_ptr<AudioSink> {
            std::lock_guard<std::mutex> lock(dev.mutex);
            dev.opened.push_back(f);
            if (noDevice) return nullptr;
            return std::make_unique<FakeSink>(dev);
        });
    }
    // Closing here drains or cancels whatever a test left queued before the factory that captured
    // this fixture is removed.
    void TearDown() override {
        WIN_Audio_close();
        platform::media::SetAudioSinkFactoryForTesting({});
    }
    FakeDevice dev;
    bool noDevice = false;
};

// Byte i is n*31 + i truncated to eight bits, so block 1 starts 31, 32, 33 and block 2 starts 62,
// 63. Blocks with different n differ, which exposes reordering.
std::vector<uint8_t> Block(int n, size_t len = 320) {
    std::vector<uint8_t> b(len);
    for (size_t i = 0; i < len; ++i) b[i] = static_cast<uint8_t>(n * 31 + i);
    return b;
}

}  // namespace

// The rate is rounded to an integer, so 22049.6 becomes 22050. blockAlign is bits/8 times channels
// (16-bit mono gives 2, 8-bit stereo gives 2), and bytesPerSecond is rate times blockAlign (22050
// x 2 = 44100). Cases with 24 bits, zero channels, or a zero, NaN or negative rate fail before any
// device is asked for.
TEST_F(WaveOutPlayerTest, OpensTheFormatAsked) {
    struct Case {
        double rate;
        unsigned bits, channels;
        int result;
        PcmFormat device;
        uint32_t blockAlign, bytesPerSecond;
    } cases[] = {
        {8000.0, 16, 1, 0, {8000, 16, 1}, 2, 16000},
        {11025.0, 8, 2, 0, {11025, 8, 2}, 2, 22050},
        {22049.6, 16, 1, 0, {22050, 16, 1}, 2, 44100},
        {44100.0, 24, 1, -1, {}, 0, 0},
        {8000.0, 16, 0, -1, {}, 0, 0},
        {0.0, 16, 1, -1, {}, 0, 0},
        {NAN, 16, 1, -1, {}, 0, 0},
        {-8000.0, 16, 1, -1, {}, 0, 0},
    };
    for (const auto& c : cases) {
        dev.opened.clear();
        EXPECT_EQ(Set_WIN_Params(nullptr, c.rate, c.bits, c.channels), c.result) << c.rate;
        if (c.result == 0) {
            ASSERT_EQ(dev.opened.size(), 1u);
            EXPECT_EQ(dev.opened[0], c.device);
            EXPECT_EQ(dev.opened[0].blockAlign(), c.blockAlign) << c.rate;
            EXPECT_EQ(dev.opened[0].bytesPerSecond(), c.bytesPerSecond) << c.rate;
        } else {
            EXPECT_TRUE(dev.opened.empty());
        }
        // Each case closes so that the next one opens afresh rather than reusing the device.
        EXPECT_EQ(WIN_Audio_close(), 0);
    }
    // With the factory returning no sink the open fails, and play then refuses because nothing is
    // open.
    noDevice = true;
    EXPECT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), -1);
    EXPECT_EQ(WIN_Play_Samples(Block(0).data(), 320), -1);
}

// Close on a never-opened or already-closed player is a quick no-op returning 0. Once open, a null
// pointer is refused with -1, while a zero length returns 0 and queues nothing.
TEST_F(WaveOutPlayerTest, ClosedPlayerRefusesAndClosesTwice) {
    const auto b = Block(1);
    EXPECT_EQ(WIN_Play_Samples(b.data(), 320), -1);
    EXPECT_EQ(WIN_Queued_Blocks(), 0);
    EXPECT_EQ(WIN_Audio_close(), 0);
    const auto start = Clock::now();
    EXPECT_EQ(WIN_Audio_close(), 0);
    EXPECT_LT(Clock::now() - start, 100ms);

    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    EXPECT_EQ(WIN_Play_Samples(nullptr, 320), -1);
    EXPECT_EQ(WIN_Play_Samples(b.data(), 0), 0);
    EXPECT_EQ(WIN_Queued_Blocks(), 0);
    WIN_Audio_close();
    EXPECT_EQ(WIN_Play_Samples(b.data(), 320), -1);
}

// perBlockMs = 2 makes playing slower than feeding, so close has blocks left to drain. The 60
// blocks are 100 to 159 bytes long, and each must come out whole and in order.
TEST_F(WaveOutPlayerTest, PlaysCopiesInOrderAndDrainsOnClose) {
    dev.perBlockMs = 2;
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    std::vector<uint8_t> expect;
    std::vector<uint8_t> buffer(100);
    for (int n = 0; n < 60; ++n) {
        // One buffer, rewritten for every block: the player must have copied.
        buffer = Block(n, 100 + n);
        expect.insert(expect.end(), buffer.begin(), buffer.end());
        ASSERT_EQ(WIN_Play_Samples(buffer.data(), static_cast<unsigned>(buffer.size())), 100 + n);
        // Overwritten right after the call returns. If the player kept the caller's pointer
        // instead of a copy, 0xEE would reach the device.
        std::fill(buffer.begin(), buffer.end(), 0xEE);
    }
    EXPECT_EQ(WIN_Audio_close(), 0);  // waits for all 60
    EXPECT_EQ(dev.played, 60);
    EXPECT_EQ(dev.bytes, expect);
    EXPECT_FALSE(dev.cancelled);
    EXPECT_EQ(WIN_Queued_Blocks(), 0);
}

// With the device held, 32 blocks (kMaxWaveBlocks) fill the queue and a 33rd call blocks. One
// credit lets one block play, the waiting call then enqueues, and the queue is back at 32.
TEST_F(WaveOutPlayerTest, FullQueueWaitsUntilABlockHasPlayed) {
    dev.hold();
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    for (int n = 0; n < liveview::kMaxWaveBlocks; ++n) ASSERT_EQ(WIN_Play_Samples(Block(n).data(), 320), 320);
    EXPECT_EQ(WIN_Queued_Blocks(), 32);

    auto feeder = std::async(std::launch::async, [] { return WIN_Play_Samples(Block(99).data(), 320); });
    EXPECT_EQ(feeder.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(WIN_Queued_Blocks(), 32);
    dev.allow(1);
    ASSERT_EQ(feeder.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(feeder.get(), 320);
    EXPECT_EQ(dev.playedCount(), 1);
    EXPECT_EQ(WIN_Queued_Blocks(), 32);
    // Releases the remaining blocks so that TearDown's close drains them instead of waiting out
    // the stall.
    dev.allow(1000);
}

// Two threads push 150 two-byte blocks each, so 600 bytes must arrive. The monitor and the sink
// must never see more than 32 queued, and each feeder's running numbers must stay in order even
// though the feeders may interleave.
TEST_F(WaveOutPlayerTest, TwoFeedersNeverQueueMoreThan32) {
    dev.perBlockMs = 1;
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    std::atomic<int> maxSeen{0};
    std::atomic<bool> done{false};
    std::thread monitor([&] {
        while (!done.load()) {
            maxSeen.store(std::max(maxSeen.load(), WIN_Queued_Blocks()));
            std::this_thread::yield();
        }
    });
    // Each feeder writes its own marker byte and a running number.
    auto feed = [](uint8_t who) {
        for (int n = 0; n < 150; ++n) {
            const uint8_t block[2] = {who, static_cast<uint8_t>(n)};
            if (WIN_Play_Samples(block, 2) != 2) return false;
        }
        return true;
    };
    auto a = std::async(std::launch::async, feed, uint8_t{1});
    auto b = std::async(std::launch::async, feed, uint8_t{2});
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    WIN_Audio_close();
    done = true;
    monitor.join();
    EXPECT_LE(maxSeen.load(), 32);
    EXPECT_LE(dev.maxQueued, 32);
    ASSERT_EQ(dev.bytes.size(), 600u);
    // Indexed by the marker byte 1 or 2; slot 0 is unused.
    int next[3] = {0, 0, 0};
    for (size_t i = 0; i < dev.bytes.size(); i += 2) {
        const uint8_t who = dev.bytes[i];
        ASSERT_TRUE(who == 1 || who == 2);
        EXPECT_EQ(dev.bytes[i + 1], next[who]++) << "feeder " << int(who) << " out of order";
    }
}

// At 8000 Hz, 16-bit mono (16000 bytes per second), each 320-byte block is 20 ms, so the ten
// queued blocks are 200 ms. Close waits that plus 500 ms, about 700 ms, before cancelling the held
// play call, and the 650 ms bound leaves 50 ms for clock grain.
TEST_F(WaveOutPlayerTest, CloseOnAStalledDeviceGivesUpAfterTheQueuePlusHalfASecond) {
    dev.hold();
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    for (int n = 0; n < 10; ++n) ASSERT_EQ(WIN_Play_Samples(Block(n).data(), 320), 320);  // 10 x 20 ms
    const auto start = Clock::now();
    EXPECT_EQ(WIN_Audio_close(), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 650ms);  // 200 ms of sound + 500 ms, less the clock's grain
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(dev.cancelled);
    EXPECT_EQ(WIN_Queued_Blocks(), 0);
    EXPECT_EQ(WIN_Play_Samples(Block(0).data(), 320), -1);

    // The player opens again afterwards.
    dev.credits = -1;
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    EXPECT_EQ(WIN_Play_Samples(Block(0).data(), 320), 320);
}

// The feeder stuck on a full queue must return -1 once close starts. It never gets a credit, so
// only close can release it.
TEST_F(WaveOutPlayerTest, CloseWakesAFeederWaitingForRoom) {
    dev.hold();
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    for (int n = 0; n < 32; ++n) ASSERT_EQ(WIN_Play_Samples(Block(n).data(), 320), 320);
    auto feeder = std::async(std::launch::async, [] { return WIN_Play_Samples(Block(99).data(), 320); });
    ASSERT_EQ(feeder.wait_for(100ms), std::future_status::timeout);
    auto closer = std::async(std::launch::async, [] { return WIN_Audio_close(); });
    // The feeder gives up as the close begins, not when it ends.
    ASSERT_EQ(feeder.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(feeder.get(), -1);
    EXPECT_EQ(closer.get(), 0);
}

// 8000.2 rounds to the open 8000 Hz format, so no second device is opened. A different format
// opens one, but only after the first device has played its queued block. Both sinks share dev, so
// played counts 2 across them.
TEST_F(WaveOutPlayerTest, SameFormatKeepsTheDeviceAnotherReopensIt) {
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.0, 16, 1), 0);
    ASSERT_EQ(WIN_Play_Samples(Block(1).data(), 320), 320);
    ASSERT_EQ(Set_WIN_Params(nullptr, 8000.2, 16, 1), 0);
    EXPECT_EQ(dev.opened.size(), 1u);
    ASSERT_EQ(Set_WIN_Params(nullptr, 44100.0, 16, 2), 0);
    ASSERT_EQ(dev.opened.size(), 2u);
    EXPECT_EQ(dev.opened[1], (PcmFormat{44100, 16, 2}));
    EXPECT_EQ(dev.bytes, Block(1));  // the first format's block played before the switch
    ASSERT_EQ(WIN_Play_Samples(Block(2).data(), 320), 320);
    WIN_Audio_close();
    EXPECT_EQ(dev.played, 2);
}
