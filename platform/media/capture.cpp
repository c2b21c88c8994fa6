/*
 * Opens 16-bit capture as WaveIn over one AudioSource and turns the source's uneven reads into
 * fixed-size blocks. A source factory installed for tests takes precedence. Otherwise the capture
 * variable picks no device, a tone generator or PortAudio. open checks the format and block size,
 * and openOn wraps the source. next then fills one block across reads and calls. A failed read
 * makes every later call fail.
 */
#include "capture_sources.h"
#include "platform/media/wave_in.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::media {

namespace {

// These guard the test factory, which open copies under the lock.
std::mutex g_factoryMutex;
AudioSourceFactory g_sourceFactory;

}  // namespace

std::optional<CaptureBackend> ParseCaptureBackend(const char* text) {
    CaptureBackend backend;
    if (text == nullptr || *text == '\0' || std::strcmp(text, "portaudio") == 0) return backend;
    if (std::strcmp(text, "none") == 0) {
        backend.kind = CaptureBackend::Kind::None;
        return backend;
    }
    if (std::strncmp(text, "generator:", 10) == 0) {
        const char* number = text + 10;
        char* end = nullptr;
        double hz = std::strtod(number, &end);
        // The whole rest must be a number above 0 and below 4000. "generator:440" gives 440, while
        // "generator:440Hz" fails because end stops at 'H'.
        if (end == number || *end != '\0' || !std::isfinite(hz) || hz <= 0 || hz >= 4000)
            return std::nullopt;
        backend.kind = CaptureBackend::Kind::Generator;
        backend.toneHz = hz;
        return backend;
    }
    return std::nullopt;
}

// An unset or empty variable parses as PortAudio. Only a value that names no backend falls to
// None.
CaptureBackend CurrentCaptureBackend() {
    if (auto parsed = ParseCaptureBackend(std::getenv(kAudioCaptureVariable))) return *parsed;
    CaptureBackend none;
    none.kind = CaptureBackend::Kind::None;
    return none;
}

void SetAudioSourceFactoryForTesting(AudioSourceFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_sourceFactory = std::move(factory);
}

std::unique_ptr<WaveIn> WaveIn::open(const PcmFormat& format, size_t blockBytes, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<WaveIn> {
        if (error) *error = why;
        return nullptr;
    };
    if (!format.valid() || format.bitsPerSample != 16) return fail("the capture format is not 16-bit PCM");
    if (blockBytes == 0 || blockBytes > kMaxBlockBytes || blockBytes % format.blockAlign() != 0)
        return fail("the capture block is not a whole number of frames");

    std::unique_ptr<AudioSource> source;
    AudioSourceFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // The factory is copied and then called outside the lock, so a slow factory does not block
        // a concurrent replacement.
        factory = g_sourceFactory;
    }
    if (factory) {
        source = factory(format);
        if (!source) return fail("there is no sound input device");
    } else {
        const CaptureBackend backend = CurrentCaptureBackend();
        switch (backend.kind) {
            case CaptureBackend::Kind::None:
                return fail("there is no sound input device");
            case CaptureBackend::Kind::Generator:
                source = detail::OpenToneSource(format, backend.toneHz);
                break;
            case CaptureBackend::Kind::PortAudio:
                // On failure the PortAudio source has already written its own reason into error,
                // so no generic text replaces it.
                source = detail::OpenPortAudioSource(format, error);
                if (!source) return nullptr;
                break;
        }
    }
    return openOn(std::move(source), format, blockBytes);
}

std::unique_ptr<WaveIn> WaveIn::openOn(std::unique_ptr<AudioSource> source, const PcmFormat& format,
                                       size_t blockBytes) {
    // These checks are repeated here because openOn can also be called directly with any source.
    if (!source || !format.valid() || format.bitsPerSample != 16 || blockBytes == 0 ||
        blockBytes > kMaxBlockBytes || blockBytes % format.blockAlign() != 0)
        return nullptr;
    return std::unique_ptr<WaveIn>(new WaveIn(std::move(source), format, blockBytes));
}

WaveIn::WaveIn(std::unique_ptr<AudioSource> source, const PcmFormat& format, size_t blockBytes)
    : source_(std::move(source)), format_(format), blockBytes_(blockBytes), filling_(blockBytes) {}

WaveIn::~WaveIn() = default;

WaveIn::Next WaveIn::next(std::vector<uint8_t>& block, uint32_t waitMs) {
    // Once a read has failed, the source is never read again.
    if (failed_) return Next::Failed;
    // One read may return less than asked: keep reading within the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (filled_ < blockBytes_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // After the deadline the slice is 0, which gives the source one last read that should not
        // wait.
        uint32_t slice = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
        long n = source_->read(filling_.data() + filled_, blockBytes_ - filled_, slice);
        // A negative count, or one larger than the space asked for, ends the capture for good.
        if (n < 0 || static_cast<size_t>(n) > blockBytes_ - filled_) {
            failed_ = true;
            return Next::Failed;
        }
        filled_ += static_cast<size_t>(n);
        // Partial bytes stay in filling_. For example, with a 320-byte block and 200 bytes by the
        // deadline, the call returns Timeout and the next call resumes at byte 200.
        if (filled_ < blockBytes_ && slice == 0) return Next::Timeout;
    }
    // The whole block is copied out, and filling starts again from zero.
    block.assign(filling_.begin(), filling_.end());
    filled_ = 0;
    return Next::Block;
}

}  // namespace platform::media
