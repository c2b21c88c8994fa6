// Test equipment for live receive and recording: a master server and
// simulated cameras on loopback (the platform fixture), a deployment
// configuration pointing the library at them, and a session object whose
// callbacks keep every frame and status they were given.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halbrisk/session.h"
#include "platform_fixture.h"

namespace hbtest {

struct SeenFrame {
    std::vector<uint8_t> payload;
    std::array<uint8_t, 16> info{};
    std::thread::id thread;  // the library thread that delivered it
    uint16_t codec() const { return static_cast<uint16_t>(info[0] | (info[1] << 8)); }
    bool video() const { return codec() < 100; }
};

// One master for the whole test program; cameras per test.
class LiveWorld {
public:
    // Starts the master once and writes the configuration ($QUILLON_CONFIG).
    static LiveWorld& get();
    // A camera with camsim options added; nullptr when it did not start.
    std::unique_ptr<quillon::test::CamsimProcess> startCamera(const std::vector<std::string>& extra);
    const std::string& dir() const { return dir_; }
    // A fresh empty folder under the world's folder.
    std::string freshDir(const std::string& name);

    ~LiveWorld();  // removes the world's folder

private:
    LiveWorld();
    quillon::test::MasterProcess master_;
    // The LAN search goes to a port this program holds, where no camera
    // answers: the sessions go through the master.
    quillon::test::HeldUdpPort lan_;
    std::string dir_;
    int next_ = 0;
};

class LiveSession {
public:
    // registerFrames false: no frame callback.
    explicit LiveSession(bool registerFrames = true);
    ~LiveSession();  // releases the object
    HB_HANDLE h = nullptr;

    // Connects to the camera and waits for (0,2); false on a failure status.
    bool connect(const quillon::test::CamsimProcess& cam, int timeoutMs = 15000);

    std::vector<SeenFrame> frames(bool video);
    size_t frameCount(bool video);
    // Starts video and audio, waits for at least videoFrames and audioFrames
    // of them, and stops both (video first); false when they did not come.
    bool streamBoth(size_t videoFrames, size_t audioFrames, int timeoutMs = 10000);
    // Waits until at least n frames of the medium arrived.
    bool waitFrames(bool video, size_t n, int timeoutMs);
    std::vector<std::pair<int, int>> statuses();
    // The statuses a library thread reported.
    std::vector<std::pair<int, int>> statusesFrom(std::thread::id thread);
    size_t statusCount(int kind, int value);
    bool waitStatus(int kind, int value, int timeoutMs, size_t atLeast = 1);
    void clear();
    // Called inside the frame callback (after the frame was kept).
    std::function<void(const SeenFrame&)> onFrame;

    static void frameCb(char* data, int size, void* info, int infoSize, unsigned tag, void* user);
    static void statusCb(int kind, int value, void* handle, unsigned tag, void* user);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<SeenFrame> video_, audio_;
    std::vector<std::pair<int, int>> status_;
    std::vector<std::thread::id> statusThread_;  // beside status_
};

// Milliseconds since t.
inline long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}
void sleepMs(int ms);

// The camera's live payload number (first four bytes) and whether payload
// and frame information are exactly what the simulator sends for it with
// the given online count.
uint32_t liveNumber(const std::vector<uint8_t>& payload);
bool isLiveFrame(const SeenFrame& f, bool video, uint8_t online);

// Waits for the session's recording writers, however long they take: a stop
// waits a bounded time and leaves a slow writer to finish on its own, and on
// a loaded machine it may still be writing when a test reads its files.
void waitForRecordingWriters(HB_HANDLE h);

}  // namespace hbtest
