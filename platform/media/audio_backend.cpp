/*
 * Maps the text of the backend variable to a sound backend, falling back to the silent backend
 * when the value names none.
 */
#include "platform/media/audio_backend.h"

#include <cstdlib>
#include <cstring>

namespace platform::media {

std::optional<AudioBackend> ParseAudioBackend(const char* text) {
    AudioBackend backend;
    // A missing value, an empty value and "portaudio" all give the default PortAudio backend.
    if (text == nullptr || *text == '\0' || std::strcmp(text, "portaudio") == 0) return backend;
    if (std::strcmp(text, "null") == 0) {
        backend.kind = AudioBackend::Kind::Null;
        return backend;
    }
    // "file:" needs at least one character after it, and the path is the rest of the text.
    if (std::strncmp(text, "file:", 5) == 0 && text[5] != '\0') {
        backend.kind = AudioBackend::Kind::File;
        backend.path = text + 5;
        return backend;
    }
    return std::nullopt;
}

AudioBackend CurrentAudioBackend() {
    if (auto parsed = ParseAudioBackend(std::getenv(kAudioBackendVariable))) return *parsed;
    AudioBackend silent;
    silent.kind = AudioBackend::Kind::Null;
    return silent;
}

}  // namespace platform::media
