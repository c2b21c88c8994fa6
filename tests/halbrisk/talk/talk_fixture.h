// Test equipment for talk-back: a master server and simulated cameras that
// write what they hear, a connected session with its status reports, and
// the analysis of what a camera heard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "halbrisk/session.h"
#include "platform_fixture.h"

namespace talktest {

// One camera that writes the decoded talk-back audio to its own file.
struct Camera {
    std::string uid;
    std::string talkOut;  // the decoded audio
    std::string talkLog;  // a line per received frame
    quillon::test::CamsimProcess proc;

    bool start(const std::string& master, const std::string& uid);
    ~Camera();

    // One received talk-back frame as the camera logged it (--talk-log).
    struct Frame {
        unsigned channel = 0, no = 0;
        int bytes = 0;
        unsigned codec = 0, flags = 0;
        uint32_t ts = 0;
        int lag = 0;
        size_t pcm = 0;
    };
    std::vector<Frame> frames() const;
    // Waits until at least count frames were logged since `from` (within
    // timeoutMs); the frames logged since `from`.
    std::vector<Frame> waitFrames(size_t from, size_t count, int timeoutMs) const;
    // Commands of a type the camera received.
    std::vector<quillon::test::LoggedCommand> commands(uint32_t type) const;
    // The decoded 16-bit samples from byte offset `from` of the talk-out file.
    std::vector<int16_t> heard(size_t from = 0) const;
    size_t heardBytes() const;
};

// A session object connected to a camera, with the status reports it got.
class Session {
public:
    ~Session();
    bool connect(const std::string& uid, int timeoutMs = 15000);
    HB_HANDLE h = nullptr;

    std::vector<std::pair<int, int>> statuses();
    // Waits for a report (kind, value) among those from the `from`th on.
    bool waitStatus(int kind, int value, int timeoutMs, size_t from = 0);
    size_t statusCount();

private:
    static void onStatus(int kind, int value, void*, unsigned, void* user);
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, int>> statuses_;
};

// Writes a deployment configuration pointing at the master and names it in
// QUILLON_CONFIG.
void useMaster(const std::string& endpoint);

// Signal-to-noise ratio in dB of a tone of hz in 8 kHz samples, measured in
// 20 ms windows (so a lost block costs only its window), after skipping the
// first `skip` samples.
double toneSnrDb(const std::vector<int16_t>& s, double hz, size_t skip = 160);

// Milliseconds since start of a steady clock.
long msSince(std::chrono::steady_clock::time_point start);

}  // namespace talktest
