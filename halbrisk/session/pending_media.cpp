// Talk-back entry points. They are part of the interface already; until
// their threads exist they start nothing.
#include "halbrisk/session.h"

extern "C" {

HB_API int32_t apiStartSpeak(HB_HANDLE, int32_t) { return -1; }
HB_API void apiStopSpeak(HB_HANDLE) {}

}  // extern "C"
