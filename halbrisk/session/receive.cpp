// Live receive: the start and stop of the camera's video and audio, and the
// two receive threads that pull frames from the client channel and hand
// them to the frame callback (and from there to the running recordings).
//
// Every start that starts a thread begins a run with its own context (flag,
// buffer, gate and counters). A stop clears the run's flag and waits at most
// a second; a run still busy then (a long frame callback) is left behind
// silent: it never receives again once its flag is down, delivers and
// records nothing more, and cannot touch the next run's state.
#include <vector>

#include "halbrisk/frame_info.h"
#include "halbrisk/session.h"
#include "platform/sys/tick.h"
#include "ravio.h"
#include "session/core.h"
#include "session/receive_gate.h"
#include "session/session_media.h"

namespace halbrisk {

namespace {

constexpr int32_t kVideoBufferSize = 307200;
constexpr int32_t kAudioBufferSize = 5120;
// The audio channel keeps this many frames in hand against jitter.
constexpr int32_t kAudioReserveFrames = 5;
constexpr uint32_t kStopWaitMs = 1000;

struct VideoRun : RunContext {
    std::vector<char> buffer = std::vector<char>(kVideoBufferSize);
    VideoReceiveGate gate;
};

struct AudioRun : RunContext {
    std::vector<char> buffer = std::vector<char>(kAudioBufferSize);
};

bool endsReceive(int32_t rc) {
    return rc == RAV_ER_REMOTE_TIMEOUT_DISCONNECT || rc == RAV_ER_SESSION_CLOSE_BY_REMOTE ||
           rc == RAV_ER_INVALID_SID;
}

// Takes the audio bytes the video thread counted into a window out of the
// shared counter; bytes the audio thread added meanwhile stay for the next
// window, and a reset by a new audio run is never driven below zero.
void consumeAudioBytes(std::atomic<uint32_t>& counter, uint32_t used) {
    uint32_t current = counter.load();
    while (!counter.compare_exchange_weak(current, current >= used ? current - used : 0)) {
    }
}

void threadRecvVideo(CNIMBCore& core, VideoRun& run) {
    ConnInfo& info = core.info();
    uint8_t frameInfo[AV_FRAME_INFO_SIZE];
    ReceiveStatistics stats;
    while (run.running()) {
        int32_t actual = 0, expected = 0, infoLen = 0;
        uint32_t frameNo = 0;
        std::fill(frameInfo, frameInfo + sizeof frameInfo, 0);
        int32_t n = ravRecvFrameData2(run.avChannel, run.buffer.data(), kVideoBufferSize, &actual,
                                      &expected, reinterpret_cast<char*>(frameInfo),
                                      AV_FRAME_INFO_SIZE, &infoLen, &frameNo);
        run.gate.addSizes(expected, actual);
        if (n > 0) {
            VideoReceiveGate::Outcome out = run.gate.onFrame(n, frameInfo[2], frameNo);
            if (out.firstKeyFrame && !run.silent.load()) {
                uint8_t zeros[8] = {};
                core.queueIOCtrl(IOTYPE_CAM_FIRST_IFRAME, zeros, sizeof zeros);
            }
            if (out.deliver) {
                info.onlineNumber.store(frameInfo[4]);
                // Without a frame callback nothing is recorded either.
                if (core.deliverFrame(run.buffer.data(), n, frameInfo, &run) && !run.silent.load())
                    core.media().handOverVideo(frameInfo, run.buffer.data(), n);
            }
        } else if (n == RAV_ER_INCOMPLETE_FRAME || n == RAV_ER_LOSED_THIS_FRAME) {
            run.gate.onLostFrame();
        } else if (n == RAV_ER_DATA_NOREADY) {
            // At most the 32 ms a pass may pause, but over as soon as a frame
            // is ready (or the channel ended): the run flag is still looked
            // at that often, and a frame no longer waits out the pause.
            ravWaitFrameData(run.avChannel, 32);
        } else if (endsReceive(n)) {
            core.reportStatus(HB_STATUS_KIND_ERROR, n, &run);
            return;
        } else {
            platform::SleepMs(10);
        }

        const uint32_t now = platform::TickCount();
        const uint32_t audioBytes = core.m_audioBytesInWindow.load();
        if (run.gate.refreshStatistics(now, audioBytes, stats) && !run.silent.load()) {
            consumeAudioBytes(core.m_audioBytesInWindow, audioBytes);
            info.FrameRate.store(stats.frameRate);
            info.ByteRate.store(stats.byteRate);
            info.totalFrame.store(stats.totalFrame);
            info.Lose.store(stats.lose);
            core.reportStatus(HB_STATUS_KIND_STATE, HB_STATE_STATISTICS, &run);
        }
        QualityReport report;
        if (run.gate.takeQualityReport(now, core.m_qualityPeriodMs.load(), report) &&
            !run.silent.load()) {
            uint8_t record[32];
            for (int i = 0; i < 8; ++i) hbPutU32LE(record + 4 * i, report.fields[i]);
            core.queueIOCtrl(IOTYPE_CAM_QUALITY_REPORT, record, sizeof record);
        }
    }
}

void threadRecvAudio(CNIMBCore& core, AudioRun& run) {
    ConnInfo& info = core.info();
    core.m_audioBytesInWindow.store(0);
    ravClientCleanAudioBuf(run.avChannel);
    uint8_t frameInfo[AV_FRAME_INFO_SIZE];
    while (run.running()) {
        int32_t buffered = ravCheckAudioBuf(run.avChannel);
        if (buffered < 0) return;  // the channel is gone; the Part reports nothing here
        if (buffered <= kAudioReserveFrames) {
            platform::SleepMs(10);
            continue;
        }
        uint32_t frameNo = 0;
        std::fill(frameInfo, frameInfo + sizeof frameInfo, 0);
        int32_t n = ravRecvAudioData(run.avChannel, run.buffer.data(), kAudioBufferSize,
                                     reinterpret_cast<char*>(frameInfo), AV_FRAME_INFO_SIZE,
                                     &frameNo);
        if (n > 0) {
            core.m_audioBytesInWindow.fetch_add(static_cast<uint32_t>(n));
            info.cameraAudioCodec.store(hbGetU16LE(frameInfo));
            if (core.deliverFrame(run.buffer.data(), n, frameInfo, &run) && !run.silent.load())
                core.media().handOverAudio(frameInfo, run.buffer.data(), n);
        } else if (n == RAV_ER_INCOMPLETE_FRAME || n == RAV_ER_LOSED_THIS_FRAME) {
            continue;
        } else if (n == RAV_ER_DATA_NOREADY) {
            platform::SleepMs(20);
        } else if (endsReceive(n)) {
            core.reportStatus(HB_STATUS_KIND_ERROR, n, &run);
            return;
        } else {
            platform::SleepMs(10);
        }
    }
}

// The start both media share: drop what the channel holds, tell the camera,
// and start a run unless one is going. A start while a disconnect runs
// fails at once (-1) and does none of that.
int32_t startMedium(CNIMBCore& core, bool video) {
    CNIMBCore::StartTicket ticket = core.beginStart();
    if (!ticket) return -1;
    const int32_t channel = core.info().mnAVChannel.load();
    if (video)
        ravClientCleanVideoBuf(channel);
    else
        ravClientCleanAudioBuf(channel);
    uint8_t zeros[8] = {};
    int32_t rc = core.directSendIOCtrl(video ? IOTYPE_CAM_START : IOTYPE_CAM_AUDIOSTART, zeros,
                                       sizeof zeros);
    if (rc != 0) return rc;
    CNIMBCore::StartResult started;
    if (video) {
        started = core.startWorker(Worker::RecvVideo, std::make_shared<VideoRun>(),
                                   [&core](RunContext& ctx) {
                                       threadRecvVideo(core, static_cast<VideoRun&>(ctx));
                                   }, &ticket);
    } else {
        started = core.startWorker(Worker::RecvAudio, std::make_shared<AudioRun>(),
                                   [&core](RunContext& ctx) {
                                       threadRecvAudio(core, static_cast<AudioRun&>(ctx));
                                   }, &ticket);
    }
    ticket.release();  // before the report: its callback may disconnect
    if (started == CNIMBCore::StartResult::Failed)
        core.reportStatus(HB_STATUS_KIND_ERROR, HB_ERR_THREAD_START);
    return rc;
}

void stopMedium(CNIMBCore& core, bool video) {
    uint8_t zeros[8] = {};
    core.directSendIOCtrl(video ? IOTYPE_CAM_STOP : IOTYPE_CAM_AUDIOSTOP, zeros, sizeof zeros);
    // From the session's own callback this returns at once: the run ends
    // after the callback, at its next look at its flag.
    core.stopWorker(video ? Worker::RecvVideo : Worker::RecvAudio, kStopWaitMs);
}

}  // namespace

}  // namespace halbrisk

using halbrisk::CNIMBCore;

extern "C" {

HB_API int32_t apiStartVideo(HB_HANDLE h) {
    auto core = CNIMBCore::hold(h);
    return core ? halbrisk::startMedium(*core, true) : -1;
}

HB_API void apiStopVideo(HB_HANDLE h) {
    if (auto core = CNIMBCore::hold(h)) halbrisk::stopMedium(*core, true);
}

HB_API int32_t apiStartAudio(HB_HANDLE h) {
    auto core = CNIMBCore::hold(h);
    return core ? halbrisk::startMedium(*core, false) : -1;
}

HB_API void apiStopAudio(HB_HANDLE h) {
    if (auto core = CNIMBCore::hold(h)) halbrisk::stopMedium(*core, false);
}

}  // extern "C"
