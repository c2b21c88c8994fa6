// Which sound backend the process uses, chosen by the environment variable
// QUILLON_AUDIO_BACKEND so that machines without a sound card, and tests
// that check what would have been played, run the same code:
//   portaudio (also when unset or empty)  the system's default device
//   null                                  plays into nothing, at the real rate
//   file:<path>                           appends the raw PCM bytes to <path>,
//                                         at the real rate
// Waveform output takes its devices from here; capture and the sound-file
// player are meant to take theirs from the same choice.
#pragma once

#include <optional>
#include <string>

namespace platform::media {

struct AudioBackend {
    enum class Kind { PortAudio, Null, File };
    Kind kind = Kind::PortAudio;
    std::string path;  // File only

    bool operator==(const AudioBackend&) const = default;
};

inline constexpr const char* kAudioBackendVariable = "QUILLON_AUDIO_BACKEND";

// Parses a value of the variable; nullopt for one that names no backend
// (also "file:" without a path). Null or empty text means the default.
std::optional<AudioBackend> ParseAudioBackend(const char* text);
// The backend the variable names now; an unknown value falls back to the
// null backend (never to a device the user did not ask for).
AudioBackend CurrentAudioBackend();

}  // namespace platform::media
