// What a session object owns for its media besides the receive threads: the
// four recordings (regular video and audio, event video and audio) and the
// two players. The receive threads hand their frames to the recorders; the
// disconnect sequences stop the recorders in their join order; nothing but
// the owner's stop or the object's release stops the players.
#pragma once

#include <atomic>
#include <cstdint>

#include "record/player.h"
#include "record/recorder.h"

namespace halbrisk {

struct SessionMedia {
    explicit SessionMedia(const std::atomic<uint32_t>* segmentLengthMs)
        : video(record::RecordingKind::Video, segmentLengthMs),
          audio(record::RecordingKind::Audio, segmentLengthMs),
          videoEvent(record::RecordingKind::VideoEvent, segmentLengthMs),
          audioEvent(record::RecordingKind::AudioEvent, segmentLengthMs) {}

    // A disconnect: every recorder's flag first (with the other flags), then
    // the writers in the join order, each within what is left of the budget
    // (budgetMs < 0: none left; a writer not waited for finishes its own
    // run). Returns the budget left.
    void clearRecorderFlags();
    int64_t joinRecorders(bool bounded, int64_t budgetMs);

    // The hand-over after the frame callback, receive tick taken right after it.
    void handOverVideo(const uint8_t* frameInfo, const char* data, int size);
    void handOverAudio(const uint8_t* frameInfo, const char* data, int size);

    record::Recorder video;
    record::Recorder audio;
    record::Recorder videoEvent;
    record::Recorder audioEvent;
    record::Player videoPlayer{record::Player::Medium::Video};
    record::Player audioPlayer{record::Player::Medium::Audio};
};

}  // namespace halbrisk
