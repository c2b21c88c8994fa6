/*
 * Counts the process's PortAudio users under one lock, so the library is initialised for the first
 * and terminated after the last, and opens PortAudioStream's default-device streams. openDefault
 * acquires the library, picks the default device of the direction, tries candidate rates in turn,
 * then opens and starts the stream; the stream's destructor undoes whatever succeeded.
 */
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
    // Only the first user starts the library; a failed start leaves the count at zero, so a later
    // call tries again.
    if (g_libraryUsers == 0 && Pa_Initialize() != paNoError) return false;
    ++g_libraryUsers;
    return true;
}

void releasePortAudio() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    // A release without a matching acquire is ignored, which keeps the count from going below
    // zero.
    if (g_libraryUsers == 0) return;
    if (--g_libraryUsers == 0) Pa_Terminate();
}

uint32_t PortAudioStream::openDefault(Direction direction, const PcmFormat& format, PaSampleFormat sampleFormat,
                                      std::initializer_list<double> fallbackRates, std::string& why) {
    const bool input = direction == Direction::Input;
    const std::string device = input ? "the sound input device" : "the sound output device";
    auto fail = [&](const std::string& reason) {
        why = reason;
        return 0u;
    };
    if (!initialise()) return fail("the sound system does not start");
    const PaDeviceIndex index = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    // A capture needs every channel it records; an output device mixes down.
    if (info == nullptr || (input ? info->maxInputChannels < format.channels : info->maxOutputChannels < 1))
        return fail(input ? "there is no sound input device" : "there is no sound output device");

    PaStreamParameters params{};
    params.device = index;
    params.channelCount = format.channels;
    params.sampleFormat = sampleFormat;
    params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    const PaStreamParameters* in = input ? &params : nullptr;
    const PaStreamParameters* out = input ? nullptr : &params;

    // Candidate order: the format's own rate, the device's default, then the fallbacks;
    // firstSupportedRate skips any outside the allowed sample-rate range.
    std::vector<double> rates = {static_cast<double>(format.sampleRate), info->defaultSampleRate};
    rates.insert(rates.end(), fallbackRates.begin(), fallbackRates.end());
    const uint32_t rate = firstSupportedRate(in, out, rates);
    if (rate == 0) return fail(device + " takes none of the usable rates");
    if (!open(in, out, rate)) return fail(device + " does not open");
    if (!start()) return fail(device + " does not start");
    return rate;
}

}  // namespace platform::media::detail
