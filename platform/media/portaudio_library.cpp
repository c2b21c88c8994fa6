#include <portaudio.h>

#include <mutex>

#include "portaudio_stream.h"

namespace platform::media::detail {

namespace {
std::mutex g_libraryLock;
int g_libraryUsers = 0;
}  // namespace

bool acquirePortAudio() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    if (g_libraryUsers == 0 && Pa_Initialize() != paNoError) return false;
    ++g_libraryUsers;
    return true;
}

void releasePortAudio() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    if (g_libraryUsers == 0) return;
    if (--g_libraryUsers == 0) Pa_Terminate();
}

}  // namespace platform::media::detail
