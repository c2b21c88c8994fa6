// Command messages the camera receives, dispatched by type. Every message
// is recorded first (--command-log: one line per message). Handlers for
// the program's command catalogue are added to the table in commands.cpp.
//
// Simulator test controls (types no camera command uses):
//   0xFF01 echo: answered with 0xFF02 and the same payload
//   0xFF03 {u32 count, u32 size, u32 intervalMs}: send synthetic video frames
//   0xFF05 {u32 count}: send count messages 0xFF06 {u32 index from 0}
//   0xFF07 {u32 count, u32 size, u32 intervalMs}: send synthetic audio frames
//   0xFF09: close the session (the client sees it closed by the remote side)
//   0xFF0B {u32 channel, u32 codec}: send 0x32B with exactly these values
// Audio-format request: 0x32A {u32 channel, u32 0} is answered with 0x32B
// {u32 channel, u32 --speak-codec}. With --quality-period S (not 0) every
// started channel gets 0x390 {u32 0, u32 S} (S as a signed 32-bit number).
//   0xFF21 {u32 ignore}: while ignore is not 0, 0x350 is recorded but the
//          camera never joins (the client's server channel waits)
//   0xFF23: stop the channel the message came on (the client's sends on it
//          fail as closed by the remote side)
// Live media: 0x1FF / 0x2FF start and stop video, 0x300 / 0x301 audio.
// Talk-back: 0x350 {u32 channel, u32 0} joins the client's server channel
// and records every audio frame received there ("audio" lines); 0x351 ends
// it. The frames are decoded with the codec their frame information names;
// --talk-out FILE appends the decoded audio to FILE (8 kHz mono 16-bit raw)
// and --talk-log FILE a line per frame: "<channel> <frame no> <bytes>
// codec=<id> flags=<flags> ts=<time stamp> lag=<ms since it> pcm=<decoded bytes>".
//
// The program's settings and SD-card requests are answered from the device
// state (device_state.h, --state FILE) as catalogue_replies.h lists them;
// 0x1001 is only logged; 0x8010 and the web server's firmware upload are
// firmware_update.h's; SD-card playback (0x31A) is
// sd_playback.h's. Further test controls:
//   0xFF31 "key=value\n..." (text): changes the state; answered with 0xFF32
//          {u32 entries applied, u32 lines refused}
//   0xFF33 {u32 type, bytes}: sends a message of that type and those bytes
//   0xFF35 {u32 event type, u32 channel[, time]}: pushes the event report
//          0x1FFF {time, u32 0, u32 channel, u32 event type, 4 x 0}; time
//          (8 bytes as in the records) defaults to now in UTC
// An accepted 0x342 ends every session open then after wifi_rejoin_ms
// (state key, default 1000 ms; 0 = never).
// State key fault.<reply type> (decimal or 0x hex) changes every reply of
// that type: "silent" (not sent), "short" (its first half; "short:N" its
// first N bytes), "long" (64 bytes 0xA5 added; "long:N" N bytes, up to the
// 1024 a message holds), "type:<code>" (sent as that type) or "delay:N"
// (sent N ms later; the channel's later replies do not wait for it). On a
// received type, fault.<type>=stop stops the channel it came on instead of
// handling it (the client's next send there fails).
// The view password channel starts are checked against is the state's
// "password", --password until a 0x332 changes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_replies.h"
#include "device_state.h"

namespace camsim {

struct ChannelContext;
struct Options;
class Media;
class TalkDecoder;
class SdPlayback;
class DelayedWork;
class FirmwareUpdate;

enum : uint32_t {
    kTestEcho = 0xFF01,
    kTestEchoReply = 0xFF02,
    kTestSendFrames = 0xFF03,
    kTestSendCommands = 0xFF05,
    kTestCommand = 0xFF06,
    kTestSendAudio = 0xFF07,
    kTestCloseSession = 0xFF09,
    kTestSendAudioFormat = 0xFF0B,
    kGetAudioOutFormatReq = 0x32A,
    kGetAudioOutFormatResp = 0x32B,
    kQualityReportReq = 0x390,
    kTestIgnoreTalkback = 0xFF21,
    kTestStopChannel = 0xFF23,
    kCamStart = 0x1FF,
    kCamStop = 0x2FF,
    kCamAudioStart = 0x300,
    kCamAudioStop = 0x301,
    kSpeakerStart = 0x350,
    kSpeakerStop = 0x351,
    kTestSetState = 0xFF31,
    kTestSetStateReply = 0xFF32,
    kTestSendMessage = 0xFF33,
    kTestPushEvent = 0xFF35,
    kCameraEvent = 0x1FFF,
    kPlayRecordReq = 0x31A,
    kSetFwUpgradeReq = 0x8010,
};

class Commands {
public:
    explicit Commands(const Options& o);
    ~Commands();
    // False when the --state file could not be read (the reason was printed).
    bool ready() const { return ready_; }
    // The password a client's channel start must prove now.
    std::string viewPassword() const;
    // The port of the firmware web server (0 without one).
    uint16_t webPort() const;
    // Records the message, then runs the handler for its type (if any).
    void dispatch(ChannelContext& ctx, Media& media, uint32_t type, const uint8_t* data, size_t len);
    // Called once a client's channel has started.
    void channelStarted(ChannelContext& ctx);
    // Called when a channel's loop ended, before its media stops.
    void channelEnded(ChannelContext& ctx);
    // A line of the command log (also used for received talk-back audio).
    void log(const std::string& line);

private:
    using Handler = std::function<void(ChannelContext&, Media&, const uint8_t*, size_t)>;
    void talkback(ChannelContext& ctx, uint32_t channel);
    void endTalkback();
    // Decodes one received talk-back frame (info: its 16-byte frame
    // information) for --talk-out and --talk-log.
    void hear(TalkDecoder& decoder, uint32_t channel, uint32_t no, const uint8_t* data, size_t len,
              const uint8_t* info);

    // Sends a reply as the state's fault.<type> says (normally as it is).
    void sendReply(int32_t avIndex, const Reply& r);
    // The state's fault.<type> value ("" for none).
    std::string faultFor(uint32_t type) const;
    // After an accepted Wi-Fi change: the sessions open now end after
    // wifi_rejoin_ms (default 1000; 0 = they stay), as a camera that joins
    // another network drops its clients.
    void rejoinNetwork();
    // The sessions open now end after ms (a restart with new firmware).
    void closeSessionsAfter(long long ms, const std::string& why);
    void addCatalogueHandlers();

    std::map<uint32_t, Handler> handlers_;
    DeviceState state_;
    std::unique_ptr<SdPlayback> playback_;
    std::unique_ptr<DelayedWork> delayed_;
    std::unique_ptr<FirmwareUpdate> firmware_;
    // The sessions with started channels: their count of channels.
    std::mutex sessionsMutex_;
    std::map<int32_t, int> sessions_;
    std::string defaultPassword_;
    bool ready_ = true;
    int32_t qualityPeriod_ = 0;
    std::mutex logMutex_;
    FILE* log_ = nullptr;
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
    std::mutex talkMutex_;
    std::shared_ptr<std::atomic<bool>> talkRunning_;
    std::thread talkThread_;
    std::atomic<bool> ignoreTalkback_{false};
    std::mutex talkOutMutex_;
    FILE* talkOut_ = nullptr;
    FILE* talkLog_ = nullptr;
};

}  // namespace camsim
