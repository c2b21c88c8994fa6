// Talk-back from a paced 1 kHz tone through the library to the simulated
// camera over the real platform libraries: what arrives, what is refused,
// how quickly every kind of stop ends the threads, latency over a long run,
// and storms of starts and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <thread>

#include "halbrisk/audio_codecs.h"
#include "halbrisk/frame_info.h"
#include "platform/media/wave_in.h"
#include "session/core.h"
#include "talk/talk_back.h"
#include "talk_fixture.h"

using namespace talktest;
using Clock = std::chrono::steady_clock;

namespace {

// This control is sent with 1 in the cases where the run must stay waiting for the camera and no
// microphone opens, and with 0 to restore normal behaviour.
constexpr uint32_t kIgnoreTalkback = 0xFF21;  // camsim test controls
// Sent with no payload; afterwards the channel is ended and starts on it are refused.
constexpr uint32_t kStopChannel = 0xFF23;

// These are created in SetUpTestSuite and shared by every test, so each test counts frames, bytes
// and commands from its own baseline.
quillon::test::MasterProcess* g_master = nullptr;
Camera* g_camA = nullptr;
Camera* g_camB = nullptr;
std::string g_setUpError;  // why the suite's cameras are not there

// Reaches the session core behind a handle, with no null check; it is only used on handles that
// were created successfully.
halbrisk::CNIMBCore& core(HB_HANDLE h) { return *halbrisk::CNIMBCore::fromHandle(h); }

// True while either worker thread runs. After any stop, the tests expect both to have ended.
bool talking(HB_HANDLE h) {
    return core(h).workerRunning(halbrisk::Worker::SampleAudio) ||
           core(h).workerRunning(halbrisk::Worker::SendAudio);
}

// Gives in-flight messages time to reach the camera's logs before they are counted.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

uint32_t firstU32(const std::vector<uint8_t>& p) {
    // A payload shorter than four bytes yields 0xFFFFFFFF, which matches no channel. The top byte
    // is widened to uint32_t so the 24-bit shift cannot overflow int.
    return p.size() < 4 ? 0xFFFFFFFFu
                        : p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Sends a 4-byte little-endian value as a control command and returns apiSendIOCtrl's result,
// which the tests expect to be 0.
int32_t sendU32(HB_HANDLE h, uint32_t type, uint32_t value) {
    uint8_t b[4];
    hbPutU32LE(b, value);
    return apiSendIOCtrl(h, static_cast<int32_t>(type), b, sizeof b);
}

// A microphone that records silence at about the real rate and counts how
// many of its kind are open.
std::atomic<int> g_openMicrophones{0};
// Each instance counts as one open microphone. read() sleeps at most 10 ms and returns up to 160
// zero bytes.
class CountingMicrophone : public platform::media::AudioSource {
public:
    CountingMicrophone() { ++g_openMicrophones; }
    ~CountingMicrophone() override { --g_openMicrophones; }
    long read(uint8_t* data, size_t len, uint32_t waitMs) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(waitMs, 10)));
        size_t n = std::min<size_t>(len, 160);
        std::fill(data, data + n, 0);
        return static_cast<long>(n);
    }
};

// Installs the capture factory for the scope of one test. With present false it returns no source
// at all; the destructor restores the default by installing an empty function.
struct MicrophoneFactory {
    explicit MicrophoneFactory(bool present) {
        platform::media::SetAudioSourceFactoryForTesting(
            [present](const platform::media::PcmFormat&) -> std::unique_ptr<platform::media::AudioSource> {
                if (!present) return nullptr;
                return std::make_unique<CountingMicrophone>();
            });
    }
    ~MicrophoneFactory() { platform::media::SetAudioSourceFactoryForTesting({}); }
};

}  // namespace

class TalkBack : public ::testing::Test {
public:
    // A failed assertion here would only mark the tests skipped: the
    // outcome is kept, and every test fails on it in SetUp.
    static void SetUpTestSuite() {
        quillon::test::useFastTimings();
        // The capture source is set before any session exists, so tests without a
        // MicrophoneFactory capture the signal that toneSnrDb checks at 1000 Hz.
        setenv(platform::media::kAudioCaptureVariable, "generator:1000", 1);
        // All three objects are created before anything can fail, so TearDownTestSuite can delete
        // them whatever happened.
        g_master = new quillon::test::MasterProcess;
        g_camA = new Camera;
        g_camB = new Camera;
        if (!g_master->start()) {
            g_setUpError = "the master server did not start";
            return;
        }
        // The configuration must name the master before any session is created in the tests.
        useMaster(g_master->endpoint());
        if (!g_camA->start(g_master->endpoint(), "TALKCAM0001")) g_setUpError = "camera A did not start";
        else if (!g_camB->start(g_master->endpoint(), "TALKCAM0002")) g_setUpError = "camera B did not start";
    }
    // Fails every test with the recorded reason when the suite's processes are missing.
    void SetUp() override { ASSERT_TRUE(g_setUpError.empty()) << g_setUpError; }
    static void TearDownTestSuite() {
        // Deletion runs in reverse order, so the cameras stop before their master.
        delete g_camB;
        delete g_camA;
        delete g_master;
        g_camA = g_camB = nullptr;
        g_master = nullptr;
    }
};

TEST_F(TalkBack, EveryCodecArrivesWithItsFrameInformationBlockSizeAndTheTone) {
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    struct Case {
        int32_t codec;
        int bytes;       // per frame; 0: whatever the Speex encoder makes
        double minSnrDb;  // of what the camera decoded
    } cases[] = {
        {MEDIA_CODEC_AUDIO_G711U, 160, 28}, {MEDIA_CODEC_AUDIO_G711A, 80, 28},
        {MEDIA_CODEC_AUDIO_ADPCM, 160, 15}, {MEDIA_CODEC_AUDIO_PCM, 640, 60},
        {MEDIA_CODEC_AUDIO_SPEEX, 0, 12},   {MEDIA_CODEC_AUDIO_G726, 40, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        // Baselines, because camera A keeps its logs across cases and across tests.
        const size_t from = g_camA->frames().size();
        const size_t heardFrom = g_camA->heardBytes();
        const size_t startsBefore = g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size();
        ASSERT_EQ(apiStartSpeak(s.h, c.codec), 0);
        // Waits for 30 frames within 10 s, then stops; talking() must be false as soon as
        // apiStopSpeak returns.
        auto frames = g_camA->waitFrames(from, 30, 10000);
        apiStopSpeak(s.h);
        EXPECT_FALSE(talking(s.h));
        settle();
        ASSERT_GE(frames.size(), 30u);

        auto starts = g_camA->commands(IOTYPE_CAM_SPEAKERSTART);
        ASSERT_EQ(starts.size(), startsBefore + 1);
        const auto& payload = starts.back().payload;
        // The start message is 8 bytes: the channel (at least 1) followed by a zero word.
        ASSERT_EQ(payload.size(), 8u);
        const uint32_t channel = hbGetU32LE(payload.data());
        EXPECT_GE(channel, 1u);
        EXPECT_EQ(hbGetU32LE(payload.data() + 4), 0u);

        uint32_t lastTs = 0;
        for (const auto& f : frames) {
            EXPECT_EQ(f.codec, static_cast<unsigned>(c.codec));
            // Every frame must carry flags 2, the session's channel, the codec's size, and a
            // timestamp that never goes backwards.
            EXPECT_EQ(f.flags, 2u);
            EXPECT_EQ(f.channel, channel);
            if (c.bytes) {
                EXPECT_EQ(f.bytes, c.bytes);
            } else {
                EXPECT_GT(f.bytes, 0);
            }
            EXPECT_GE(f.lag, 0);  // the local tick at sending
            EXPECT_LT(f.lag, 3000);
            EXPECT_GE(f.ts, lastTs);
            lastTs = f.ts;
        }
        auto heard = g_camA->heard(heardFrom);
        // At least 30 frames of 80 samples, the smallest (A-law) frame. The first 800 samples, 100
        // ms at 8 kHz, are skipped before the SNR check.
        EXPECT_GE(heard.size(), 30u * 80);
        EXPECT_GT(toneSnrDb(heard, 1000, 800), c.minSnrDb);
    }

    // MP3 captures but sends nothing; the camera was still told to listen.
    const size_t from = g_camA->frames().size();
    const size_t startsBefore = g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size();
    // MP3 is accepted and keeps the threads running for 700 ms, yet sends no frame. The stop
    // message is then polled for up to 5 s.
    ASSERT_EQ(apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_MP3), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(talking(s.h));
    const size_t stopsBefore = g_camA->commands(IOTYPE_CAM_SPEAKERSTOP).size();
    apiStopSpeak(s.h);
    const auto t0 = Clock::now();
    while (g_camA->commands(IOTYPE_CAM_SPEAKERSTOP).size() <= stopsBefore && msSince(t0) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_camA->commands(IOTYPE_CAM_SPEAKERSTOP).size(), stopsBefore + 1);
    EXPECT_EQ(g_camA->frames().size(), from);
    EXPECT_EQ(g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size(), startsBefore + 1);
}

TEST_F(TalkBack, RefusedStartsReturnTheirCodeAndStartNothing) {
    // A null handle gives -1, and stopping a null handle must simply return.
    EXPECT_EQ(apiStartSpeak(nullptr, MEDIA_CODEC_AUDIO_G711A), -1);
    apiStopSpeak(nullptr);

    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    const size_t startsBefore = g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size();
    // Each refused codec gives -1, starts no worker, and sends no start message within 200 ms.
    for (int32_t codec : {200, 136, 144, 0, -2}) {
        SCOPED_TRACE(codec);
        EXPECT_EQ(apiStartSpeak(s.h, codec), -1);
        EXPECT_FALSE(talking(s.h));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size(), startsBefore);

    // No platform session, so no free channel.
    Session idle;
    idle.h = apiCreateObj(0, nullptr, nullptr, nullptr);
    ASSERT_NE(idle.h, nullptr);
    // A handle that never connected has no channel and gets -2.
    EXPECT_EQ(apiStartSpeak(idle.h, MEDIA_CODEC_AUDIO_G711A), -2);
    EXPECT_FALSE(talking(idle.h));
    apiStopSpeak(idle.h);  // without a start: nothing to end

    // The session is kept but its channel is stopped: the start message
    // cannot be sent, and its send result comes back.
    Session kept;
    ASSERT_TRUE(kept.connect(g_camA->uid));
    // apiDisconnect2 keeps the session, so the start fails on sending: the result is negative but
    // neither -1 nor -2.
    apiDisconnect2(kept.h);
    int32_t rc = apiStartSpeak(kept.h, MEDIA_CODEC_AUDIO_G711A);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, -2);
    EXPECT_NE(rc, -1);
    EXPECT_FALSE(talking(kept.h));

    // The camera ends the channel: the start message is refused.
    ASSERT_EQ(apiSendIOCtrl(s.h, kStopChannel, nullptr, 0), 0);
    const auto t0 = Clock::now();
    // Starts may still succeed until the camera's stop takes effect, so each success is stopped
    // and retried every 50 ms for up to 5 s.
    do {
        rc = apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A);
        if (rc == 0) apiStopSpeak(s.h);  // the stop had not arrived yet
        else break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (msSince(t0) < 5000);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, -2);
    EXPECT_FALSE(talking(s.h));
}

TEST_F(TalkBack, ASecondStartWhileTalkingChangesNothing) {
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    const size_t from = g_camA->frames().size();
    const size_t startsBefore = g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size();
    ASSERT_EQ(apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A), 0);
    ASSERT_GE(g_camA->waitFrames(from, 10, 10000).size(), 10u);
    // The second start reports 0 but must keep A-law: every frame stays A-law and only one start
    // message is sent.
    EXPECT_EQ(apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711U), 0);
    int32_t codec = -1;
    apiGetObjInfo(s.h, 0, &codec);  // (no such item: nothing written)
    EXPECT_EQ(codec, -1);
    // The camera's audio-format reply may still arrive and set the codec for
    // the next start; the refused second start itself must not.
    EXPECT_NE(core(s.h).info().nCodeID_audioSpeak.load(), MEDIA_CODEC_AUDIO_G711U);
    auto frames = g_camA->waitFrames(from, 40, 10000);
    apiStopSpeak(s.h);
    settle();
    ASSERT_GE(frames.size(), 40u);
    for (const auto& f : frames) EXPECT_EQ(f.codec, static_cast<unsigned>(MEDIA_CODEC_AUDIO_G711A));
    EXPECT_EQ(g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size(), startsBefore + 1);
}

// Two starts on one session at once make one run: one microphone, one
// start message, and the audio reaches the channel that message named.
TEST_F(TalkBack, TwoStartsAtOnceMakeOneRun) {
    MicrophoneFactory microphones(true);
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const size_t from = g_camA->frames().size();
        const size_t startsBefore = g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size();
        // The latch releases both callers together so that their starts overlap. rc starts at -9
        // so a call that never ran fails the check.
        std::latch go(2);
        int32_t rc[2] = {-9, -9};
        std::thread other([&] {
            go.arrive_and_wait();
            rc[1] = apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A);
        });
        go.arrive_and_wait();
        rc[0] = apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A);
        other.join();
        EXPECT_EQ(rc[0], 0);
        EXPECT_EQ(rc[1], 0);

        auto frames = g_camA->waitFrames(from, 10, 10000);
        // Exactly one microphone is open while running, and none after the stop, with no run left
        // behind.
        EXPECT_EQ(g_openMicrophones.load(), 1);
        apiStopSpeak(s.h);
        EXPECT_FALSE(talking(s.h));
        EXPECT_EQ(core(s.h).leftBehindCount(), 0u);
        EXPECT_EQ(g_openMicrophones.load(), 0);

        ASSERT_GE(frames.size(), 10u);
        auto starts = g_camA->commands(IOTYPE_CAM_SPEAKERSTART);
        ASSERT_EQ(starts.size(), startsBefore + 1);
        // Every frame must go to the channel that the single start message named.
        const uint32_t channel = firstU32(starts.back().payload);
        for (const auto& f : frames) ASSERT_EQ(f.channel, channel);
    }
}

// A start that lands while a disconnect runs fails, tells the camera
// nothing and starts no thread. A frame callback holds the disconnect up
// until the start was tried.
TEST_F(TalkBack, AStartDuringADisconnectFailsAndSendsNothing) {
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    struct Gate {
        std::atomic<bool> entered{false};
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
    } gate;
    // The first frame blocks on the gate and later ones pass, holding up the disconnect until the
    // gate opens.
    apiRegCB_OnAVFrame(s.h, [](char*, int, void*, int, unsigned, void* user) {
        auto* g = static_cast<Gate*>(user);
        if (!g->entered.exchange(true)) g->opened.wait();
    }, &gate);
    // Video is started only so that frames reach the callback.
    ASSERT_EQ(apiStartVideo(s.h), 0);
    auto t0 = Clock::now();
    while (!gate.entered.load() && msSince(t0) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(gate.entered.load());
    // The disconnect runs on its own thread, since it stays blocked until the gate opens.
    std::thread disconnecting([&] { apiDisconnect(s.h, 1); });
    t0 = Clock::now();
    while (!core(s.h).disconnectRunning() && msSince(t0) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(core(s.h).disconnectRunning());

    const size_t startsBefore = g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size();
    const int32_t rc = apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A);
    // The gate opens only after the start has returned, so the start is known to have landed
    // during the disconnect.
    gate.open.set_value();
    disconnecting.join();
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(talking(s.h));
    settle();  // time for a message that should not have been sent
    EXPECT_EQ(g_camA->commands(IOTYPE_CAM_SPEAKERSTART).size(), startsBefore);
}

// Every way talk-back ends is quick, ends both threads, closes the
// microphone and leaves no run behind.
TEST_F(TalkBack, StopsAndDisconnectsEndTalkBackQuickly) {
    MicrophoneFactory microphones(true);
    enum class Phase { WaitingForCamera, Capturing };
    enum class How { Stop, Disconnect };
    struct Case {
        Phase phase;
        How how;
    } cases[] = {
        {Phase::WaitingForCamera, How::Stop},
        {Phase::WaitingForCamera, How::Disconnect},
        {Phase::Capturing, How::Stop},
        {Phase::Capturing, How::Disconnect},
    };
    for (const Case& c : cases) {
        // Numbers the cases 0 to 3 as phase × 2 + how.
        SCOPED_TRACE(static_cast<int>(c.phase) * 2 + static_cast<int>(c.how));
        Session s;
        ASSERT_TRUE(s.connect(g_camA->uid));
        const bool waiting = c.phase == Phase::WaitingForCamera;
        // In the waiting cases the camera is told to ignore talk-back, so the run never gets past
        // waiting and opens no microphone.
        ASSERT_EQ(sendU32(s.h, kIgnoreTalkback, waiting ? 1 : 0), 0);
        ASSERT_EQ(apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A), 0);
        if (waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // into a later wait slice
            EXPECT_EQ(g_openMicrophones.load(), 0);
        } else {
            const auto t0 = Clock::now();
            while (g_openMicrophones.load() == 0 && msSince(t0) < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(g_openMicrophones.load(), 1);
        }
        EXPECT_TRUE(talking(s.h));
        const auto t0 = Clock::now();
        if (c.how == How::Stop) apiStopSpeak(s.h);
        else apiDisconnect(s.h, 1);
        const long ms = msSince(t0);
        // Bounded by one wait slice (1 s), well inside the stop's own 2 s wait.
        EXPECT_LT(ms, static_cast<long>(halbrisk::kSpeakStopWaitMs) - 200);
        EXPECT_FALSE(talking(s.h));
        EXPECT_EQ(core(s.h).leftBehindCount(), 0u);
        EXPECT_EQ(g_openMicrophones.load(), 0);
        // After the stop, the speak channel is reset to -1.
        EXPECT_EQ(core(s.h).info().mnAVChannelSpeak.load(), -1);
        if (c.how == How::Disconnect) {
            EXPECT_TRUE(s.waitStatus(HB_STATUS_KIND_STATE, HB_STATE_CLOSED, 1000));
        } else if (waiting) {
            // After a plain stop the session still works, so the camera is restored here. After a
            // disconnect, the final session below restores it.
            EXPECT_EQ(sendU32(s.h, kIgnoreTalkback, 0), 0);
        }
    }
    // Leaves camera A answering talk-back for the later tests.
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    EXPECT_EQ(sendU32(s.h, kIgnoreTalkback, 0), 0);
}

TEST_F(TalkBack, WithoutAMicrophoneNothingIsSentAndTheStopIsQuick) {
    MicrophoneFactory none(false);
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    const size_t from = g_camA->frames().size();
    ASSERT_EQ(apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A), 0);
    // With no microphone, the sampling worker stays alive, waiting for its stop, yet the stop
    // still ends within 1 s and no frame is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(core(s.h).workerRunning(halbrisk::Worker::SampleAudio));  // waits for its stop
    const auto t0 = Clock::now();
    apiStopSpeak(s.h);
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_FALSE(talking(s.h));
    settle();
    EXPECT_EQ(g_camA->frames().size(), from);
}

TEST_F(TalkBack, ALongALawRunKeepsItsLatencyBounded) {
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    const size_t from = g_camA->frames().size();
    ASSERT_EQ(apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A), 0);
    // 800 blocks of 10 ms: eight seconds of sound, however long the build
    // takes to carry them.
    auto frames = g_camA->waitFrames(from, 800, quillon::test::scaledMs(8000) + 10000);
    apiStopSpeak(s.h);
    settle();
    ASSERT_GE(frames.size(), 800u);
    // Mean lag over a range of frames; the first and last 100 are compared to see whether the lag
    // grows.
    auto meanLag = [](auto begin, auto end) {
        double sum = 0;
        for (auto it = begin; it != end; ++it) sum += it->lag;
        return sum / static_cast<double>(end - begin);
    };
    const double early = meanLag(frames.begin(), frames.begin() + 100);
    const double late = meanLag(frames.end() - 100, frames.end());
    int maxLag = 0;
    for (const auto& f : frames) maxLag = std::max(maxLag, f.lag);
    EXPECT_LT(late, 250.0);
    EXPECT_LT(late - early, 150.0);  // it does not grow with the run
    EXPECT_LT(maxLag, 2000);
    // Frame numbers must rise strictly, with no repeats or reordering.
    for (size_t i = 1; i < frames.size(); ++i) ASSERT_GT(frames[i].no, frames[i - 1].no);
}

TEST_F(TalkBack, StormsOfStartsAndStopsLeaveNothingBehind) {
    Session s;
    ASSERT_TRUE(s.connect(g_camA->uid));
    const int32_t codecs[] = {MEDIA_CODEC_AUDIO_G711A, MEDIA_CODEC_AUDIO_SPEEX, MEDIA_CODEC_AUDIO_G726,
                              MEDIA_CODEC_AUDIO_PCM, MEDIA_CODEC_AUDIO_G711U};
    // Thirty rounds cycle through five codecs and wait 0, 15, 30 or 45 ms before ending, so stops
    // land at different points. Rounds 9, 19 and 29 disconnect and reconnect instead of stopping.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(apiStartSpeak(s.h, codecs[i % 5]), 0) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds((i % 4) * 15));
        if (i % 10 == 9) {
            apiDisconnect(s.h, 1);
            ASSERT_FALSE(talking(s.h));
            // Only reports after `before` count, so the previous connected state cannot satisfy
            // the wait.
            const size_t before = s.statusCount();
            apiConnect(s.h, 0);
            ASSERT_TRUE(s.waitStatus(HB_STATUS_KIND_STATE, HB_STATE_CONNECTED, 15000, before));
        } else {
            apiStopSpeak(s.h);
        }
        ASSERT_FALSE(talking(s.h)) << i;
    }
    EXPECT_EQ(core(s.h).leftBehindCount(), 0u);
    // Every Speex encoder went back to the pool.
    std::vector<hSpeexEnc> taken;
    int err = 0;
    // If every Speex encoder went back to the pool, all 16 direct initializations succeed.
    for (int i = 0; i < 16; ++i) taken.push_back(speexEncInit(0, 8, &err));
    for (auto h : taken) EXPECT_NE(h, nullptr);
    for (auto& h : taken) speexEncDeinit(&h);

    // And talk-back still works afterwards.
    settle();
    const size_t from = g_camA->frames().size();
    ASSERT_EQ(apiStartSpeak(s.h, MEDIA_CODEC_AUDIO_G711A), 0);
    EXPECT_GE(g_camA->waitFrames(from, 10, 10000).size(), 10u);
    apiStopSpeak(s.h);
    settle();
}

TEST_F(TalkBack, TwoSessionsTalkAtOnceEachWithItsOwnCodecAndFrameInformation) {
    struct Pair {
        int32_t codecA, codecB;
    } pairs[] = {{MEDIA_CODEC_AUDIO_G711A, MEDIA_CODEC_AUDIO_SPEEX}, {MEDIA_CODEC_AUDIO_SPEEX, MEDIA_CODEC_AUDIO_SPEEX}};
    Session a, b;
    ASSERT_TRUE(a.connect(g_camA->uid));
    ASSERT_TRUE(b.connect(g_camB->uid));
    for (const Pair& p : pairs) {
        // Labels each pair as codecA × 1000 + codecB.
        SCOPED_TRACE(p.codecA * 1000 + p.codecB);
        const size_t fromA = g_camA->frames().size(), fromB = g_camB->frames().size();
        const size_t heardA = g_camA->heardBytes(), heardB = g_camB->heardBytes();
        // Both sessions start at the same time, and in the second pair both use Speex, so two
        // Speex encoders run at once.
        std::thread startB([&] { EXPECT_EQ(apiStartSpeak(b.h, p.codecB), 0); });
        EXPECT_EQ(apiStartSpeak(a.h, p.codecA), 0);
        startB.join();
        auto framesA = g_camA->waitFrames(fromA, 40, 10000);
        auto framesB = g_camB->waitFrames(fromB, 40, 10000);
        // Both sessions stop at the same time as well.
        std::thread stopB([&] { apiStopSpeak(b.h); });
        apiStopSpeak(a.h);
        stopB.join();
        settle();
        ASSERT_GE(framesA.size(), 40u);
        ASSERT_GE(framesB.size(), 40u);
        for (const auto& f : framesA) ASSERT_EQ(f.codec, static_cast<unsigned>(p.codecA));
        for (const auto& f : framesB) ASSERT_EQ(f.codec, static_cast<unsigned>(p.codecB));
        for (const auto& f : framesA) ASSERT_EQ(f.flags, 2u);
        for (const auto& f : framesB) ASSERT_EQ(f.flags, 2u);
        EXPECT_GT(toneSnrDb(g_camA->heard(heardA), 1000, 800), 12);
        EXPECT_GT(toneSnrDb(g_camB->heard(heardB), 1000, 800), 12);
    }
}
