// The devices behind OpenOutputSink (internal to platform_media).
#pragma once

#include "platform/media/wave_out.h"

#include <memory>
#include <string>

namespace platform::media::detail {

// Takes the bytes at the format's real rate; with a path, appends them to
// that file as well (raw PCM, as played).
std::unique_ptr<AudioSink> OpenPacedSink(const PcmFormat& format, const std::string& path, std::string* error);
// The system's default output device through PortAudio, resampling when the
// device refuses the rate.
std::unique_ptr<AudioSink> OpenPortAudioSink(const PcmFormat& format, std::string* error);

}  // namespace platform::media::detail
