#include "platform/media/sound_player.h"

#include "platform/media/wave_out.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

namespace platform::media {

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint16_t kWaveFormatPcm = 1;

// The process's one playing sound. The output is replaced whole: the old one
// is destroyed (which drops its block at once) before the new one opens.
struct Player {
    std::mutex lock;
    std::unique_ptr<WaveOut> out;
    // Shared with the completion, which may run after the output is gone.
    std::shared_ptr<std::atomic<bool>> playing;
};

Player& ThePlayer() {
    static Player player;
    return player;
}

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavSound& out) {
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    PcmFormat format;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t* chunk = data + pos;
        const uint32_t length = U32(chunk + 4);
        const size_t body = pos + 8;
        if (length > size - body) {
            // A data chunk cut short by the end of the file keeps what is there.
            if (std::memcmp(chunk, "data", 4) != 0) return false;
        }
        const size_t available = std::min<size_t>(length, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16) return false;
            const uint8_t* f = data + body;
            if (U16(f) != kWaveFormatPcm) return false;
            format.channels = U16(f + 2);
            format.sampleRate = U32(f + 4);
            format.bitsPerSample = U16(f + 14);
            if (!format.valid()) return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return false;
            size_t bytes = std::min(available, kMaxWavBytes);
            bytes -= bytes % format.blockAlign();
            if (bytes == 0) return false;
            out.format = format;
            out.samples.assign(data + body, data + body + bytes);
            return true;
        }
        // Chunks are padded to an even length.
        const size_t next = body + available + (available & 1u);
        if (next <= pos) return false;
        pos = next;
    }
    return false;
}

bool ReadWavFile(const std::string& path, WavSound& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length <= 0 || static_cast<uint64_t>(length) > kMaxWavBytes + 4096u) return false;
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) return false;
    return ParseWav(bytes.data(), bytes.size(), out);
}

WavSound DefaultTone() {
    WavSound tone;
    tone.format = PcmFormat{8000, 16, 1};
    constexpr int kSamples = 8000 * 3 / 10;  // 300 ms
    constexpr double kPi = 3.14159265358979323846;
    tone.samples.resize(kSamples * 2);
    for (int i = 0; i < kSamples; ++i) {
        // 880 Hz with a short fade at both ends, so it starts and ends without a click.
        const double fade = std::min({1.0, i / 200.0, (kSamples - 1 - i) / 200.0});
        const auto v = static_cast<int16_t>(std::lround(9000.0 * fade * std::sin(2.0 * kPi * 880.0 * i / 8000.0)));
        tone.samples[2 * i] = static_cast<uint8_t>(v & 0xFF);
        tone.samples[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
    }
    return tone;
}

bool PlaySoundFile(const std::string& path) {
    WavSound sound;
    if (path.empty() || !ReadWavFile(path, sound)) sound = DefaultTone();
    Player& p = ThePlayer();
    std::lock_guard<std::mutex> lock(p.lock);
    p.out.reset();
    if (p.playing) p.playing->store(false);
    // Queued in blocks of about 50 ms, so that a stop cuts the sound within
    // one block and the device never holds much that will not be heard.
    const size_t block = std::max<size_t>(sound.format.blockAlign(), sound.format.bytesPerSecond() / 20 /
                                                                         sound.format.blockAlign() *
                                                                         sound.format.blockAlign());
    const size_t blocks = (sound.samples.size() + block - 1) / block;
    auto playing = std::make_shared<std::atomic<bool>>(true);
    p.out = WaveOut::open(sound.format, [playing, blocks](uint64_t tag, size_t, bool played) {
        if (!played || tag + 1 == blocks) playing->store(false);
    });
    if (!p.out) {
        p.playing.reset();
        return false;
    }
    p.playing = playing;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t from = i * block;
        const size_t to = std::min(sound.samples.size(), from + block);
        std::vector<uint8_t> part(sound.samples.begin() + static_cast<std::ptrdiff_t>(from),
                                  sound.samples.begin() + static_cast<std::ptrdiff_t>(to));
        if (!p.out->write(std::move(part), i)) {
            playing->store(false);
            break;
        }
    }
    return true;
}

void StopSound() {
    Player& p = ThePlayer();
    std::unique_ptr<WaveOut> old;
    {
        std::lock_guard<std::mutex> lock(p.lock);
        old = std::move(p.out);
        if (p.playing) p.playing->store(false);
        p.playing.reset();
    }
    // Destroyed outside the lock: a play on another thread need not wait.
}

bool SoundPlaying() {
    Player& p = ThePlayer();
    std::lock_guard<std::mutex> lock(p.lock);
    return p.playing && p.playing->load();
}

}  // namespace platform::media
