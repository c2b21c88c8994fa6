// Talk-back of a session: apiStartSpeak tells the camera on which platform
// channel to listen and starts two threads; ThreadSampleAudio serves that
// channel and records the microphone in blocks sized for the codec;
// ThreadSendAudio encodes every recorded block and sends it with its frame
// information. apiStopSpeak (and every disconnect) ends both.
//
// Each start makes one TalkRun that the two threads share: the codec and
// its encoder, the microphone queue and the server channel. A run that a
// bounded stop left behind therefore never touches the next run's queue,
// encoder or channel.
#pragma once

#include <cstdint>

namespace halbrisk {

class CNIMBCore;

// The library side of apiStartSpeak and apiStopSpeak (the handle is
// already checked). codec: -1 keeps the negotiated one.
int32_t startSpeak(CNIMBCore& core, int32_t codec);
void stopSpeak(CNIMBCore& core);

// The waits of the two threads, for the tests that time stops against them.
inline constexpr int32_t kServStartSliceSec = 1;
inline constexpr uint32_t kServStartLimitMs = 60000;
inline constexpr uint32_t kCaptureSliceMs = 20;
inline constexpr uint32_t kSendPeriodMs = 10;
inline constexpr uint32_t kSpeakStopWaitMs = 2000;

}  // namespace halbrisk
