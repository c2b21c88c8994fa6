#include "talk/talk_back.h"

#include <memory>
#include <mutex>
#include <vector>

#include "halbrisk/frame_info.h"
#include "halbrisk/session.h"
#include "nimb_apis.h"
#include "platform/media/wave_in.h"
#include "platform/sys/tick.h"
#include "ravio.h"
#include "session/core.h"
#include "talk/talk_encoder.h"

namespace halbrisk {

namespace {

constexpr uint8_t kTalkFrameFlags = 2;
const platform::media::PcmFormat kCaptureFormat{8000, 16, 1};

// What the capture and send threads of one start share.
struct TalkRun {
    TalkRun(int32_t codec, int32_t sid, uint8_t platformChannel)
        : encoder(codec), sid(sid), platformChannel(platformChannel) {}

    TalkEncoder encoder;
    const int32_t sid;
    const uint8_t platformChannel;
    PacketQueue microphone;

    // The server channel while it is open. Sends take the lock, and the
    // capture thread takes the channel away under it before it stops the
    // channel, so no block is ever sent on a stopped (and perhaps reused)
    // channel index.
    std::mutex channelLock;
    int32_t serverChannel = -1;
};

struct TalkContext : RunContext {
    explicit TalkContext(std::shared_ptr<TalkRun> t) : talk(std::move(t)) {}
    std::shared_ptr<TalkRun> talk;
};

// Serves the talk-back channel, waiting for the camera in short slices so
// that a stop or disconnect is seen at once. -1 when the run was stopped,
// the wait ran out or the channel failed.
int32_t openServerChannel(const TalkContext& run) {
    const uint32_t started = platform::TickCount();
    while (run.running()) {
        int32_t rc = ravServStart(run.talk->sid, nullptr, nullptr, kServStartSliceSec, 0,
                                  run.talk->platformChannel);
        if (rc >= 0) return rc;
        if (rc != RAV_ER_TIMEOUT || platform::TicksSince(started) >= kServStartLimitMs) return -1;
    }
    return -1;
}

void threadSampleAudio(CNIMBCore& core, TalkContext& run) {
    TalkRun& talk = *run.talk;
    const int32_t server = openServerChannel(run);
    if (server < 0) return;
    {
        std::lock_guard<std::mutex> lock(talk.channelLock);
        talk.serverChannel = server;
    }
    core.info().mnAVChannelSpeak.store(server);

    if (run.running()) {
        talk.encoder.prepare();
        // Without a microphone (or once it fails) nothing is recorded and
        // the thread only waits for its stop.
        auto mic = platform::media::WaveIn::open(kCaptureFormat, talk.encoder.blockBytes());
        std::vector<uint8_t> block;
        while (run.running()) {
            if (!mic) {
                platform::SleepMs(kCaptureSliceMs);
                continue;
            }
            switch (mic->next(block, kCaptureSliceMs)) {
                case platform::media::WaveIn::Next::Block:
                    talk.microphone.push(block.data(), block.size());
                    break;
                case platform::media::WaveIn::Next::Timeout:
                    break;
                case platform::media::WaveIn::Next::Failed:
                    mic.reset();
                    break;
            }
        }
    }  // the microphone is closed here, however the loop ended
    talk.encoder.releaseSpeex();

    {
        std::lock_guard<std::mutex> lock(talk.channelLock);
        talk.serverChannel = -1;
    }
    ravServStop(server);
    int32_t expected = server;
    core.info().mnAVChannelSpeak.compare_exchange_strong(expected, -1);
}

void sendBlock(TalkRun& talk, const std::vector<uint8_t>& block) {
    std::span<const uint8_t> payload = talk.encoder.encode(block);
    if (payload.empty()) return;
    // Built for this send alone: no other session's send shares it.
    tagAVFrameInfo info{};
    info.codec_id = static_cast<uint16_t>(talk.encoder.codec());
    info.flags = kTalkFrameFlags;
    info.timestamp = platform::TickCount();
    uint8_t wire[AV_FRAME_INFO_SIZE];
    hbWriteAVFrameInfo(&info, wire);
    std::lock_guard<std::mutex> lock(talk.channelLock);
    if (talk.serverChannel < 0) return;
    ravSendAudioData(talk.serverChannel, reinterpret_cast<const char*>(payload.data()),
                     static_cast<int32_t>(payload.size()), wire, AV_FRAME_INFO_SIZE);
}

void threadSendAudio(TalkContext& run) {
    std::vector<uint8_t> block;
    while (run.running()) {
        // Everything that is queued leaves on each pass, so the delay stays
        // at one pass however short the blocks are.
        while (run.running() && run.talk->microphone.pop(block)) sendBlock(*run.talk, block);
        platform::SleepMs(kSendPeriodMs);
    }
}

}  // namespace

int32_t startSpeak(CNIMBCore& core, int32_t codec) {
    int threadsFailed = 0;
    {
        std::lock_guard<std::mutex> lock(core.talkLock());
        // A start while a disconnect runs fails at once and tells the camera
        // nothing: the disconnect would refuse its threads.
        CNIMBCore::StartTicket ticket = core.beginStart();
        if (!ticket) return -1;
        // Talking already: nothing changes, not even the codec.
        if (core.workerRunning(Worker::SampleAudio)) return 0;
        ConnInfo& info = core.info();
        if (codec != -1) info.nCodeID_audioSpeak.store(codec);
        // This start talks in the codec it was asked for, even when the camera's
        // audio-format reply lands in the field meanwhile (it applies next time).
        const int32_t talkCodec = codec != -1 ? codec : info.nCodeID_audioSpeak.load();

        const int32_t sid = info.nSID.load();
        const int32_t channel = NIMB_Session_Get_Free_Channel(sid);
        if (channel < 0) return -2;
        info.mnNIMBChIdSpeak.store(channel);
        uint8_t start[8] = {};
        hbPutU32LE(start, static_cast<uint32_t>(channel));
        const int32_t rc = core.directSendIOCtrl(IOTYPE_CAM_SPEAKERSTART, start, sizeof start);
        if (rc != 0) return rc;

        // A send thread whose capture thread ended by itself (the camera never
        // joined) belongs to the run before: it goes before the new one starts.
        core.stopWorker(Worker::SendAudio, kSpeakStopWaitMs);

        // Both run flags are set here, before either thread exists, so a stop
        // that comes before a thread gets going is never undone by it.
        auto talk = std::make_shared<TalkRun>(talkCodec, sid,
                                              static_cast<uint8_t>(channel));
        auto capture = std::make_shared<TalkContext>(talk);
        auto send = std::make_shared<TalkContext>(talk);
        CNIMBCore* self = &core;
        threadsFailed += core.startWorker(Worker::SampleAudio, capture, [self](RunContext& ctx) {
            threadSampleAudio(*self, static_cast<TalkContext&>(ctx));
        }, &ticket) == CNIMBCore::StartResult::Failed;
        threadsFailed += core.startWorker(Worker::SendAudio, send, [](RunContext& ctx) {
            threadSendAudio(static_cast<TalkContext&>(ctx));
        }, &ticket) == CNIMBCore::StartResult::Failed;
    }
    // Outside the lock: the status callback may start or stop talk-back.
    for (int i = 0; i < threadsFailed; ++i) core.reportStatus(HB_STATUS_KIND_ERROR, HB_ERR_THREAD_START);
    return 0;
}

void stopSpeak(CNIMBCore& core) {
    std::lock_guard<std::mutex> lock(core.talkLock());
    const uint8_t stop[8] = {};
    core.directSendIOCtrl(IOTYPE_CAM_SPEAKERSTOP, stop, sizeof stop);
    core.stopWorker(Worker::SampleAudio, kSpeakStopWaitMs);
    core.stopWorker(Worker::SendAudio, kSpeakStopWaitMs);
    // The run's microphone queue goes with the run; the session's own
    // queue holds nothing of talk-back but is emptied as the stop promises.
    core.microphoneQueue().clear();
    ravClientCleanAudioBuf(core.info().mnAVChannel.load());
}

}  // namespace halbrisk

extern "C" {

HB_API int32_t apiStartSpeak(HB_HANDLE h, int32_t codec) {
    if (!h) return -1;
    if (codec != -1 && (codec < MEDIA_CODEC_AUDIO_G711U || codec > MEDIA_CODEC_AUDIO_G726)) return -1;
    auto core = halbrisk::CNIMBCore::fromHandle(h)->keepAlive();
    if (!core) return -1;
    return halbrisk::startSpeak(*core, codec);
}

HB_API void apiStopSpeak(HB_HANDLE h) {
    if (!h) return;
    auto core = halbrisk::CNIMBCore::fromHandle(h)->keepAlive();
    if (!core) return;
    halbrisk::stopSpeak(*core);
}

}  // extern "C"
