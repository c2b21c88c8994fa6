/*
 * Simulates playback of stored clips, per session. A play request on a control channel picks a
 * recorded event and names a play channel. Start and stop media commands on that channel then
 * drive its Media as the clip. A clock thread, started in the constructor and stopped in the
 * destructor, ends a clip once its played time reaches clip_seconds. All session state is guarded
 * by mutex_, and the clock thread holds the mutex except while it waits.
 */
#include "sd_playback.h"

#include <algorithm>

#include "camera.h"
#include "media.h"
#include "ravio_device.h"

namespace camsim {

namespace {
constexpr uint32_t kPlayAnswer = 0x31B;
// These are the command values read from a play request, plus the value sent when a clip has
// ended.
constexpr uint32_t kStart = 16, kPause = 0, kStop = 1, kEnded = 7;
}  // namespace

SdPlayback::SdPlayback(DeviceState& state, Log log, Send send)
    : state_(state), log_(std::move(log)), send_(std::move(send)), clock_([this] { clockLoop(); }) {}

SdPlayback::~SdPlayback() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    clock_.join();
}

// The caller must hold mutex_. The Media is unpaused before its streams stop, so later live starts
// on that channel are not left silent.
void SdPlayback::stopClipLocked(Session& s) {
    if (s.clipMedia != nullptr) {
        s.clipMedia->setPaused(false);
        s.clipMedia->stopLive(true);
        s.clipMedia->stopLive(false);
    }
    s.clipMedia = nullptr;
    s.clipAv = -1;
    s.paused = false;
}

void SdPlayback::channelEnded(const ChannelContext& ctx) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = sessions_.find(ctx.sid);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    if (s.clipAv == ctx.avIndex) {
        // Its media stops with the channel.
        s.clipMedia = nullptr;
        s.clipAv = -1;
    }
    // Ending the control channel ends the whole session. Any clip still running on another channel
    // is stopped.
    if (s.controlAv == ctx.avIndex) {
        stopClipLocked(s);
        sessions_.erase(it);
    }
}

std::vector<Reply> SdPlayback::playRequest(ChannelContext& ctx, const uint8_t* d, size_t len) {
    auto time = readTimeDay(d, len, 12);
    if (!time) return {};
    const uint32_t command = readU32(d, len, 4);
    std::lock_guard<std::mutex> lk(mutex_);
    Session& s = sessions_[ctx.sid];
    s.controlAv = ctx.avIndex;
    // Pausing adds the time since the last resume to played, and resuming restarts resumed. For
    // example, a pause at 2 s and a resume at 10 s leave played at 2 s, so a 5 s clip ends at 13
    // s.
    if (command == kPause) {
        if (s.clipMedia != nullptr) {
            if (s.paused) {
                s.resumed = Clock::now();
            } else {
                s.played += Clock::now() - s.resumed;
            }
            s.paused = !s.paused;
            s.clipMedia->setPaused(s.paused);
        }
        return {};
    }
    if (command == kStop) {
        stopClipLocked(s);
        s.playChannel = -1;
        return {};
    }
    if (command != kStart) return {};
    stopClipLocked(s);
    s.playChannel = -1;
    bool found = false;
    for (const StoredEvent& e : storedEvents(state_))
        if (e.time.key() == time->key() && e.status != 2) found = true;
    // When no such event is found, the answer carries all ones in place of a channel, and no play
    // channel is set.
    if (!found) return {{kPlayAnswer, RecordWriter().u32(kStart).u32(0xFFFFFFFFu).take()}};
    const long long channel = state_.number("play_channel", 1);
    // Only a channel a client can start; a knob may still name another.
    if (channel >= 1 && channel <= 31 && channel != ctx.channel) s.playChannel = static_cast<int>(channel);
    s.event = *time;
    log_("play " + std::to_string(channel) + " " + formatTimeDay(*time));
    return {{kPlayAnswer, RecordWriter().u32(kStart).u32(static_cast<uint32_t>(channel)).take()}};
}

bool SdPlayback::mediaCommand(ChannelContext& ctx, Media& media, uint32_t type) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = sessions_.find(ctx.sid);
    // False means the channel is not this session's play channel, and the caller handles the
    // command as usual.
    if (it == sessions_.end() || it->second.playChannel != ctx.channel) return false;
    Session& s = it->second;
    const bool video = type == 0x1FF || type == 0x2FF;
    const bool start = type == 0x1FF || type == 0x300;
    // A stop command stops only that medium. The clip and its clock go on.
    if (!start) {
        media.stopLive(video);
        return true;
    }
    // A first start on a new clip channel begins a new clip. clip_seconds, 5 by default, is
    // clamped to between 0 and 86400 and turned into milliseconds, so 5 gives 5000 ms.
    if (s.clipAv != ctx.avIndex) {
        stopClipLocked(s);
        s.clipAv = ctx.avIndex;
        s.clipMedia = &media;
        s.played = {};
        s.resumed = Clock::now();
        s.length = std::chrono::milliseconds(
            static_cast<long long>(std::clamp<long long>(state_.number("clip_seconds", 5), 0, 86400) * 1000));
        log_("clip " + std::to_string(ctx.channel) + " " + formatTimeDay(s.event));
        wake_.notify_all();
    }
    media.startLive(video);
    return true;
}

void SdPlayback::clockLoop() {
    std::unique_lock<std::mutex> lk(mutex_);
    while (!stopping_) {
        // The loop wakes every 20 ms, or at once when a new clip starts or the destructor asks it
        // to stop.
        wake_.wait_for(lk, std::chrono::milliseconds(20));
        const auto now = Clock::now();
        for (auto& [sid, s] : sessions_) {
            if (s.clipMedia == nullptr || s.paused || s.played + (now - s.resumed) < s.length) continue;
            // The index is saved because stopClipLocked resets clipAv to -1.
            const int32_t clipAv = s.clipAv;
            stopClipLocked(s);
            s.playChannel = -1;
            // clip_drop stops the clip's channel without any end answer. clip_stall sends nothing,
            // so the client is never told that the clip ended.
            if (state_.number("clip_drop", 0) != 0) {
                log_("clip dropped " + formatTimeDay(s.event));
                ravDevStopChannel(clipAv);
                continue;
            }
            if (state_.number("clip_stall", 0) != 0) continue;
            log_("clip end " + formatTimeDay(s.event));
            send_(s.controlAv, {kPlayAnswer, RecordWriter().u32(kEnded).u32(0).take()});
        }
    }
}

}  // namespace camsim
