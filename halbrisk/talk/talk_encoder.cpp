/*
 * Turns each captured 16-bit block of a run into the bytes sent for that run's fixed codec.
 * prepare and releaseSpeex come from the capture thread and encode from the send thread, and all
 * three serialise on mutex_. The encoders write into out_, so a returned span stays valid only
 * until the next encode. Speex needs prepare to have run, while G.726 creates its own state on
 * first use.
 */
#include "talk/talk_encoder.h"

#include <algorithm>
#include <cstring>

#include "halbrisk/frame_info.h"

namespace halbrisk {

namespace {

constexpr size_t kSpeexFrameBytes = 320;  // 160 samples, one narrowband frame
// The largest capture block; each codec encodes it to far less than the
// encode buffer.
constexpr size_t kMaxBlockBytes = 640;

const int16_t* samples(std::span<const uint8_t> block) {
    return reinterpret_cast<const int16_t*>(block.data());
}

}  // namespace

// Frees whatever encoder state the run still holds, whether or not releaseSpeex ran.
TalkEncoder::~TalkEncoder() {
    if (speex_) speexEncDeinit(&speex_);
    g726_state_destroy(&g726_);
}

// At 8 kHz mono 16-bit, 320 bytes are 160 samples, or 20 ms; the G.711A block of 160 bytes is 10
// ms.
size_t TalkEncoder::blockBytes(int32_t codec) {
    switch (codec) {
        case MEDIA_CODEC_AUDIO_G711U: return 320;
        case MEDIA_CODEC_AUDIO_G711A: return 160;
        case MEDIA_CODEC_AUDIO_SPEEX: return 320;
        case MEDIA_CODEC_AUDIO_G726: return 320;
        default: return 640;  // ADPCM, PCM, MP3 and codecs nothing is sent for
    }
}

void TalkEncoder::prepare() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The ADPCM stream restarts at each prepare, so a newly opened microphone does not continue
    // the previous state.
    if (codec_ == MEDIA_CODEC_AUDIO_ADPCM) adpcmResetEncode();
    if (codec_ == MEDIA_CODEC_AUDIO_SPEEX && !speex_) {
        int err = 0;
        speex_ = speexEncInit(0, kSpeexQuality, &err);  // null when the pool is full: nothing sent
    }
}

void TalkEncoder::releaseSpeex() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (speex_) speexEncDeinit(&speex_);
}

bool TalkEncoder::hasSpeexEncoder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return speex_ != nullptr;
}

std::span<const uint8_t> TalkEncoder::encode(std::span<const uint8_t> block) {
    // Every length below is the block's own.
    const int len = static_cast<int>(std::min(block.size(), kMaxBlockBytes));
    // An empty block returns before the lock is taken, and nothing is sent for it.
    if (len <= 0) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    switch (codec_) {
        case MEDIA_CODEC_AUDIO_G711U:
            n = G711_EnCode(out_.data(), samples(block), len, 1);
            break;
        case MEDIA_CODEC_AUDIO_G711A:
            n = G711_EnCode(out_.data(), samples(block), len, 0);
            break;
        case MEDIA_CODEC_AUDIO_ADPCM:
            n = (adpcmEncode(samples(block), len, out_.data()) + 1) / 2;
            break;
        case MEDIA_CODEC_AUDIO_PCM:
            // For PCM the view points into the caller's block, so it is valid only as long as that
            // block is.
            return block.first(static_cast<size_t>(len));
        case MEDIA_CODEC_AUDIO_SPEEX: {
            if (!speex_) return {};
            const int16_t* frame = samples(block);
            // A short block is copied over a zeroed frame_. For example, 200 bytes fill 100
            // samples and leave the last 60 silent.
            if (static_cast<size_t>(len) < kSpeexFrameBytes) {
                frame_.fill(0);
                std::memcpy(frame_.data(), block.data(), static_cast<size_t>(len));
                frame = frame_.data();
            }
            int written = 0;
            n = speexEncode(speex_, frame, static_cast<int>(out_.size() - 1), out_.data(), &written);
            break;
        }
        case MEDIA_CODEC_AUDIO_G726: {
            // The G.726 state is made on the first encode. If that fails, this block is dropped
            // and the next block tries again.
            if (!g726_ && !g726_state_create(0, 2, &g726_)) return {};
            g726_encode(g726_, block.data(), static_cast<unsigned>(len), out_.data(), &n);
            break;
        }
        default:
            return {};  // MP3 and unknown codecs: nothing is sent
    }
    // A zero or negative result from any encoder means nothing is sent for the block.
    if (n <= 0) return {};
    return {out_.data(), static_cast<size_t>(n)};
}

}  // namespace halbrisk
