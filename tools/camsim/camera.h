// The simulated camera's core: logs in to the master, answers LAN search,
// accepts sessions and channels with the view account and password, and
// runs one worker per session and per channel. What a channel does with a
// command message is the commands module's business; streams are the
// media module's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "firmware_update.h"
#include "media.h"

namespace camsim {

struct Options {
    std::string uid, account, password, master;
    std::string keyFile;  // the device's identity key ("" = a key for this run only)
    uint16_t lanPort = 0;  // 0: no LAN answers
    LiveMediaOptions media;
    bool relayOnly = false;
    bool refuseSessions = false;  // refuse every session (not accepting now)
    int maxSessions = 32;
    uint32_t servType = 0;
    std::string commandLog;     // a line per received command message
    uint32_t testFrames = 0;    // synthetic video frames sent when a channel starts
    uint32_t testFrameSize = 4000;
    uint32_t testFrameIntervalMs = 5;
    uint32_t dropPermille = 0;  // media fragments dropped on purpose
    uint32_t speakCodec = 139;  // codec named in the audio-format reply
    int32_t qualityPeriod = 0;  // seconds asked for in 0x390 after a channel start; 0 = never
    std::string talkOut;        // decoded talk-back audio is appended here
    std::string talkLog;        // a line per received talk-back frame
    std::string statePath;      // the device state, read at start and kept up to date
    FirmwareOptions firmware;   // the web server and the firmware store
};

class Commands;

// One started channel of a session, as the workers see it.
struct ChannelContext {
    int32_t sid = -1;
    int32_t avIndex = -1;
    uint8_t channel = 0;
    std::atomic<bool> running{true};
};

class Camera {
public:
    explicit Camera(Options o);
    ~Camera();
    // Logs in and waits for the master's confirmation; false on failure.
    bool start(uint32_t timeoutMs);
    // Ends every session and worker and logs out.
    void stop();
    const Options& options() const { return opts_; }
    // The port of its firmware web server (0 without one).
    uint16_t webPort() const;

private:
    void acceptLoop();
    void sessionLoop(int32_t sid);
    void channelLoop(std::shared_ptr<ChannelContext> ctx);
    // The video encoder the camera keeps running between viewers: opened
    // and run once at start, as a camera's encoder runs before anyone
    // watches, so a stream start only asks it for a key frame. A channel
    // takes it (null when another has it, or for synthetic video) and gives
    // it back when it ends.
    std::unique_ptr<camsim_media::VideoSource> takeVideoEncoder();
    void keepVideoEncoder(std::unique_ptr<camsim_media::VideoSource> encoder);

    Options opts_;
    std::unique_ptr<Commands> commands_;
    std::atomic<bool> running_{false};
    std::thread acceptThread_;
    // One worker per session; a worker that ended is joined by the accept
    // loop, so ended sessions keep no thread.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    void reapWorkers();
    std::mutex workersMutex_;
    std::list<Worker> workers_;
    std::mutex encoderMutex_;
    std::unique_ptr<camsim_media::VideoSource> videoEncoder_;
};

}  // namespace camsim
