// A session's recordings and players: the exported start and stop
// functions, the segment length, the file length, and the pieces the
// receive threads and the disconnect sequences use.
#include <algorithm>
#include <cstring>

#include "halbrisk/frame_info.h"
#include "halbrisk/session.h"
#include "platform/sys/tick.h"
#include "record/rec_file.h"
#include "session/core.h"
#include "session/session_media.h"

namespace halbrisk {

namespace {

constexpr uint32_t kRecorderStopWaitMs = 1000;
constexpr int64_t kMsPerMinute = 60000;

}  // namespace

// Under the state lock, where a disconnect sequence begins (and clears the
// recorders' flags) and ends: a recording either started before the
// sequence, which then stops it, or is refused while it runs.
CNIMBCore::StartResult CNIMBCore::startRecorder(record::Recorder& recorder, const char* path) {
    std::lock_guard<std::mutex> lock(m_state);
    if (m_released || m_sequenceActive) return StartResult::Refused;
    return recorder.start(path) ? StartResult::Started : StartResult::Failed;
}

void SessionMedia::clearRecorderFlags() {
    video.clearFlag();
    audio.clearFlag();
    videoEvent.clearFlag();
    audioEvent.clearFlag();
}

int64_t SessionMedia::joinRecorders(bool bounded, int64_t budgetMs) {
    for (record::Recorder* r : {&video, &audio, &videoEvent, &audioEvent}) {
        if (!bounded) {
            r->waitWriter(record::Recorder::kNoLimit);
            continue;
        }
        // Nothing left of the budget: the writer is not waited for; it
        // drains its own run and ends.
        uint32_t wait = budgetMs > 0 ? static_cast<uint32_t>(std::min<int64_t>(budgetMs, 0xFFFFFFFEu)) : 0;
        uint32_t started = platform::TickCount();
        r->waitWriter(wait);
        budgetMs -= platform::TicksSince(started);
    }
    return budgetMs;
}

void SessionMedia::handOverVideo(const uint8_t* frameInfo, const char* data, int size) {
    const uint32_t tick = platform::TickCount();
    video.append(frameInfo, data, size, tick);
    videoEvent.append(frameInfo, data, size, tick);
}

void SessionMedia::handOverAudio(const uint8_t* frameInfo, const char* data, int size) {
    const uint32_t tick = platform::TickCount();
    audio.append(frameInfo, data, size, tick);
    audioEvent.append(frameInfo, data, size, tick);
}

namespace {

// An empty or missing path would name a file in the current folder after
// nothing but its suffix: refused, no run and no file.
void startRecording(HB_HANDLE h, record::Recorder SessionMedia::*which, const char* path) {
    auto core = CNIMBCore::hold(h);
    if (!core || !path || !*path) return;
    if (core->startRecorder(core->media().*which, path) == CNIMBCore::StartResult::Failed)
        core->reportStatus(HB_STATUS_KIND_ERROR, HB_ERR_THREAD_START);
}

void stopRecording(HB_HANDLE h, record::Recorder SessionMedia::*which) {
    if (auto core = CNIMBCore::hold(h)) (core->media().*which).stop(kRecorderStopWaitMs);
}

// Plays into the session's frame callback with its tag. The player holds
// the session only weakly: a release stops the players before the object
// goes, and a frame that finds the object gone is dropped.
void startPlayer(HB_HANDLE h, record::Player SessionMedia::*which, const char* path, int32_t startMs) {
    auto core = CNIMBCore::hold(h);
    if (!core || !path) return;
    std::weak_ptr<CNIMBCore> weak = core;
    (core->media().*which).start(path, startMs, [weak](const char* payload, int size, const uint8_t* info) {
        auto session = weak.lock();
        if (!session) return;
        uint8_t frameInfo[AV_FRAME_INFO_SIZE];
        std::memcpy(frameInfo, info, sizeof frameInfo);
        session->deliverFrame(const_cast<char*>(payload), size, frameInfo, nullptr);
    });
}

void stopPlayer(HB_HANDLE h, record::Player SessionMedia::*which) {
    if (auto core = CNIMBCore::hold(h)) (core->media().*which).stop();
}

}  // namespace

}  // namespace halbrisk

using halbrisk::CNIMBCore;
using halbrisk::SessionMedia;

extern "C" {

HB_API void apiStartRecording(HB_HANDLE h, const char* path) {
    halbrisk::startRecording(h, &SessionMedia::video, path);
}
HB_API void apiStopRecording(HB_HANDLE h) { halbrisk::stopRecording(h, &SessionMedia::video); }
HB_API void apiStartEventRecording(HB_HANDLE h, const char* path) {
    halbrisk::startRecording(h, &SessionMedia::videoEvent, path);
}
HB_API void apiStopEventRecording(HB_HANDLE h) { halbrisk::stopRecording(h, &SessionMedia::videoEvent); }
HB_API void apiStartAudioRecording(HB_HANDLE h, const char* path) {
    halbrisk::startRecording(h, &SessionMedia::audio, path);
}
HB_API void apiStopAudioRecording(HB_HANDLE h) { halbrisk::stopRecording(h, &SessionMedia::audio); }
HB_API void apiStartAudioEventRecording(HB_HANDLE h, const char* path) {
    halbrisk::startRecording(h, &SessionMedia::audioEvent, path);
}
HB_API void apiStopAudioEventRecording(HB_HANDLE h) {
    halbrisk::stopRecording(h, &SessionMedia::audioEvent);
}

HB_API void apiSetRecFileMaxTime(HB_HANDLE h, int32_t minutes) {
    auto core = CNIMBCore::hold(h);
    if (!core) return;
    // Computed in 64 bits and held to what the 32-bit millisecond field takes.
    int64_t ms = static_cast<int64_t>(minutes) * halbrisk::kMsPerMinute;
    ms = std::clamp<int64_t>(ms, 0, 0xFFFFFFFFll);
    core->m_recSegmentMs.store(static_cast<uint32_t>(ms));
}

HB_API int32_t apiGetRecFileMaxTime(HB_HANDLE h) {
    auto core = CNIMBCore::hold(h);
    if (!core) return 0;
    return static_cast<int32_t>(core->m_recSegmentMs.load() / halbrisk::kMsPerMinute);
}

HB_API void apiStartPlayback(HB_HANDLE h, const char* path, int32_t startMs) {
    halbrisk::startPlayer(h, &SessionMedia::videoPlayer, path, startMs);
}
HB_API void apiStopPlayback(HB_HANDLE h) { halbrisk::stopPlayer(h, &SessionMedia::videoPlayer); }
HB_API void apiStartAudioPlayback(HB_HANDLE h, const char* path, int32_t startMs) {
    halbrisk::startPlayer(h, &SessionMedia::audioPlayer, path, startMs);
}
HB_API void apiStopAudioPlayback(HB_HANDLE h) { halbrisk::stopPlayer(h, &SessionMedia::audioPlayer); }

HB_API uint32_t apiGetRecFileLength(HB_HANDLE h, const char* path) {
    auto core = CNIMBCore::hold(h);
    if (!core || !path) return 0;
    return halbrisk::record::RecFileLength(path);
}

}  // extern "C"
