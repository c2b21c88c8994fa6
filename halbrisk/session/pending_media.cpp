// Media, recording, playback and talk-back entry points. They are part of
// the interface already; until their threads exist they start nothing.
#include "halbrisk/session.h"

extern "C" {

HB_API int32_t apiStartVideo(HB_HANDLE) { return -1; }
HB_API void apiStopVideo(HB_HANDLE) {}
HB_API int32_t apiStartAudio(HB_HANDLE) { return -1; }
HB_API void apiStopAudio(HB_HANDLE) {}
HB_API int32_t apiStartSpeak(HB_HANDLE, int32_t) { return -1; }
HB_API void apiStopSpeak(HB_HANDLE) {}

HB_API void apiStartRecording(HB_HANDLE, const char*) {}
HB_API void apiStopRecording(HB_HANDLE) {}
HB_API void apiStartEventRecording(HB_HANDLE, const char*) {}
HB_API void apiStopEventRecording(HB_HANDLE) {}
HB_API void apiStartAudioRecording(HB_HANDLE, const char*) {}
HB_API void apiStopAudioRecording(HB_HANDLE) {}
HB_API void apiStartAudioEventRecording(HB_HANDLE, const char*) {}
HB_API void apiStopAudioEventRecording(HB_HANDLE) {}
HB_API void apiSetRecFileMaxTime(HB_HANDLE, int32_t) {}
HB_API int32_t apiGetRecFileMaxTime(HB_HANDLE) { return 0; }

HB_API void apiStartPlayback(HB_HANDLE, const char*, int32_t) {}
HB_API void apiStopPlayback(HB_HANDLE) {}
HB_API void apiStartAudioPlayback(HB_HANDLE, const char*, int32_t) {}
HB_API void apiStopAudioPlayback(HB_HANDLE) {}
HB_API uint32_t apiGetRecFileLength(HB_HANDLE, const char*) { return 0; }

}  // extern "C"
