// Playback of SD-card events. A play request 0x31A {u32 ch, u32 command,
// u32 param, time, 4 x 0} comes on a session's channel 0:
//   command 16: the stored event (event.N, see catalogue_replies.h) whose
//     time equals the request's, year to second, is answered with 0x31B
//     {16, play_channel} (state key, default 1); no such event, or one with
//     status 2 (nothing recorded for it): 0x31B {16, 0xFFFFFFFF}. The client
//     then starts that channel on the same session; 0x1FF / 0x300 there start
//     the clip's video and audio (the camera's live streams, at their pace).
//     After clip_seconds (default 5) of playing the clip stops and 0x31B
//     {7, 0} goes out on channel 0 -- not with clip_stall=1, where the
//     frames just stop, nor with clip_drop=1, where the camera stops the
//     clip's channel instead. A new start ends a clip still running.
//   command 0: pauses the clip, or resumes it (paused time does not count).
//   command 1: stops the clip. The channel stays until the client stops it.
// Channel 0 and the live streams on it go on throughout. The command log
// gets "play <channel> <event time>" for each answered start and "clip
// <channel> <event time>" for each clip streamed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_replies.h"
#include "device_state.h"

namespace camsim {

struct ChannelContext;
class Media;

class SdPlayback {
public:
    using Log = std::function<void(const std::string&)>;
    using Send = std::function<void(int32_t avIndex, const Reply&)>;
    SdPlayback(DeviceState& state, Log log, Send send);
    ~SdPlayback();  // ends the clock thread; the channels stop their own media
    SdPlayback(const SdPlayback&) = delete;
    SdPlayback& operator=(const SdPlayback&) = delete;

    // A channel's media belongs to its thread; a clip's is used here, under
    // this module's lock, until its channel ends (called before the media
    // stops).
    void channelEnded(const ChannelContext& ctx);

    // 0x31A received on ctx: what to answer there.
    std::vector<Reply> playRequest(ChannelContext& ctx, const uint8_t* data, size_t len);
    // 0x1FF, 0x2FF, 0x300 or 0x301 received on ctx: true when ctx is the
    // channel of an answered start and the message was taken as the clip's.
    bool mediaCommand(ChannelContext& ctx, Media& media, uint32_t type);

private:
    using Clock = std::chrono::steady_clock;
    struct Session {
        int32_t controlAv = -1;  // channel 0, where requests and the end come
        int playChannel = -1;    // the channel of the answered start, -1 none
        TimeDay event;
        // The clip, once its channel asked for video or audio.
        int32_t clipAv = -1;
        Media* clipMedia = nullptr;
        bool paused = false;
        Clock::duration played{};
        Clock::time_point resumed{};
        Clock::duration length{};
    };
    void stopClipLocked(Session& s);
    void clockLoop();

    DeviceState& state_;
    Log log_;
    Send send_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<int32_t, Session> sessions_;  // by platform session id
    std::thread clock_;
};

}  // namespace camsim
