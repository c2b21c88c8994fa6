// Session objects over the real platform libraries, a master server and
// simulated cameras on loopback: the calling order of the main program, the
// status pairs, the state table, shared sessions, the three disconnects, the
// platform reference count and the command channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera_world.h"
#include "halbrisk/halbrisk.h"
#include "nimb_apis.h"
#include "nimb_test.h"
#include "platform/sys/thread.h"
#include "ravio.h"
#include "session/core.h"
#include "session/platform_ref.h"
#include "status_log.h"

using namespace hbtest;
using halbrisk::CNIMBCore;
using halbrisk::platformReferences;

namespace {

constexpr Status kConnecting{0, 1, 0};
constexpr Status kConnected{0, 2, 0};
constexpr Status kClosed{0, 3, 0};

int32_t sessionId(HB_HANDLE h) {
    int32_t sid = -99;
    apiGetObjInfo(h, HB_INFO_SESSION_ID, &sid);
    return sid;
}

CNIMBCore* core(HB_HANDLE h) { return CNIMBCore::fromHandle(h); }

long countOf(StatusLog& log, const Status& wanted) {
    auto st = log.statuses();
    return std::count(st.begin(), st.end(), wanted);
}

// Whether the platform library is initialised now, asked of the library
// itself: an initialisation then answers "already"; one that succeeds is
// undone at once.
bool platformInitialised() {
    const int32_t rc = NIMB_Initialize(0, "127.0.0.1:9", "", "", "");
    if (rc == NIMB_ER_NOERROR) NIMB_DeInitialize();
    return rc == NIMB_ER_ALREADY_INITIALIZED;
}

long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

class SessionTest : public ::testing::Test {
protected:
    // A failed assertion here would only mark the tests skipped: each test
    // fails in SetUp when the camera is not there.
    static void SetUpTestSuite() {
        world_ = new CameraWorld();
        if (world_->startMaster()) cam_ = world_->startCamera();
    }
    void SetUp() override { ASSERT_NE(cam_, nullptr) << "the master server or the camera did not start"; }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
        cam_ = nullptr;
    }
    void TearDown() override { EXPECT_EQ(platformReferences(), 0) << "a test left a session"; }

    // A session of the main program's kind: created with NULL strings, then
    // given its connection information.
    HB_HANDLE make(StatusLog& log, uint32_t tag, const Camera& cam, int32_t sid = -1,
                   const char* password = nullptr) {
        HB_HANDLE h = apiCreateObj(0, nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        log.attach(h);
        apiSetConnInfo(h, tag, cam.uid.c_str(), cam.account.c_str(),
                       password ? password : cam.password.c_str(), sid);
        return h;
    }
    // Sends the camera's echo request and waits for one more echo reply.
    bool echo(HB_HANDLE h, StatusLog& log) {
        auto replies = [&] {
            auto m = log.messages();
            return std::count_if(m.begin(), m.end(), [](const IOCtrlMsg& x) { return x.type == 0xFF02; });
        };
        const auto before = replies();
        const uint8_t hello[] = {'h', 'i'};
        if (apiSendIOCtrl(h, 0xFF01, hello, 2) != 0) return false;
        return log.waitUntil([&] {
            size_t n = 0;
            for (auto& m : log.messagesLocked()) n += m.type == 0xFF02;
            return static_cast<long>(n) > before;
        }, 5000);
    }

    static CameraWorld* world_;
    static Camera* cam_;
};
CameraWorld* SessionTest::world_ = nullptr;
Camera* SessionTest::cam_ = nullptr;

}  // namespace

TEST_F(SessionTest, CallingOrderOfTheMainProgramFromCreateToRelease) {
    StatusLog log;
    HB_HANDLE h = apiCreateObj(5, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(platformReferences(), 1);
    EXPECT_STREQ(apiGetUID(h), "");  // NULL strings store nothing
    log.attach(h);
    apiSetConnInfo(h, 17, cam_->uid.c_str(), cam_->account.c_str(), cam_->password.c_str(), -1);
    EXPECT_EQ(apiGetUID(h), apiGetUID(h));
    EXPECT_EQ(std::string(apiGetUID(h)), cam_->uid);
    uint8_t mode = 0;
    apiGetObjInfo(h, HB_INFO_SESSION_MODE, &mode);
    EXPECT_EQ(mode, 255);

    EXPECT_EQ(apiConnect(h, 0), 0);
    ASSERT_TRUE(log.waitStatus(0, 2));
    auto st = log.statuses();
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(st[0], kConnecting);
    EXPECT_EQ(st[1], kConnected);
    EXPECT_EQ(st[1].tag, 17u);
    EXPECT_GE(sessionId(h), 0);
    apiGetObjInfo(h, HB_INFO_SESSION_MODE, &mode);
    EXPECT_LE(mode, 2);
    uint8_t info[64];
    std::memset(info, 0xEE, sizeof info);
    apiGetObjInfo(h, HB_INFO_SESSION_INFO, info);
    EXPECT_EQ(info[0], mode);
    int32_t untouched = 12345;
    apiGetObjInfo(h, 9, &untouched);
    apiGetObjInfo(h, 0, &untouched);
    EXPECT_EQ(untouched, 12345);

    // The connect asked the camera for its audio format on this channel; the
    // camera's reply reached the callback and set the talk-back codec.
    ASSERT_TRUE(log.waitMessage(IOTYPE_CAM_GETAUDIOOUTFORMAT_RESP));
    auto req = cam_->commandsOfType(IOTYPE_CAM_GETAUDIOOUTFORMAT_REQ);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(req.back().payload, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(core(h)->info().nCodeID_audioSpeak.load(), MEDIA_CODEC_AUDIO_ADPCM);

    EXPECT_TRUE(echo(h, log));
    EXPECT_EQ(apiConnect(h, 3), 0);  // connected: only the stream index changes
    EXPECT_EQ(core(h)->info().StreamIndex.load(), 3);
    EXPECT_EQ(apiDisconnect(h, 0), 0);
    st = log.statuses();
    EXPECT_EQ(st.back(), kClosed);
    EXPECT_EQ(std::count(st.begin(), st.end(), kConnecting), 1);
    EXPECT_EQ(sessionId(h), -1);
    apiReleaseObj(&h);
    EXPECT_NE(h, nullptr);  // left as it was
}

TEST_F(SessionTest, ConnectFailuresReportTheirStatusAndLeaveTheRightState) {
    struct Case {
        const char* name;
        std::string uid;
        const char* password;
        int expected;
        bool retryAtOnce;  // failed channel start: idle again
    } cases[] = {
        {"empty UID", "", nullptr, HB_ERR_EMPTY_UID, false},
        {"unknown UID", "HB-NOBODY-HOME", nullptr, NIMB_ER_UNKNOWN_DEVICE, false},
        {"wrong password", cam_->uid, "wrong", RAV_ER_WRONG_VIEWACCorPWD, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusLog log;
        HB_HANDLE h = apiCreateObj(0, nullptr, nullptr, nullptr);
        log.attach(h);
        apiSetConnInfo(h, 3, c.uid.c_str(), cam_->account.c_str(),
                       c.password ? c.password : cam_->password.c_str(), -1);
        apiConnect(h, 0);
        ASSERT_TRUE(log.waitStatus(1, c.expected));
        EXPECT_EQ(log.statuses().front(), kConnecting);
        EXPECT_EQ(sessionId(h), -1);
        // A second connect: at once after a failed channel start, nothing in
        // the failed state until a disconnect.
        apiConnect(h, 0);
        if (c.retryAtOnce) {
            EXPECT_TRUE(log.waitStatus(1, c.expected, 10000, 2));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(log.statuses().size(), 2u);
            EXPECT_EQ(apiDisconnect(h, 1), 0);
            EXPECT_EQ(log.statuses().size(), 2u);  // nothing was open: no (0,3)
            apiConnect(h, 0);
            EXPECT_TRUE(log.waitStatus(1, c.expected, 10000, 2));
        }
        apiReleaseObj(&h);
    }
}

// A host with a key of its own answers the LAN search for a camera that
// only the LAN finds, first, and refuses the password: the connect passes it
// over for the camera that answers after it, and reports the refusal only
// when nothing else is left.
TEST_F(SessionTest, ALanStandInThatRefusesThePasswordIsPassedOverForTheCamera) {
    struct Case {
        const char* name;
        bool cameraThere;
    } cases[] = {{"the camera answers after the stand-in", true}, {"only the stand-in answers", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uid = "HB-LANFIRST-" + std::to_string(getpid() % 100000) + "-" + std::to_string(n++);
        Camera* standIn = world_->startLanCamera(uid, "not-the-password");
        ASSERT_NE(standIn, nullptr);
        Camera* real = c.cameraThere ? world_->startLanCamera(uid, cam_->password, 150) : nullptr;
        if (c.cameraThere) {
            ASSERT_NE(real, nullptr);
        }
        StatusLog log;
        HB_HANDLE h = apiCreateObj(0, nullptr, nullptr, nullptr);
        log.attach(h);
        apiSetConnInfo(h, 5, uid.c_str(), cam_->account.c_str(), cam_->password.c_str(), -1);
        apiConnect(h, 0);
        if (c.cameraThere) {
            ASSERT_TRUE(log.waitStatus(0, 2)) << "not connected";
            uint8_t mode = 255;
            apiGetObjInfo(h, HB_INFO_SESSION_MODE, &mode);
            EXPECT_EQ(mode, 2);
            EXPECT_TRUE(echo(h, log));
            EXPECT_FALSE(real->commands().empty());
            EXPECT_EQ(apiDisconnect(h, 1), 0);
        } else {
            ASSERT_TRUE(log.waitStatus(1, RAV_ER_WRONG_VIEWACCorPWD));
        }
        EXPECT_EQ(countOf(log, Status{1, RAV_ER_WRONG_VIEWACCorPWD, 0}), c.cameraThere ? 0 : 1);
        EXPECT_TRUE(standIn->commands().empty());
        apiReleaseObj(&h);
    }
}

TEST_F(SessionTest, ThreadThatCannotStartReportsMinus1000AndConnectCanBeRetried) {
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    platform::failNextThreadStarts(1);
    EXPECT_EQ(apiConnect(h, 0), 0);
    auto st = log.statuses();  // both on the caller's thread, before return
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0], kConnecting);
    EXPECT_EQ(st[1], (Status{1, HB_ERR_THREAD_START, 0}));
    apiConnect(h, 0);
    EXPECT_TRUE(log.waitStatus(0, 2));
    apiReleaseObj(&h);
    EXPECT_EQ(log.statuses().back(), kClosed);  // release disconnects

    // An asynchronous disconnect without a thread runs on the caller and
    // still calls back.
    StatusLog log2;
    HB_HANDLE h2 = make(log2, 2, *cam_);
    apiConnect(h2, 0);
    ASSERT_TRUE(log2.waitStatus(0, 2));
    static std::atomic<long> completed;
    completed = 0;
    tagDisconnParam p{15000, [](int result, long user) { completed = result == 0 ? user : -1; }, 77};
    platform::failNextThreadStarts(1);
    EXPECT_EQ(apiBeginDisconnect(h2, 1, &p), 0);
    EXPECT_EQ(completed.load(), 77);
    EXPECT_EQ(log2.statuses().back(), kClosed);
    apiReleaseObj(&h2);
}

TEST_F(SessionTest, SecondChannelSharesTheFirstOnesSession) {
    StatusLog logA, logB, logC;
    HB_HANDLE a = make(logA, 8, *cam_);
    apiConnect(a, 0);
    ASSERT_TRUE(logA.waitStatus(0, 2));
    const int32_t sid = sessionId(a);
    ASSERT_GE(sid, 0);

    HB_HANDLE b = make(logB, 9, *cam_, sid);
    apiConnect(b, 1);
    ASSERT_TRUE(logB.waitStatus(0, 2));
    EXPECT_EQ(sessionId(b), sid);
    ASSERT_TRUE(logB.waitMessage(IOTYPE_CAM_GETAUDIOOUTFORMAT_RESP));
    bool askedForChannel1 = false;
    for (auto& c : cam_->commandsOfType(IOTYPE_CAM_GETAUDIOOUTFORMAT_REQ))
        askedForChannel1 |= c.channel == 1 && u32At(c, 0) == 1;
    EXPECT_TRUE(askedForChannel1);

    // apiDisconnect2 keeps the shared session; the object reconnects on it.
    EXPECT_EQ(apiDisconnect2(b), 0);
    EXPECT_EQ(countOf(logB, kClosed), 0);
    EXPECT_EQ(sessionId(b), sid);
    EXPECT_TRUE(echo(a, logA));
    apiConnect(b, 1);
    ASSERT_TRUE(logB.waitStatus(0, 2, 10000, 2));
    EXPECT_EQ(sessionId(b), sid);
    apiDisconnect2(b);

    // A channel start that fails on the shared session leaves that session
    // open for the others and returns the object to idle.
    HB_HANDLE c = make(logC, 10, *cam_, sid, "wrong");
    apiConnect(c, 2);
    ASSERT_TRUE(logC.waitStatus(1, RAV_ER_WRONG_VIEWACCorPWD));
    EXPECT_EQ(sessionId(c), -1);
    EXPECT_TRUE(echo(a, logA));
    EXPECT_EQ(apiDisconnect(c, 1), 0);
    EXPECT_EQ(countOf(logC, kClosed), 0);

    apiReleaseObj(&c);
    // b never connected since its apiDisconnect2 but holds the shared id:
    // apiReleaseObj (an apiDisconnect) closes it and says so.
    apiReleaseObj(&b);
    EXPECT_EQ(logB.statuses().back(), kClosed);
    apiDisconnect(a, 0);
    apiReleaseObj(&a);
}

TEST_F(SessionTest, DisconnectsOfIdleAndKeptSessions) {
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    EXPECT_EQ(apiDisconnect(h, 1), 0);  // never connected: nothing to do
    EXPECT_EQ(apiDisconnect2(h), 0);
    EXPECT_TRUE(log.statuses().empty());

    apiConnect(h, 0);
    ASSERT_TRUE(log.waitStatus(0, 2));
    const int32_t sid = sessionId(h);
    apiDisconnect2(h);  // kept session
    EXPECT_EQ(sessionId(h), sid);
    EXPECT_EQ(countOf(log, kClosed), 0);
    apiConnect(h, 0);  // reuses the kept session, no connect by UID
    ASSERT_TRUE(log.waitStatus(0, 2, 10000, 2));
    EXPECT_EQ(sessionId(h), sid);
    apiDisconnect2(h);
    apiDisconnect(h, 0);  // closes the kept session
    EXPECT_EQ(log.statuses().back(), kClosed);
    EXPECT_EQ(sessionId(h), -1);
    apiReleaseObj(&h);
}

TEST_F(SessionTest, AsynchronousDisconnectReportsThenCallsBack) {
    StatusLog log;
    HB_HANDLE h = make(log, 4, *cam_);
    apiConnect(h, 0);
    ASSERT_TRUE(log.waitStatus(0, 2));
    struct Done {
        std::atomic<int> calls{0};
        std::atomic<size_t> statusesBefore{0};
        StatusLog* log;
    };
    static Done done;
    done.calls = 0;
    done.log = &log;
    tagDisconnParam p{15000,
                      [](int, long user) {
                          done.statusesBefore = reinterpret_cast<StatusLog*>(user)->statuses().size();
                          ++done.calls;
                      },
                      reinterpret_cast<long>(&log)};
    EXPECT_EQ(apiBeginDisconnect(h, 1, &p), 0);
    ASSERT_TRUE(log.waitUntil([&] { return done.calls.load() == 1; }, 10000));
    EXPECT_EQ(log.statuses().back(), kClosed);
    EXPECT_EQ(done.statusesBefore.load(), log.statuses().size());  // (0,3) came first
    EXPECT_EQ(sessionId(h), -1);
    apiReleaseObj(&h);
}

TEST_F(SessionTest, AsynchronousDisconnectClosesTheSessionOpenWhenItBegan) {
    // The slot gets a new camera while the old one's disconnect still runs:
    // the old camera's session must not be left open.
    StatusLog log;
    HB_HANDLE h = make(log, 4, *cam_);
    apiConnect(h, 0);
    ASSERT_TRUE(log.waitStatus(0, 2));
    const int32_t sid = sessionId(h);
    ASSERT_GE(sid, 0);
    static std::atomic<int> calls;
    calls = 0;
    tagDisconnParam p{15000, [](int, long) { ++calls; }, 0};
    ASSERT_EQ(apiBeginDisconnect(h, 1, &p), 0);
    apiSetConnInfo(h, 4, "OTHER-CAMERA-UID", "admin", "other-pw", -1);
    ASSERT_TRUE(log.waitUntil([&] { return calls.load() == 1; }, 10000));
    uint8_t info[HB_SESSION_INFO_SIZE] = {};
    EXPECT_NE(NIMB_Session_Check(sid, info), 0) << "the session stayed open";
    EXPECT_EQ(countOf(log, kClosed), 1);
    EXPECT_EQ(sessionId(h), -1);
    EXPECT_STREQ(apiGetUID(h), "OTHER-CAMERA-UID");
    apiReleaseObj(&h);
}

TEST_F(SessionTest, NewConnectionInformationNeverMakesAConnectedObjectForgetItsSession) {
    // The platform allows 16 sessions: a session forgotten per round would
    // refuse the 17th connect (-18) and leave the count raised.
    const uint32_t openBefore = NIMB_Test_Open_Client_Sessions();
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        apiConnect(h, 0);
        ASSERT_TRUE(log.waitStatus(0, 2, 10000, static_cast<size_t>(round + 1)));
        const int32_t sid = sessionId(h);
        ASSERT_GE(sid, 0);
        apiSetConnInfo(h, 1, cam_->uid.c_str(), cam_->account.c_str(), cam_->password.c_str(), -1);
        apiDisconnect(h, 1);
        ASSERT_EQ(countOf(log, kClosed), round + 1) << "the disconnect closed nothing";
        uint8_t info[HB_SESSION_INFO_SIZE] = {};
        ASSERT_NE(NIMB_Session_Check(sid, info), 0) << "the session stayed open";
    }
    EXPECT_EQ(NIMB_Test_Open_Client_Sessions(), openBefore);
    for (auto& st : log.statuses()) EXPECT_NE(st.kind, 1) << "error " << st.value;

    // A kept session stays named after new information given while
    // connected, so that a later apiDisconnect still closes it.
    apiConnect(h, 0);
    ASSERT_TRUE(log.waitStatus(0, 2, 10000, kRounds + 1));
    const int32_t kept = sessionId(h);
    apiSetConnInfo(h, 1, cam_->uid.c_str(), cam_->account.c_str(), cam_->password.c_str(), -1);
    apiDisconnect2(h);
    EXPECT_EQ(sessionId(h), kept);
    apiDisconnect(h, 1);
    EXPECT_EQ(countOf(log, kClosed), kRounds + 1);
    EXPECT_EQ(NIMB_Test_Open_Client_Sessions(), openBefore);

    StatusLog otherLog;
    HB_HANDLE other = make(otherLog, 2, *cam_);
    apiConnect(other, 0);
    EXPECT_TRUE(otherLog.waitStatus(0, 2));
    apiDisconnect(other, 1);
    EXPECT_EQ(NIMB_Test_Open_Client_Sessions(), openBefore);
    apiReleaseObj(&other);
    apiReleaseObj(&h);
}

TEST_F(SessionTest, DisconnectDoesNotWaitOutTheCommandReceiversWait) {
    // Right after a command reply the command thread has begun a new wait
    // for the next message; the disconnect must end that wait, not sit it
    // out (a second), and the ended wait reports nothing. A camera of its
    // own: the suite's camera keeps a log of every command it was sent.
    Camera* cam = world_->startCamera();
    ASSERT_NE(cam, nullptr);
    StatusLog log;
    HB_HANDLE h = make(log, 3, *cam);
    static std::atomic<int> frames;
    frames = 0;
    apiRegCB_OnAVFrame(h, [](char*, int, void*, int, unsigned, void*) { ++frames; }, nullptr);
    std::vector<long long> took;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        apiConnect(h, 0);
        ASSERT_TRUE(log.waitStatus(0, 2, 10000, static_cast<size_t>(round + 1)));
        ASSERT_EQ(apiStartVideo(h), 0);
        ASSERT_EQ(apiStartAudio(h), 0);
        const int before = frames.load();
        ASSERT_TRUE(log.waitUntil([&] { return frames.load() > before + 10; }, 10000));
        ASSERT_TRUE(echo(h, log));
        const auto t0 = std::chrono::steady_clock::now();
        apiDisconnect(h, 1);
        took.push_back(msSince(t0));
    }
    std::sort(took.begin(), took.end());
    // Loose on purpose (a loaded machine, a sanitizer build): the wait it
    // must not sit out is a second long. The figures are measured in the
    // disconnect benchmark.
    EXPECT_LT(took[took.size() / 2], 500) << "slowest " << took.back() << " ms";
    for (auto& st : log.statuses()) EXPECT_NE(st.kind, 1) << "error " << st.value;
    EXPECT_EQ(countOf(log, kClosed), 5);
    apiReleaseObj(&h);
}

TEST_F(SessionTest, PlatformIsInitialisedByTheReferenceCount) {
    EXPECT_EQ(platformReferences(), 0);
    EXPECT_FALSE(platformInitialised());
    HB_HANDLE a = apiCreateObj(1, "X", "Y", "Z");
    HB_HANDLE b = apiCreateObj(2, nullptr, "Y", "Z");
    EXPECT_EQ(platformReferences(), 2);
    EXPECT_TRUE(platformInitialised());
    EXPECT_STREQ(apiGetUID(a), "X");
    EXPECT_STREQ(apiGetUID(b), "");
    apiReleaseObj(&a);
    EXPECT_EQ(platformReferences(), 1);
    EXPECT_TRUE(platformInitialised()) << "one object still lives";
    apiReleaseObj(&b);
    EXPECT_EQ(platformReferences(), 0);
    EXPECT_FALSE(platformInitialised()) << "de-initialised with the last release";

    // A LAN search without sessions initialises for itself only.
    __st_LanSearchInfo found[4];
    EXPECT_GE(apiGetLanObj(found, 4, 200), 0);
    EXPECT_EQ(platformReferences(), 0);
    EXPECT_FALSE(platformInitialised());

    // Initialised again after the last release: a connect works.
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    apiConnect(h, 0);
    EXPECT_TRUE(log.waitStatus(0, 2));
    apiReleaseObj(&h);

    uint32_t v[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    apiGetNIMBVer(v, 0);
    EXPECT_EQ(v[0], 0xAAAAAAAAu);
    apiGetNIMBVer(v, 1);
    EXPECT_NE(v[0], 0xAAAAAAAAu);
    EXPECT_EQ(v[1], 0xBBBBBBBBu);
    apiGetNIMBVer(v, 2);
    EXPECT_EQ(v[1], ravGetVersion());
}

TEST_F(SessionTest, ConnectionTextIsCutAt23Bytes) {
    const std::string longUid(40, 'U');
    HB_HANDLE h = apiCreateObj(1, longUid.c_str(), "a", "p");
    EXPECT_EQ(std::string(apiGetUID(h)), std::string(23, 'U'));
    apiSetConnInfo(h, 1, "short", longUid.c_str(), longUid.c_str(), -1);
    EXPECT_STREQ(apiGetUID(h), "short");
    EXPECT_EQ(std::strlen(core(h)->info().account), 23u);
    apiReleaseObj(&h);
}

TEST_F(SessionTest, LockedSendRefusesManagedTypesAndSpacesConcurrentSends) {
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    const uint8_t zeros[8] = {};
    // Not connected: the channel library's error comes back.
    EXPECT_LT(apiSendIOCtrl(h, 0xFF20, zeros, 8), 0);
    apiConnect(h, 0);
    ASSERT_TRUE(log.waitStatus(0, 2));
    for (int type : {0x1FF, 0x2FF, 0x300, 0x301, 0x350, 0x351})
        EXPECT_EQ(apiSendIOCtrl(h, type, zeros, 8), -1) << type;
    std::vector<uint8_t> big(1025, 0);
    EXPECT_EQ(apiSendIOCtrl(h, 0xFF21, big.data(), 1025), -1);

    constexpr int kPerThread = 5;
    auto t0 = std::chrono::steady_clock::now();
    auto sender = [&](uint32_t type) {
        for (int i = 0; i < kPerThread; ++i) {
            uint8_t d[4] = {static_cast<uint8_t>(i)};
            EXPECT_EQ(apiSendIOCtrl(h, type, d, 4), 0);
        }
    };
    std::thread t1(sender, 0xFF30), t2(sender, 0xFF31);
    t1.join();
    t2.join();
    // Every send holds the session lock for at least 10 ms.
    EXPECT_GE(msSince(t0), 2 * kPerThread * 10);
    apiDisconnect(h, 0);
    apiReleaseObj(&h);

    auto got = cam_->commands();
    int sent = 0;
    for (auto& c : got) {
        EXPECT_FALSE(c.type == 0x1FF || c.type == 0x2FF || c.type == 0x300 || c.type == 0x301 ||
                     c.type == 0x350 || c.type == 0x351 || c.type == 0xFF21);
        sent += c.type == 0xFF30 || c.type == 0xFF31;
    }
    EXPECT_EQ(sent, 2 * kPerThread);
}

TEST_F(SessionTest, AudioFormatReplyIsNotedOnlyForTheOwnChannel) {
    Camera* cam = world_->startCamera({"--speak-codec", "143"});
    ASSERT_NE(cam, nullptr);
    for (bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback);
        StatusLog log;
        HB_HANDLE h = make(log, 1, *cam);
        if (!withCallback) apiRegCB_OnRecvIOCtrl(h, nullptr, nullptr);
        apiConnect(h, 0);
        ASSERT_TRUE(log.waitStatus(0, 2));
        ASSERT_TRUE(log.waitUntil([&] { return core(h)->info().nCodeID_audioSpeak.load() == 143; }, 5000));
        // A reply for another channel: passed on, not noted.
        uint8_t other[8] = {7, 0, 0, 0, MEDIA_CODEC_AUDIO_G711A, 0, 0, 0};
        EXPECT_EQ(apiSendIOCtrl(h, 0xFF0B, other, 8), 0);
        if (withCallback) {
            ASSERT_TRUE(log.waitUntil([&] { return log.messagesLocked().size() >= 2; }, 5000));
            auto m = log.messages();
            EXPECT_EQ(m[1].type, IOTYPE_CAM_GETAUDIOOUTFORMAT_RESP);
            EXPECT_EQ(m[1].data[0], 7);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(log.messages().empty());
        }
        EXPECT_EQ(core(h)->info().nCodeID_audioSpeak.load(), 143);
        apiReleaseObj(&h);
    }
}

TEST_F(SessionTest, QualityReportRequestIsAnsweredAndItsPeriodApplied) {
    struct Case {
        const char* period;
        uint32_t reply;
        uint32_t appliedMs;
    } cases[] = {{"5", 5, 5000}, {"-1", 2, 2000}, {"0", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        Camera* cam = world_->startCamera({"--quality-period", c.period});
        ASSERT_NE(cam, nullptr);
        StatusLog log;
        HB_HANDLE h = make(log, 1, *cam);
        apiConnect(h, 0);
        ASSERT_TRUE(log.waitStatus(0, 2));
        if (c.reply == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_TRUE(cam->commandsOfType(IOTYPE_CAM_QUALITY_REPORT_RESP).empty());
        } else {
            ASSERT_TRUE(log.waitUntil([&] { return !cam->commandsOfType(IOTYPE_CAM_QUALITY_REPORT_RESP).empty(); },
                                      5000));
            auto r = cam->commandsOfType(IOTYPE_CAM_QUALITY_REPORT_RESP).front();
            EXPECT_EQ(u32At(r, 0), 0u);
            EXPECT_EQ(u32At(r, 4), c.reply);
        }
        EXPECT_EQ(core(h)->m_qualityPeriodMs.load(), c.appliedMs);
        for (auto& m : log.messages()) EXPECT_NE(m.type, IOTYPE_CAM_QUALITY_REPORT_REQ);
        apiReleaseObj(&h);
    }
}

TEST_F(SessionTest, CallbacksMayDisconnectAndReleaseTheirOwnSession) {
    // (0,2) arrives on the connect thread: a disconnect from there must not
    // wait for that thread.
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    log.onStatusHook = [](const Status& s, HB_HANDLE self) {
        if (s == kConnected) apiDisconnect(self, 1);
    };
    apiConnect(h, 0);
    ASSERT_TRUE(log.waitStatus(0, 3));
    EXPECT_EQ(sessionId(h), -1);
    log.onStatusHook = nullptr;
    apiConnect(h, 0);  // idle again
    ASSERT_TRUE(log.waitStatus(0, 2, 10000, 2));

    // A release from the command thread's own callback.
    static std::atomic<bool> released;
    released = false;
    apiRegCB_OnRecvIOCtrl(
        h,
        [](int type, char*, int, void* self, unsigned, void*) {
            if (type != 0xFF02) return;
            HB_HANDLE me = static_cast<HB_HANDLE>(self);
            apiReleaseObj(&me);
            released = true;
        },
        nullptr);
    const uint8_t hi[2] = {'h', 'i'};
    apiSendIOCtrl(h, 0xFF01, hi, 2);
    ASSERT_TRUE(log.waitUntil([&] { return released.load(); }, 5000));
    ASSERT_TRUE(log.waitUntil([&] { return platformReferences() == 0; }, 5000));
}

TEST_F(SessionTest, ReconnectRightAfterADisconnectConnectsTheSameWay) {
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    uint8_t firstMode = 255;
    // Many cycles at the platform level are its own test; here the whole
    // connect and disconnect of a session, a few dozen times.
    for (int cycle = 0; cycle < 30; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        apiConnect(h, 0);
        ASSERT_TRUE(log.waitStatus(0, 2, 10000, static_cast<size_t>(cycle + 1)));
        uint8_t mode = 255;
        apiGetObjInfo(h, HB_INFO_SESSION_MODE, &mode);
        if (cycle == 0) firstMode = mode;
        ASSERT_EQ(mode, firstMode);
        apiDisconnect(h, 1);
    }
    for (auto& st : log.statuses()) EXPECT_NE(st.kind, 1) << "error " << st.value;
    apiReleaseObj(&h);
}

// Connects that hang: the master takes the connection and never answers, so
// a connect by UID waits for the platform's connect time-out (20 s here).
class HangingConnectTest : public SessionTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_->useDeadMaster());
        setenv("NIMB_CONNECT_TIMEOUT_MS", "20000", 1);
    }
    void TearDown() override {
        SessionTest::TearDown();
        unsetenv("NIMB_CONNECT_TIMEOUT_MS");
        world_->useLiveMaster();
    }
};

TEST_F(HangingConnectTest, StopConnectingEndsAPendingConnectWithMinus43) {
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    const int before = world_->deadMasterRequests();
    apiConnect(h, 0);
    // The lookup reached the master: the connect has certainly begun.
    ASSERT_TRUE(log.waitUntil([&] { return world_->deadMasterRequests() > before; }, 5000));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(apiDisconnect(h, 1), 0);
    EXPECT_LT(msSince(t0), 5000);  // far below the 20 s connect time-out
    auto st = log.statuses();
    ASSERT_EQ(st.size(), 2u);  // reported during the disconnect, no (0,3)
    EXPECT_EQ(st[1], (Status{1, NIMB_ER_CONNECT_STOPPED, 0}));
    apiReleaseObj(&h);
}

// A stop right after apiConnect, before or while the connect thread hands its
// pending id to the platform: never lost, whichever comes first. The stops
// are spread in microseconds over the first 2 ms, and packed around the
// moment the pending id appears, where the thread has its id but its connect
// has not yet begun: a stop there is kept only by the platform's reservation
// of the id. Meanwhile other threads keep calling into the platform (calls
// that take its initialisation lock, as a program's other sessions do), so
// that a connect is held up on its way in now and then.
TEST_F(HangingConnectTest, StopRightAfterConnectIsNeverLost) {
    using Clock = std::chrono::steady_clock;
    // Keeps the platform initialised, as the program's other sessions do.
    HB_HANDLE holder = apiCreateObj(0, nullptr, nullptr, nullptr);
    ASSERT_NE(holder, nullptr);
    auto spinFor = [](Clock::time_point from, long us) {
        while (Clock::now() - from < std::chrono::microseconds(us)) {
        }
    };
    // When the pending id appears after apiConnect, in this build on this machine.
    std::vector<long> appear;
    for (int i = 0; i < 9; ++i) {
        StatusLog log;
        HB_HANDLE h = make(log, 1, *cam_);
        const auto t0 = Clock::now();
        apiConnect(h, 0);
        while (core(h)->pendingConnectId() == -1 && Clock::now() - t0 < std::chrono::seconds(5)) {
        }
        appear.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
        EXPECT_EQ(apiDisconnect(h, 1), 0);
        apiReleaseObj(&h);
    }
    std::sort(appear.begin(), appear.end());
    const long typical = appear[appear.size() / 2];
    std::vector<long> delaysUs;
    for (long us = 0; us <= 2000; us += 25) delaysUs.push_back(us);
    for (long us = typical - 40; us <= typical + 40; us += 2) delaysUs.push_back(std::max(0L, us));

    struct OtherCallers {
        std::atomic<bool> busy{true};
        std::vector<std::thread> threads;
        OtherCallers() {
            for (int i = 0; i < 3; ++i)
                threads.emplace_back([this] {
                    while (busy.load()) NIMB_Initialize(0, "", "", "", "");  // initialised: a quick refusal
                });
        }
        ~OtherCallers() {
            busy = false;
            for (auto& t : threads) t.join();
        }
    } others;
    int caught = 0;
    for (bool release : {false, true}) {
        for (long delayUs : delaysUs) {
            SCOPED_TRACE(testing::Message() << (release ? "release" : "disconnect") << " after " << delayUs << " us");
            StatusLog log;
            HB_HANDLE h = make(log, 1, *cam_);
            const auto began = Clock::now();
            apiConnect(h, 0);
            spinFor(began, delayUs);
            auto t0 = Clock::now();
            if (release) {
                apiReleaseObj(&h);
            } else {
                EXPECT_EQ(apiDisconnect(h, 1), 0);
                EXPECT_FALSE(core(h)->workerRunning(halbrisk::Worker::ConnectDev));
                EXPECT_EQ(core(h)->leftBehindCount(), 0u);
            }
            ASSERT_LT(msSince(t0), 5000) << "the stop was lost: the connect ran into its time-out";
            // (0,1), then nothing (stopped before the connect began) or
            // (1,-43) (stopped while it ran); never a connected session.
            auto st = log.statuses();
            ASSERT_GE(st.size(), 1u);
            EXPECT_EQ(st[0], kConnecting);
            ASSERT_LE(st.size(), 2u);
            if (st.size() == 2) {
                EXPECT_EQ(st[1], (Status{1, NIMB_ER_CONNECT_STOPPED, 0}));
                ++caught;
            }
            if (!release) apiReleaseObj(&h);
        }
    }
    std::printf("pending id after %ld us; stops that caught a running connect: %d of %zu\n", typical, caught,
                2 * delaysUs.size());
    apiReleaseObj(&holder);
}

TEST_F(HangingConnectTest, BeginDisconnectWithBudgetZeroAbandonsTheConnectAndStillCallsBack) {
    StatusLog log;
    HB_HANDLE h = make(log, 1, *cam_);
    apiConnect(h, 0);
    ASSERT_TRUE(log.waitUntil([&] { return core(h)->pendingConnectId() != -1; }, 5000));
    static std::atomic<int> calls;
    calls = 0;
    tagDisconnParam p{0, [](int, long) { ++calls; }, 0};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(apiBeginDisconnect(h, 0, &p), 0);  // without stopping the connect
    ASSERT_TRUE(log.waitUntil([&] { return calls.load() == 1; }, 5000));
    EXPECT_LT(msSince(t0), 5000);
    EXPECT_EQ(core(h)->leftBehindCount(), 1u);  // the connect still runs
    EXPECT_EQ(log.statuses().size(), 1u);       // (0,1) only: nothing was open
    // The release stops the abandoned connect and waits for it; the
    // abandoned run stays silent.
    t0 = std::chrono::steady_clock::now();
    apiReleaseObj(&h);
    EXPECT_LT(msSince(t0), 10000);
    EXPECT_EQ(log.statuses().size(), 1u);
}
