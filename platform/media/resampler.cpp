/*
 * Converts PCM between sample rates with libswresample, keeping the bit depth and channel count.
 * create builds one SwrContext for the pair of formats; convert feeds whole frames through run and
 * carries a trailing partial frame into the next call; flush drains what the converter still
 * holds. run appends to the caller's vector, growing it by the converter's estimate and trimming
 * it to what was made.
 */
#include "platform/media/resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <limits>

namespace platform::media {

namespace {
AVSampleFormat SampleFormatOf(const PcmFormat& f) {
    return f.bitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
}
}  // namespace

std::unique_ptr<Resampler> Resampler::create(const PcmFormat& in, const PcmFormat& out) {
    // Only the rate may differ; a different depth or channel count yields null.
    if (!in.valid() || !out.valid() || in.bitsPerSample != out.bitsPerSample || in.channels != out.channels)
        return nullptr;
    std::unique_ptr<Resampler> r(new Resampler(in, out));
    AVChannelLayout layout;
    // Input and output share one default layout for the channel count, since the channels never
    // change.
    av_channel_layout_default(&layout, in.channels);
    SwrContext* swr = nullptr;
    const int rc = swr_alloc_set_opts2(&swr, &layout, SampleFormatOf(out), static_cast<int>(out.sampleRate),
                                       &layout, SampleFormatOf(in), static_cast<int>(in.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (rc < 0 || swr == nullptr || swr_init(swr) < 0) {
        swr_free(&swr);
        return nullptr;
    }
    r->swr_ = swr;
    return r;
}

Resampler::~Resampler() { swr_free(&swr_); }

bool Resampler::run(const uint8_t* frames, int count, std::vector<uint8_t>& out) {
    const int room = swr_get_out_samples(swr_, count);
    if (room < 0) return false;
    if (room == 0) return true;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(room) * out_.blockAlign());
    uint8_t* dst = out.data() + at;
    const uint8_t* src = frames;
    // A null frames pointer passes null input, which asks swresample to drain the samples it still
    // buffers.
    const int made = swr_convert(swr_, &dst, room, frames ? &src : nullptr, count);
    if (made < 0) {
        // On failure the vector is put back to its length before this call.
        out.resize(at);
        return false;
    }
    out.resize(at + static_cast<size_t>(made) * out_.blockAlign());
    return true;
}

bool Resampler::convert(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
    if (len == 0) return true;
    if (data == nullptr) return false;
    const size_t align = in_.blockAlign();
    // Complete a frame left over from the previous call first.
    if (!partial_.empty()) {
        // E.g. with 4-byte frames and 1 byte held over, 3 bytes are taken to complete the frame.
        const size_t take = std::min(align - partial_.size(), len);
        partial_.insert(partial_.end(), data, data + take);
        data += take;
        len -= take;
        if (partial_.size() < align) return true;
        if (!run(partial_.data(), 1, out)) return false;
        partial_.clear();
    }
    size_t frames = len / align;
    while (frames > 0) {
        // Each chunk's frame count is capped well within int, the type swresample takes.
        const int chunk = static_cast<int>(std::min<size_t>(frames, std::numeric_limits<int>::max() / 8));
        if (!run(data, chunk, out)) return false;
        data += static_cast<size_t>(chunk) * align;
        len -= static_cast<size_t>(chunk) * align;
        frames -= static_cast<size_t>(chunk);
    }
    // Fewer than one frame's bytes remain; they wait for the next call.
    partial_.assign(data, data + len);
    return true;
}

bool Resampler::flush(std::vector<uint8_t>& out) {
    // A held partial frame is discarded, since it can never be completed.
    partial_.clear();
    return run(nullptr, 0, out);
}

}  // namespace platform::media
