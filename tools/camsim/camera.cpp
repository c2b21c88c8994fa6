#include "camera.h"

#include <cstdio>

#include "commands.h"
#include "media.h"
#include "nimb_device.h"
#include "nimb_apis.h"
#include "nimb_test.h"
#include "ravio_device.h"

namespace camsim {

Camera::Camera(Options o) : opts_(std::move(o)), commands_(std::make_unique<Commands>(opts_)) {}

Camera::~Camera() { stop(); }

uint16_t Camera::webPort() const { return commands_->webPort(); }

bool Camera::start(uint32_t timeoutMs) {
    if (!commands_->ready()) return false;
    ravInitialize(128);
    if (opts_.dropPermille != 0) ravTestSetFragmentDrop(opts_.dropPermille, 1);
    uint32_t flags = opts_.relayOnly ? NIMB_DEVICE_RELAY_ONLY : 0;
    // Stretched once here; sessions only use the stretched value.
    // The password in force is the state's (a 0x332 change survives a restart).
    if (ravDevSetCredentials(opts_.account.c_str(), commands_->viewPassword().c_str()) != 0) {
        std::fprintf(stderr, "camsim: cannot set the view credentials\n");
        return false;
    }
    if (!opts_.media.syntheticVideo) {
        // Ready before the camera is reachable. One that does not open is
        // opened again, and reported, at the first stream start.
        auto encoder = camsim_media::VideoSource::create(opts_.media.media);
        if (encoder && encoder->warmUp()) keepVideoEncoder(std::move(encoder));
    }
    NIMB_Device_Set_Key_File(opts_.keyFile.empty() ? nullptr : opts_.keyFile.c_str());
    if (NIMB_Device_Login(opts_.uid.c_str(), opts_.master.c_str(), 0, flags, opts_.maxSessions) != 0) {
        std::fprintf(stderr, "camsim: cannot start the device (uid, master address or key file invalid?)\n");
        return false;
    }
    if (opts_.refuseSessions) NIMB_Device_Set_Accepting(0);
    if (opts_.lanPort != 0 && NIMB_Device_Lan_Listen(opts_.lanPort) != 0) {
        std::fprintf(stderr, "camsim: cannot answer LAN search on port %u\n", opts_.lanPort);
        return false;
    }
    if (NIMB_Device_Wait_Registered(static_cast<int32_t>(timeoutMs)) != 0) {
        std::fprintf(stderr, "camsim: the master %s did not confirm the login\n", opts_.master.c_str());
        return false;
    }
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void Camera::stop() {
    if (!running_.exchange(false)) return;
    // Logging out closes every session: the clients see the camera go away.
    NIMB_Device_Logout();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<Worker> ws;
    {
        std::lock_guard<std::mutex> lk(workersMutex_);
        ws.swap(workers_);
    }
    for (auto& w : ws) w.thread.join();
    ravDeInitialize();
}

void Camera::reapWorkers() {
    std::list<Worker> ended;
    {
        std::lock_guard<std::mutex> lk(workersMutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done->load()) ended.splice(ended.end(), workers_, it);
            it = next;
        }
    }
    for (auto& w : ended) w.thread.join();
}

void Camera::acceptLoop() {
    while (running_) {
        int32_t sid = NIMB_Device_Listen(100);
        reapWorkers();
        if (sid < 0) continue;
        Worker w;
        auto done = w.done;
        w.thread = std::thread([this, sid, done] {
            sessionLoop(sid);
            *done = true;
        });
        std::lock_guard<std::mutex> lk(workersMutex_);
        workers_.push_back(std::move(w));
    }
}

void Camera::sessionLoop(int32_t sid) {
    std::list<std::thread> channels;
    std::list<std::shared_ptr<ChannelContext>> contexts;
    while (running_) {
        uint8_t ch = 0;
        // The view password can change at run time (0x332): each start is
        // checked against the one in force now.
        const std::string password = commands_->viewPassword();
        int32_t idx = ravDevAcceptChannel(sid, opts_.account.c_str(), password.c_str(), opts_.servType, 0, 100, &ch);
        if (idx >= 0) {
            auto ctx = std::make_shared<ChannelContext>();
            ctx->sid = sid;
            ctx->avIndex = idx;
            ctx->channel = ch;
            contexts.push_back(ctx);
            channels.emplace_back([this, ctx] { channelLoop(ctx); });
            continue;
        }
        // A refused start leaves the session to its client (and to its
        // deadline to authenticate).
        if (idx == RAV_ER_TIMEOUT || idx == RAV_ER_WRONG_VIEWACCorPWD || idx == RAV_ER_START_DELAYED ||
            idx == RAV_ER_START_STEP_TIMEOUT || idx == RAV_ER_FAILED)
            continue;
        break;  // the session ended
    }
    for (auto& c : contexts) c->running = false;
    for (auto& t : channels) t.join();
    NIMB_Session_Close(sid);
}

void Camera::channelLoop(std::shared_ptr<ChannelContext> ctx) {
    Media media(*ctx, opts_.media, takeVideoEncoder());
    commands_->channelStarted(*ctx);
    if (opts_.testFrames != 0) media.startVideo(opts_.testFrames, opts_.testFrameSize, opts_.testFrameIntervalMs);
    std::vector<char> buf(1024);
    while (running_ && ctx->running) {
        uint32_t type = 0;
        int32_t n = ravRecvIOCtrl(ctx->avIndex, &type, buf.data(), static_cast<int32_t>(buf.size()), 100);
        if (n >= 0) {
            commands_->dispatch(*ctx, media, type, reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n));
            continue;
        }
        if (n == RAV_ER_TIMEOUT || n == RAV_ER_FAILED) continue;
        break;  // channel or session gone
    }
    ctx->running = false;
    commands_->channelEnded(*ctx);
    media.stop();
    keepVideoEncoder(media.takeVideoSource());
    ravDevStopChannel(ctx->avIndex);
    commands_->log("channel stopped " + std::to_string(ctx->sid) + " " + std::to_string(ctx->channel));
    // For the tests: media frames the session library dropped unsent so far
    // (their peer was at its bound), in this whole process.
    NIMB_TestCounters counters{};
    NIMB_Test_Get_Counters(&counters);
    commands_->log("frames dropped unsent " + std::to_string(counters.sendFramesDropped));
}

std::unique_ptr<camsim_media::VideoSource> Camera::takeVideoEncoder() {
    std::lock_guard<std::mutex> lk(encoderMutex_);
    return std::move(videoEncoder_);
}

void Camera::keepVideoEncoder(std::unique_ptr<camsim_media::VideoSource> encoder) {
    std::lock_guard<std::mutex> lk(encoderMutex_);
    if (encoder && !videoEncoder_) videoEncoder_ = std::move(encoder);
}

}  // namespace camsim
