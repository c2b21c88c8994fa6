/*
 * Checks audio capture: how the capture variable is parsed, which formats and block sizes
 * WaveIn::open accepts, and how WaveIn::next cuts device reads into fixed blocks. Each test sets
 * the variable through ScopedCaptureEnv, opens a WaveIn, and pulls blocks with next, which answers
 * Block, Timeout or Failed. Sound from the generator backend is judged by toneShare, the share of
 * the recorded energy that sits at one frequency. ScriptedSource stands in for a device, so short
 * reads, empty waits and failures arrive in a fixed order.
 */
#include "platform/media/wave_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <numbers>

using namespace platform::media;
using Clock = std::chrono::steady_clock;

namespace {

// 8 kHz, 16-bit, mono: a frame is 2 bytes, so 160 bytes hold 10 ms and 640 bytes hold 40 ms.
const PcmFormat kTalkFormat{8000, 16, 1};

// Reads little-endian 16-bit samples; halving the size drops an odd trailing byte, so 161 bytes
// give 80 samples.
std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

// Share of the signal's energy that lies in a sine of hz (0..1): 1 for a
// pure tone of that frequency whatever its phase.
double toneShare(const std::vector<int16_t>& s, double hz, double rate) {
    // c and q are the projections on a cosine and a sine at hz; the sum of their squares does not
    // depend on the tone's phase.
    double c = 0, q = 0, energy = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        c += s[i] * std::cos(w);
        q += s[i] * std::sin(w);
        energy += static_cast<double>(s[i]) * s[i];
    }
    // A silent signal returns 0 rather than dividing by zero.
    if (energy == 0) return 0;
    // For a tone A·sin(w·i+φ) over N samples that span whole cycles, c²+q² = (N·A/2)² and energy =
    // N·A²/2, so the ratio is exactly 1; a tone at another whole-cycle frequency leaves c and q
    // near 0.
    return 2 * (c * c + q * q) / (static_cast<double>(s.size()) * energy);
}

// Sets or clears the capture variable for one test, and clears it again on destruction so later
// tests do not inherit the value; a null value means unset.
struct ScopedCaptureEnv {
    explicit ScopedCaptureEnv(const char* value) {
        if (value) setenv(kAudioCaptureVariable, value, 1);
        else unsetenv(kAudioCaptureVariable);
    }
    ~ScopedCaptureEnv() { unsetenv(kAudioCaptureVariable); }
};

// A device that answers each read from a script: a byte count to deliver,
// 0 for "nothing within the wait", -1 for a failure.
class ScriptedSource : public AudioSource {
public:
    explicit ScriptedSource(std::deque<long> script) : script_(std::move(script)) {}
    // Each call takes one script entry; an empty script answers 0 on every call.
    long read(uint8_t* data, size_t len, uint32_t) override {
        if (script_.empty()) return 0;
        long n = script_.front();
        script_.pop_front();
        if (n <= 0) return n;
        // A positive count is capped at len, and the bytes carry a counter that runs on across
        // calls (wrapping at 256), so a test can check that joined reads keep their order.
        n = std::min<long>(n, static_cast<long>(len));
        for (long i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(next_++);
        return n;
    }

private:
    std::deque<long> script_;
    uint8_t next_ = 0;
};

}  // namespace

// A null or empty value picks PortAudio. A generator needs a number after the colon, and 0, 4000
// and a suffixed value are refused. A kind of nullopt marks text that must be refused.
TEST(CaptureBackend, ParsesTheVariable) {
    struct Case {
        const char* text;
        std::optional<CaptureBackend::Kind> kind;
        double hz;
    } cases[] = {
        {nullptr, CaptureBackend::Kind::PortAudio, 0},
        {"", CaptureBackend::Kind::PortAudio, 0},
        {"portaudio", CaptureBackend::Kind::PortAudio, 0},
        {"none", CaptureBackend::Kind::None, 0},
        {"generator:1000", CaptureBackend::Kind::Generator, 1000},
        {"generator:440.5", CaptureBackend::Kind::Generator, 440.5},
        {"generator:", std::nullopt, 0},
        {"generator:0", std::nullopt, 0},
        {"generator:4000", std::nullopt, 0},
        {"generator:1k", std::nullopt, 0},
        {"microphone", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        auto parsed = ParseCaptureBackend(c.text);
        // Whether the text is refused must match exactly; only accepted text goes on to have its
        // kind and tone checked.
        ASSERT_EQ(parsed.has_value(), c.kind.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, *c.kind);
        EXPECT_DOUBLE_EQ(parsed->toneHz, c.hz);
    }
    // An unparsable value in the environment leaves CurrentCaptureBackend at None, not the default
    // device.
    ScopedCaptureEnv env("microphone");
    EXPECT_EQ(CurrentCaptureBackend().kind, CaptureBackend::Kind::None);  // never a device not asked for
}

// open refuses 8-bit samples (and gives a reason), a zero block, 161 bytes of 2-byte frames, 162
// bytes in two channels, and a block past kMaxBlockBytes; 640 bytes (40 ms) is accepted.
TEST(WaveIn, RefusesFormatsAndBlocksItCannotCut) {
    ScopedCaptureEnv env("generator:1000");
    std::string error;
    EXPECT_EQ(WaveIn::open(PcmFormat{8000, 8, 1}, 160, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(WaveIn::open(kTalkFormat, 0), nullptr);
    EXPECT_EQ(WaveIn::open(kTalkFormat, 161), nullptr);
    EXPECT_EQ(WaveIn::open(PcmFormat{8000, 16, 2}, 162), nullptr);
    EXPECT_EQ(WaveIn::open(kTalkFormat, WaveIn::kMaxBlockBytes + 2), nullptr);
    EXPECT_NE(WaveIn::open(kTalkFormat, 640), nullptr);
}

// With capture set to none, open returns null and fills the error text.
TEST(WaveIn, NoDeviceFailsToOpenWithAReason) {
    ScopedCaptureEnv env("none");
    std::string error;
    EXPECT_EQ(WaveIn::open(kTalkFormat, 320, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(WaveIn, GeneratorDeliversAContinuousToneAtTheRealRate) {
    ScopedCaptureEnv env("generator:1000");
    auto in = WaveIn::open(kTalkFormat, 160);
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> all, block;
    const auto t0 = Clock::now();
    for (int i = 0; i < 50; ++i) {  // 50 blocks of 10 ms
        ASSERT_EQ(in->next(block, 1000), WaveIn::Next::Block);
        ASSERT_EQ(block.size(), 160u);
        all.insert(all.end(), block.begin(), block.end());
    }
    // 50 blocks × 160 bytes ÷ 16000 bytes per second = 500 ms, so finishing under 400 ms would
    // mean blocks arrived faster than real time; 5 s leaves room for a slow machine.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 400);  // paced: 500 ms of sound cannot arrive much sooner
    EXPECT_LT(ms, 5000);
    auto s = samplesOf(all);
    // A pure tone across block boundaries: nearly all energy at 1 kHz.
    EXPECT_GT(toneShare(s, 1000, 8000), 0.99);
    // 4000 samples hold 500 cycles of 1 kHz and 750 cycles of 1.5 kHz, both whole, so a continuous
    // 1 kHz tone leaves almost nothing at 1.5 kHz, while a phase jump at a block edge would spread
    // energy there.
    EXPECT_LT(toneShare(s, 1500, 8000), 0.01);
    int16_t peak = 0;
    // A peak above 5000 shows the tone is loud as well as pure.
    for (int16_t v : s) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
    EXPECT_GT(peak, 5000);
}

TEST(WaveIn, WaitsNoLongerThanAskedAndKeepsAPartialBlock) {
    ScopedCaptureEnv env("generator:1000");
    auto in = WaveIn::open(kTalkFormat, 640);  // 40 ms blocks
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> block;
    const auto t0 = Clock::now();
    // A 10 ms wait cannot fill a 40 ms block from a source paced at real time, so next answers
    // Timeout; the 500 ms bound shows it did not wait for the whole block.
    EXPECT_EQ(in->next(block, 10), WaveIn::Next::Timeout);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 500);
    // What the timed-out call recorded is not lost: the block still comes
    // about 40 ms after opening, and its tone is continuous.
    ASSERT_EQ(in->next(block, 1000), WaveIn::Next::Block);
    // 640 bytes are 320 samples, or 40 whole cycles of 1 kHz, so a continuous tone scores near 1.
    EXPECT_GT(toneShare(samplesOf(block), 1000, 8000), 0.99);
}

// Trace with 160-byte blocks: 100 bytes gives Timeout with 100 held, 0 gives Timeout, and 60
// completes a Block of bytes 0..159. The next 160 gives a second Block, 30 gives Timeout, and -1
// gives Failed. With the script then empty, a further read would time out, so the second Failed
// shows the failed state is kept.
TEST(WaveIn, JoinsShortReadsIntoBlocksAndStaysFailedAfterADeviceError) {
    std::deque<long> script{100, 0, 60, 160, 30, -1};
    auto in = WaveIn::openOn(std::make_unique<ScriptedSource>(script), kTalkFormat, 160);
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> block;
    EXPECT_EQ(in->next(block, 0), WaveIn::Next::Timeout);  // 100 bytes
    EXPECT_EQ(in->next(block, 0), WaveIn::Next::Timeout);  // nothing
    ASSERT_EQ(in->next(block, 0), WaveIn::Next::Block);    // + 60
    ASSERT_EQ(block.size(), 160u);
    for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], static_cast<uint8_t>(i));
    ASSERT_EQ(in->next(block, 0), WaveIn::Next::Block);
    // 100 + 60 bytes came before, so the counter starts this block at 160.
    EXPECT_EQ(block[0], 160);
    EXPECT_EQ(in->next(block, 0), WaveIn::Next::Timeout);  // 30 bytes
    EXPECT_EQ(in->next(block, 0), WaveIn::Next::Failed);   // the device failed
    EXPECT_EQ(in->next(block, 0), WaveIn::Next::Failed);   // and stays so
}

// The test factory takes the place of the backend the variable names: the variable says none, yet
// open succeeds at 8 kHz. A null from the factory makes open fail with a reason, and an empty
// factory brings back the variable's choice.
TEST(WaveIn, FactoryReplacesTheDevices) {
    ScopedCaptureEnv env("none");
    SetAudioSourceFactoryForTesting([](const PcmFormat& f) -> std::unique_ptr<AudioSource> {
        if (f.sampleRate != 8000) return nullptr;
        return std::make_unique<ScriptedSource>(std::deque<long>{320});
    });
    std::vector<uint8_t> block;
    auto in = WaveIn::open(kTalkFormat, 320);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->next(block, 0), WaveIn::Next::Block);
    std::string error;
    EXPECT_EQ(WaveIn::open(PcmFormat{16000, 16, 1}, 320, &error), nullptr);
    EXPECT_FALSE(error.empty());
    SetAudioSourceFactoryForTesting({});
    EXPECT_EQ(WaveIn::open(kTalkFormat, 320), nullptr);  // back to "none"
}

// The system's input device, where there is one: either it records 8 kHz
// blocks (converted when the device lacks the rate) or it says why not.
TEST(WaveIn, SystemDeviceRecordsOrSaysWhyNot) {
    // portaudio selects the system device; a machine without one skips the test once open has
    // given its reason.
    ScopedCaptureEnv env("portaudio");
    std::string error;
    auto in = WaveIn::open(kTalkFormat, 320, &error);
    if (!in) {
        EXPECT_FALSE(error.empty());
        GTEST_SKIP() << "no input device: " << error;
    }
    std::vector<uint8_t> block;
    auto r = in->next(block, 3000);
    // Timeout is allowed because a device may deliver nothing within 3 s; only Failed counts
    // against it, and a Block must be the full 320 bytes.
    EXPECT_NE(r, WaveIn::Next::Failed);
    if (r == WaveIn::Next::Block) {
        EXPECT_EQ(block.size(), 320u);
    }
}
