// The devices behind WaveIn::open (internal to platform_media).
#pragma once

#include "platform/media/wave_in.h"

#include <memory>
#include <string>

namespace platform::media::detail {

// A sine tone of toneHz, paced at the format's real rate.
std::unique_ptr<AudioSource> OpenToneSource(const PcmFormat& format, double toneHz);
// The system's default input device through PortAudio, recording at a rate
// the device offers and converting when it lacks the asked one.
std::unique_ptr<AudioSource> OpenPortAudioSource(const PcmFormat& format, std::string* error);

}  // namespace platform::media::detail
