// The sound-file player: plays one PCM .wav file once, asynchronously, on
// the output device of the current backend (audio_backend.h). A new play
// replaces the one still sounding; Stop silences it. A file that is missing
// or that holds no playable PCM plays a short built-in tone instead, so an
// alarm is never silent because of its file.
//
// One player serves the process (the alarm and the settings dialog's Play
// button share it); every function may be called from any thread.
#pragma once

#include "platform/media/pcm_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::media {

// A decoded .wav: its format and its sample bytes.
struct WavSound {
    PcmFormat format;
    std::vector<uint8_t> samples;
};

// Reads a RIFF/WAVE file with linear PCM (format 1, 8 or 16 bits) of a
// format the devices take. False for anything else; every chunk size is
// checked against the file, and at most kMaxWavBytes of samples are kept.
inline constexpr size_t kMaxWavBytes = 64u * 1024u * 1024u;
bool ReadWavFile(const std::string& path, WavSound& out);
bool ParseWav(const uint8_t* data, size_t size, WavSound& out);

// The built-in tone: 8 kHz, 16-bit mono, a short beep.
WavSound DefaultTone();

// Plays the file (or, when it cannot be read, the built-in tone) once,
// stopping whatever plays. False only when no output device opens.
bool PlaySoundFile(const std::string& path);
// Stops the sound, if any. Returns at once after the device let go of it.
void StopSound();
// True while a sound has not finished playing.
bool SoundPlaying();

}  // namespace platform::media
