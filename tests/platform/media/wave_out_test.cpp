/*
 * Tests audio output: the backend variable's parsing, PcmFormat's derived sizes, and WaveOut,
 * which queues tagged blocks and plays them on an AudioSink. WaveOut::openOn takes a sink
 * directly, while WaveOut::open builds one from the test factory or from the backend the variable
 * names. RecordingSink keeps what it is given in a Shared state the test also holds, and it can
 * stall or fail on demand. Completions collects the callback WaveOut makes for each block, with
 * its tag, its size and whether it was played.
 */
#include "platform/media/audio_backend.h"
#include "platform/media/wave_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace platform::media;
using namespace std::chrono_literals;

namespace {

// A device that records what it was given and can be held: while stalled,
// play() waits (honouring a cancel) until the test lets it go.
class RecordingSink : public AudioSink {
public:
    // Held jointly with the test so it outlives the sink WaveOut owns; play reads and writes it
    // under mutex.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<uint8_t> bytes;
        int blocks = 0;
        bool stalled = false;
        bool fail = false;
    };
    explicit RecordingSink(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    bool play(const uint8_t* data, size_t len, const std::atomic<bool>& cancel) override {
        // Waits in 2 ms steps so a cancel or a change to stalled is seen without any notify.
        std::unique_lock<std::mutex> lock(s_->mutex);
        while (s_->stalled && !cancel.load()) s_->cv.wait_for(lock, 2ms);
        // A cancelled block answers true but records nothing.
        if (cancel.load()) return true;
        if (s_->fail) return false;
        s_->bytes.insert(s_->bytes.end(), data, data + len);
        ++s_->blocks;
        s_->cv.notify_all();
        return true;
    }

private:
    std::shared_ptr<Shared> s_;
};

struct Completions {
    std::mutex mutex;
    std::vector<std::tuple<uint64_t, size_t, bool>> seen;
    // Appends under the mutex, since WaveOut calls it on its own thread while the test reads the
    // list.
    WaveOut::Completion fn() {
        return [this](uint64_t tag, size_t bytes, bool played) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(tag, bytes, played);
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

const PcmFormat k8kMono16{8000, 16, 1};

// Checks cond about once a millisecond; false once limit has passed with cond still unmet.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// A null, empty or portaudio value gives the default backend; file needs a path, and names are
// case-sensitive, so NULL is refused.
TEST(AudioBackendTest, ParsesTheVariable) {
    struct Case {
        const char* text;
        std::optional<AudioBackend> want;
    } cases[] = {
        {nullptr, AudioBackend{}},
        {"", AudioBackend{}},
        {"portaudio", AudioBackend{}},
        {"null", AudioBackend{AudioBackend::Kind::Null, ""}},
        {"file:/tmp/x.pcm", AudioBackend{AudioBackend::Kind::File, "/tmp/x.pcm"}},
        {"file:", std::nullopt},
        {"speaker", std::nullopt},
        {"NULL", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseAudioBackend(c.text), c.want) << (c.text ? c.text : "(unset)");
}

TEST(AudioBackendTest, UnknownValueFallsBackToSilence) {
    // The variable's old value is saved and put back so later tests see it unchanged.
    const char* old = std::getenv(kAudioBackendVariable);
    const std::string saved = old ? old : "";
    setenv(kAudioBackendVariable, "speaker", 1);
    // An unknown name falls back to Null, so nothing is played rather than a device being chosen.
    EXPECT_EQ(CurrentAudioBackend().kind, AudioBackend::Kind::Null);
    if (old) setenv(kAudioBackendVariable, saved.c_str(), 1); else unsetenv(kAudioBackendVariable);
}

// blockAlign = channels × bits/8 and bytesPerSecond = rate × blockAlign, so 11025 × 2 = 22050; 320
// bytes at 16000 bytes per second last 20 ms.
TEST(PcmFormatTest, DerivedSizesAndLimits) {
    EXPECT_EQ((PcmFormat{8000, 16, 1}.blockAlign()), 2u);
    EXPECT_EQ((PcmFormat{8000, 16, 1}.bytesPerSecond()), 16000u);
    EXPECT_EQ((PcmFormat{11025, 8, 2}.blockAlign()), 2u);
    EXPECT_EQ((PcmFormat{11025, 8, 2}.bytesPerSecond()), 22050u);
    EXPECT_EQ((PcmFormat{8000, 16, 1}.durationMs(320)), 20u);
    EXPECT_TRUE((PcmFormat{44100, 16, 2}.valid()));
    EXPECT_FALSE((PcmFormat{44100, 24, 2}.valid()));
    EXPECT_FALSE((PcmFormat{44100, 16, 0}.valid()));
    EXPECT_FALSE((PcmFormat{0, 16, 1}.valid()));
    // A rate of a million is refused, as are 24-bit samples and zero channels.
    EXPECT_FALSE((PcmFormat{1000000, 16, 1}.valid()));
    // OpenOutputSink gives no sink for an invalid format.
    EXPECT_FALSE(OpenOutputSink(PcmFormat{0, 16, 1}));
}

TEST(WaveOutTest, PlaysBlocksInOrderAndCompletesEach) {
    auto shared = std::make_shared<RecordingSink::Shared>();
    Completions done;
    auto out = WaveOut::openOn(std::make_unique<RecordingSink>(shared), k8kMono16, done.fn());
    ASSERT_TRUE(out);
    std::vector<uint8_t> expect;
    // Blocks of 10..29 bytes, each with its own fill and tag: the completion order and the joined
    // bytes show nothing was reordered, merged or split.
    for (uint64_t i = 0; i < 20; ++i) {
        std::vector<uint8_t> block(10 + i, static_cast<uint8_t>(i));
        expect.insert(expect.end(), block.begin(), block.end());
        ASSERT_TRUE(out->write(block, i));
    }
    ASSERT_TRUE(WaitUntil([&] { return done.count() == 20; }));
    std::lock_guard<std::mutex> lock(done.mutex);
    for (uint64_t i = 0; i < 20; ++i) EXPECT_EQ(done.seen[i], std::make_tuple(i, size_t(10 + i), true));
    EXPECT_EQ(shared->bytes, expect);
    EXPECT_EQ(out->pending(), 0u);
}

TEST(WaveOutTest, ResetAndDestructionDropWhatIsQueued) {
    auto shared = std::make_shared<RecordingSink::Shared>();
    // With the sink stalled, the first block stays inside play, so all five count as pending.
    shared->stalled = true;
    Completions done;
    auto out = WaveOut::openOn(std::make_unique<RecordingSink>(shared), k8kMono16, done.fn());
    ASSERT_TRUE(out);
    for (uint64_t i = 0; i < 5; ++i) out->write(std::vector<uint8_t>(4, 1), i);
    ASSERT_TRUE(WaitUntil([&] { return out->pending() == 5; }));
    out->reset();  // cuts the stalled block short and drops the other four
    EXPECT_EQ(out->pending(), 0u);
    // reset returns only after every block, the cancelled one included, has completed with played
    // false.
    EXPECT_EQ(done.count(), 5u);
    for (auto& [tag, bytes, played] : done.seen) EXPECT_FALSE(played) << tag;

    // Still usable after a reset.
    shared->stalled = false;
    // After a reset, new blocks are queued and played as before.
    out->write(std::vector<uint8_t>(4, 2), 99);
    ASSERT_TRUE(WaitUntil([&] { return done.count() == 6; }));
    EXPECT_TRUE(std::get<2>(done.seen.back()));

    shared->stalled = true;
    for (uint64_t i = 0; i < 3; ++i) out->write(std::vector<uint8_t>(4, 3), 100 + i);
    // Destroying WaveOut completes the three queued blocks before returning: 6 + 3 = 9.
    out.reset();
    EXPECT_EQ(done.count(), 9u);
}

TEST(WaveOutTest, DeviceFailureCompletesAsNotPlayed) {
    auto shared = std::make_shared<RecordingSink::Shared>();
    shared->fail = true;
    Completions done;
    auto out = WaveOut::openOn(std::make_unique<RecordingSink>(shared), k8kMono16, done.fn());
    // The sink's false becomes played=false for that block's tag and size.
    out->write(std::vector<uint8_t>(4, 1), 7);
    ASSERT_TRUE(WaitUntil([&] { return done.count() == 1; }));
    EXPECT_EQ(done.seen[0], std::make_tuple(uint64_t(7), size_t(4), false));
}

TEST(WaveOutTest, FactoryStandsInForTheDevice) {
    auto shared = std::make_shared<RecordingSink::Shared>();
    PcmFormat asked{};
    // The factory sees exactly the format open was given.
    SetAudioSinkFactoryForTesting([&](const PcmFormat& f) -> std::unique_ptr<AudioSink> {
        asked = f;
        return std::make_unique<RecordingSink>(shared);
    });
    std::string error;
    EXPECT_TRUE(WaveOut::open(PcmFormat{22050, 8, 2}, nullptr, &error));
    EXPECT_EQ(asked, (PcmFormat{22050, 8, 2}));
    // A factory returning null makes open fail with a reason; the empty factory afterwards
    // restores the normal backends.
    SetAudioSinkFactoryForTesting([](const PcmFormat&) { return std::unique_ptr<AudioSink>(); });
    EXPECT_FALSE(WaveOut::open(k8kMono16, nullptr, &error));
    EXPECT_FALSE(error.empty());
    SetAudioSinkFactoryForTesting({});
}

TEST(WaveOutTest, FileBackendWritesWhatIsPlayedAtTheRealRate) {
    // Written under the build directory, and removed first so only this run's bytes are compared.
    const std::string path = std::string(QUILLON_BINARY_DIR) + "/wave_out_test_file_backend.pcm";
    std::remove(path.c_str());
    const char* old = std::getenv(kAudioBackendVariable);
    const std::string saved = old ? old : "";
    setenv(kAudioBackendVariable, ("file:" + path).c_str(), 1);

    Completions done;
    auto out = WaveOut::open(k8kMono16, done.fn());
    ASSERT_TRUE(out);
    std::vector<uint8_t> expect;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {  // 10 x 20 ms
        std::vector<uint8_t> block(320);
        // Each block has its own pattern, so a dropped or repeated block would show in the file.
        for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<uint8_t>(i * 7 + j);
        expect.insert(expect.end(), block.begin(), block.end());
        out->write(block, i);
    }
    ASSERT_TRUE(WaitUntil([&] { return done.count() == 10; }));
    const auto took = std::chrono::steady_clock::now() - start;
    // WaveOut is released before the file is read, so the backend is done with it.
    out.reset();
    if (old) setenv(kAudioBackendVariable, saved.c_str(), 1); else unsetenv(kAudioBackendVariable);

    EXPECT_GE(took, 150ms);  // 200 ms of sound, with room for the clock's grain
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, expect);
}
