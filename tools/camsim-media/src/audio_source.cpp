/*
 * Turns the fixed tone into live audio frames for one codec. create() rejects None, then
 * Impl::open sets up the codec's encoder state. Each next() call restarts the pacer if a restart
 * is pending, waits one frame's duration and calls produce(). produce() fills one frame of samples
 * from a running sample counter, encodes them into a reused payload buffer and stamps the frame
 * information. The returned MediaFrame points into Impl's buffers and is overwritten by the next
 * frame. The sample counter and codec state carry on across restarts.
 */
#include "camsim_media/audio_source.h"

#include "halbrisk/audio_codecs.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace camsim_media {
namespace {

// Arguments handed to halbrisk's encoders; kSpeexMaxBytes also bounds one Speex frame and sets the
// payload buffer's minimum size.
constexpr int kSpeexQuality = 8;
constexpr int kSpeexMaxBytes = 200;
constexpr uint8_t kG726Rate16k = 0;
constexpr uint8_t kG726Linear = 2;

}  // namespace

int audioFrameSamples(AudioCodec c) {
    switch (c) {
    case AudioCodec::ADPCM: return 320;
    case AudioCodec::None: return 0;
    default: return 160;
    }
}

uint16_t audioCodecId(AudioCodec c) {
    switch (c) {
    case AudioCodec::G711U: return MEDIA_CODEC_AUDIO_G711U;
    case AudioCodec::G711A: return MEDIA_CODEC_AUDIO_G711A;
    case AudioCodec::ADPCM: return MEDIA_CODEC_AUDIO_ADPCM;
    case AudioCodec::PCM: return MEDIA_CODEC_AUDIO_PCM;
    case AudioCodec::Speex: return MEDIA_CODEC_AUDIO_SPEEX;
    case AudioCodec::G726: return MEDIA_CODEC_AUDIO_G726;
    case AudioCodec::None: return 0;
    }
    return 0;
}

// 440 Hz at 8 kHz is 11 whole cycles in 200 samples, so taking n % 200 keeps the phase exact
// however large n grows. n = 20: phase 2π·1.1, sin ≈ 0.5878, sample 4702.
int16_t toneSample(uint64_t n) {
    constexpr double kTwoPi = 6.283185307179586;
    // 440 Hz repeats exactly every 200 samples at 8 kHz.
    const double phase = kTwoPi * kToneHz * static_cast<double>(n % 200) / kAudioSampleRate;
    return static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
}

struct AudioSource::Impl {
    AudioCodec codec;
    Pacer pacer;
    std::atomic<bool> restartPending{true};
    std::atomic<uint8_t> online;
    uint64_t produced = 0;
    uint64_t sample = 0;
    std::vector<int16_t> pcm;
    std::vector<uint8_t> payload;
    void* g726 = nullptr;
    hSpeexEnc speex = nullptr;
    MediaFrame out;

    // Pacer period = 1e6 · samples / 8000: 20000 µs for 160 samples, 40000 µs for ADPCM's 320. The
    // payload holds at least 2 bytes per sample (320 or 640) or 200 bytes, whichever is more.
    Impl(AudioCodec c, uint8_t onlineCount)
        : codec(c), pacer(std::chrono::microseconds(1000000ll * audioFrameSamples(c) / kAudioSampleRate)),
          online(onlineCount), pcm(static_cast<size_t>(audioFrameSamples(c))),
          payload(std::max<size_t>(2 * pcm.size(), kSpeexMaxBytes)) {}

    ~Impl() {
        g726_state_destroy(&g726);
        speexEncDeinit(&speex);
    }

    bool open(std::string& error) {
        switch (codec) {
        // ADPCM's encoder state is shared by the whole process, so opening a second ADPCM source
        // resets the first one's prediction.
        case AudioCodec::ADPCM: adpcmResetEncode(); return true;
        case AudioCodec::G726:
            if (!g726_state_create(kG726Rate16k, kG726Linear, &g726)) {
                error = "no memory for a G.726 state";
                return false;
            }
            return true;
        case AudioCodec::Speex: {
            int err = 0;
            speex = speexEncInit(0, kSpeexQuality, &err);
            if (!speex) {
                error = "no free Speex encoder slot (" + std::to_string(err) + ")";
                return false;
            }
            return true;
        }
        default: return true;
        }
    }

    const MediaFrame* produce() {
        // Cleared here, after next() has already reset the pacer, so a pending restart is acted on
        // once.
        restartPending = false;
        for (int16_t& s : pcm) s = toneSample(sample++);
        const int pcmBytes = static_cast<int>(2 * pcm.size());
        int size = 0;
        switch (codec) {
        case AudioCodec::G711U:
        case AudioCodec::G711A:
            size = G711_EnCode(payload.data(), pcm.data(), pcmBytes, codec == AudioCodec::G711U ? 1 : 0);
            break;
        case AudioCodec::PCM:
            for (size_t i = 0; i < pcm.size(); ++i) {
                // PCM goes out little-endian, written by hand: -2 is 0xFFFE and becomes bytes FE
                // FF.
                payload[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
                payload[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(pcm[i]) >> 8) & 0xFF);
            }
            size = pcmBytes;
            break;
        // A result of 320 gives (320 + 1) / 2 = 160 bytes, the ADPCM frame size the header states.
        case AudioCodec::ADPCM: size = (adpcmEncode(pcm.data(), pcmBytes, payload.data()) + 1) / 2; break;
        case AudioCodec::Speex: {
            int len = 0;
            size = speexEncode(speex, pcm.data(), kSpeexMaxBytes, payload.data(), &len);
            break;
        }
        case AudioCodec::G726: g726_encode(g726, pcm.data(), static_cast<unsigned>(pcmBytes), payload.data(), &size); break;
        case AudioCodec::None: break;
        }
        out.data = payload.data();
        // A zero or negative encoder result yields an empty payload, but the frame and its
        // information are still handed out.
        out.size = size > 0 ? static_cast<size_t>(size) : 0;
        out.key = true;
        out.index = produced++;
        out.fields.codecId = audioCodecId(codec);
        out.fields.flags = kAudioFlags8kMono16;
        out.fields.onlineCount = online.load();
        // The time stamp is taken when the frame is encoded, not at the pacer's due time.
        out.fields.timestampMs = tickMs();
        out.info = out.fields.bytes();
        return &out;
    }
};

std::unique_ptr<AudioSource> AudioSource::create(const MediaOptions& options, std::string* error) {
    if (options.audio == AudioCodec::None) {
        if (error) *error = "no audio codec";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(options.audio, options.online);
    std::string why;
    if (!impl->open(why)) {
        if (error) *error = why;
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it and new is used.
    return std::unique_ptr<AudioSource>(new AudioSource(std::move(impl)));
}

AudioSource::AudioSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioSource::~AudioSource() = default;

void AudioSource::restart() { impl_->restartPending = true; }
void AudioSource::setOnline(uint8_t online) { impl_->online = online; }

const MediaFrame* AudioSource::next(const std::atomic<bool>* keepRunning) {
    if (impl_->restartPending.load()) impl_->pacer.restart();
    if (!impl_->pacer.wait(keepRunning)) return nullptr;
    return impl_->produce();
}

const MediaFrame* AudioSource::produce() { return impl_->produce(); }
AudioCodec AudioSource::codec() const { return impl_->codec; }

}  // namespace camsim_media
