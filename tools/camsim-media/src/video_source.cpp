/*
 * Produces encoded test video: each frame draws a TestPicture into a free FFmpeg picture, encodes
 * it with libx264, mpeg4 or mjpeg, and returns the packet as a MediaFrame with its
 * frame-information fields filled in. Impl owns the encoder context, a ring of three pictures, one
 * packet and the reused output frame. next() paces frames with Pacer; restart() requests a forced
 * key frame and a fresh pacing schedule on the next call. For MPEG-4, every key frame gets a
 * header built once from the first key frame. create validates the options and opens the encoder,
 * and warmUp encodes one throwaway frame so the first real frame is again index 0 and a key frame.
 */
#include "camsim_media/video_source.h"

#include "camsim_media/test_picture.h"
#include "mpeg4_header.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <array>
#include <vector>

namespace camsim_media {
namespace {

// Prefixes libav's text for err with what.
std::string avError(const char* what, int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

// Returns 0 for a value outside the enum.
uint16_t codecId(VideoCodec c) {
    switch (c) {
    case VideoCodec::H264: return MEDIA_CODEC_VIDEO_H264;
    case VideoCodec::MPEG4: return MEDIA_CODEC_VIDEO_MPEG4;
    case VideoCodec::MJPEG: return MEDIA_CODEC_VIDEO_MJPEG;
    }
    return 0;
}

// Encoders may keep a reference to the picture they were given; a few
// pictures in turn are enough that one is always free again.
constexpr size_t kPictureRing = 3;

}  // namespace

// Used from more than one thread only through the two atomics; everything else belongs to whoever
// calls next or produce.
struct VideoSource::Impl {
    MediaOptions options;
    TestPicture picture;
    Pacer pacer;
    AVCodecContext* ctx = nullptr;
    std::array<AVFrame*, kPictureRing> frames{};
    AVPacket* packet = nullptr;
    // Starts true, so the first frame produced is forced to be a key frame and the first next()
    // restarts the pacer.
    std::atomic<bool> restartPending{true};
    // Atomic because setOnline can be called while another thread is producing frames.
    std::atomic<uint8_t> online{0};
    // Counts frames; it feeds the on-screen counter, the scroll position, out.index and the
    // fallback ring slot.
    uint64_t produced = 0;
    // Increases by one per frame in time_base units (1 / fps s).
    int64_t pts = 0;
    std::vector<uint8_t> mpeg4Header;  // built from the first key frame
    std::vector<uint8_t> rewritten;    // a key frame with that header
    // Reused for every frame: its data points into packet or into rewritten, so it is valid only
    // until the next produce.
    MediaFrame out;
    std::string error;

    // The period is whole microseconds: 15 fps gives 66666 us. fps is checked in create before
    // Impl is built, so the division never sees 0.
    explicit Impl(const MediaOptions& o)
        : options(o), picture(o.width, o.height, o.label),
          pacer(std::chrono::microseconds(1000000 / o.fps)), online(o.online) {}

    // Also runs after a failed open(), freeing whatever was allocated by then.
    ~Impl() {
        av_packet_free(&packet);
        for (AVFrame*& f : frames) av_frame_free(&f);
        avcodec_free_context(&ctx);
    }

    // On failure, error holds the reason and any partial allocations are left for the destructor.
    bool open() {
        const char* name = options.video == VideoCodec::H264    ? "libx264"
                           : options.video == VideoCodec::MPEG4 ? "mpeg4"
                                                                : "mjpeg";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) {
            error = std::string("no encoder ") + name;
            return false;
        }
        ctx = avcodec_alloc_context3(codec);
        packet = av_packet_alloc();
        if (!ctx || !packet) {
            error = "out of memory";
            return false;
        }
        ctx->width = options.width;
        ctx->height = options.height;
        ctx->time_base = AVRational{1, options.fps};
        ctx->framerate = AVRational{options.fps, 1};
        ctx->gop_size = options.keyInterval();
        // produce expects exactly one packet back for each picture it sends. No B-frames and a
        // single thread keep the encoder from holding pictures back.
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        // Limited range matches the 16..235 luma TestPicture draws.
        ctx->color_range = AVCOL_RANGE_MPEG;
        switch (options.video) {
        case VideoCodec::H264:
            // With keyint_min equal to the interval and scenecut=0, key frames come only at the
            // fixed interval or when one is forced.
            ctx->keyint_min = options.keyInterval();
            av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
            av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
            av_opt_set(ctx->priv_data, "crf", "26", 0);
            av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
            // Without a global header libx264 repeats SPS and PPS in front of
            // every IDR, in Annex-B form.
            av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1:annexb=1:log=-1", 0);
            break;
        case VideoCodec::MPEG4:
            // QSCALE with global_quality FF_QP2LAMBDA * 5 encodes at a fixed quantiser of 5
            // instead of a bitrate target.
            ctx->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
            ctx->global_quality = FF_QP2LAMBDA * 5;
            break;
        case VideoCodec::MJPEG:
            // MJPEG takes the full-range pixel format, and the pictures below copy that format and
            // range from ctx.
            ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
            ctx->color_range = AVCOL_RANGE_JPEG;
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = FF_QP2LAMBDA * 5;
            break;
        }
        if (int r = avcodec_open2(ctx, codec, nullptr); r < 0) {
            error = avError("open encoder", r);
            return false;
        }
        for (AVFrame*& f : frames) {
            f = av_frame_alloc();
            if (!f) {
                error = "out of memory";
                return false;
            }
            // Taken from ctx rather than fixed, so MJPEG pictures get their YUVJ format.
            f->format = ctx->pix_fmt;
            f->width = options.width;
            f->height = options.height;
            f->color_range = ctx->color_range;
            if (int r = av_frame_get_buffer(f, 0); r < 0) {
                error = avError("picture buffer", r);
                return false;
            }
        }
        return true;
    }

    // A picture the encoder no longer holds (or, should all be held, one made
    // writable by a copy).
    AVFrame* freePicture() {
        // A picture is writable once the encoder has released its reference.
        for (AVFrame* f : frames)
            if (av_frame_is_writable(f)) return f;
        // When all three are held, the slots take turns by frame count, and av_frame_make_writable
        // gives that slot its own copy of the data.
        AVFrame* f = frames[produced % kPictureRing];
        return av_frame_make_writable(f) < 0 ? nullptr : f;
    }

    // Returns nullptr with error set when no picture is available or encoding fails.
    const MediaFrame* produce() {
        // exchange reads and clears the flag in one step, so a restart() made during this call
        // applies to the next frame.
        const bool forceKey = restartPending.exchange(false);
        AVFrame* f = freePicture();
        if (!f) {
            error = "out of memory";
            return nullptr;
        }
        const std::string clock = TestPicture::clockText();
        picture.draw(produced, clock.c_str(), f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                     f->linesize[2]);
        f->pts = pts++;
        f->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (int r = avcodec_send_frame(ctx, f); r < 0) {
            error = avError("encode", r);
            return nullptr;
        }
        // Drops the previous packet's data, which invalidates the previous out.data.
        av_packet_unref(packet);
        // No B-frames and no look-ahead: every picture comes straight back.
        if (int r = avcodec_receive_packet(ctx, packet); r < 0) {
            error = avError("encode", r);
            return nullptr;
        }
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        out.data = packet->data;
        out.size = static_cast<size_t>(packet->size);
        // Only MPEG-4 key frames are rewritten; any other frame is sent exactly as encoded.
        if (options.video == VideoCodec::MPEG4 && key) {
            // Built once, with time_base.den (the frame rate) as the time resolution and FFmpeg's
            // profile byte, or 0x01 when the packet has none.
            if (mpeg4Header.empty()) {
                mpeg4Header = mpeg4ConfigHeader(options.width, options.height, ctx->time_base.den,
                                                mpeg4ProfileLevel(packet->data, out.size, 0x01));
            }
            // If the packet has no VOP or group-of-VOP start code, the encoder's own bytes are
            // sent unchanged.
            if (replaceMpeg4ConfigHeader(packet->data, out.size, mpeg4Header, rewritten)) {
                out.data = rewritten.data();
                out.size = rewritten.size();
            }
        }
        out.key = key;
        // The index is taken before the increment, so frames are numbered from 0.
        out.index = produced++;
        out.fields.codecId = codecId(options.video);
        out.fields.flags = key ? kVideoKeyFrame : kVideoDependentFrame;
        out.fields.onlineCount = online.load();
        out.fields.timestampMs = tickMs();
        out.info = out.fields.bytes();
        return &out;
    }
};

// Rejects out-of-range sizes and rates before any encoder is allocated. Both validation failures
// and open() failures go through fail, which writes error only when it is non-null.
std::unique_ptr<VideoSource> VideoSource::create(const MediaOptions& options, std::string* error) {
    auto fail = [&](std::string text) -> std::unique_ptr<VideoSource> {
        if (error) *error = std::move(text);
        return nullptr;
    };
    if (options.width < kMinSide || options.width > kMaxWidth || options.height < kMinSide ||
        options.height > kMaxHeight || options.width % 2 || options.height % 2)
        return fail("picture size out of range");
    if (options.fps < 1 || options.fps > kMaxFps) return fail("frame rate out of range");
    if (options.gop < 0 || options.gop > kMaxGop) return fail("key frame interval out of range");
    auto impl = std::make_unique<Impl>(options);
    if (!impl->open()) return fail(impl->error);
    return std::unique_ptr<VideoSource>(new VideoSource(std::move(impl)));
}

VideoSource::VideoSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoSource::~VideoSource() = default;

// Takes effect at the next produce or next call, not immediately.
void VideoSource::restart() { impl_->restartPending = true; }
void VideoSource::setOnline(uint8_t online) { impl_->online = online; }

// Returns nullptr when keepRunning turns false while waiting, or when produce fails.
const MediaFrame* VideoSource::next(const std::atomic<bool>* keepRunning) {
    // A run starts with its first frame due at once.
    if (impl_->restartPending.load()) impl_->pacer.restart();
    // Pacer::wait sleeps until the next due time, starting a fresh schedule when far behind.
    if (!impl_->pacer.wait(keepRunning)) return nullptr;
    return impl_->produce();
}

// Encodes immediately, ignoring pacing; it still consumes any pending restart as a forced key
// frame.
const MediaFrame* VideoSource::produce() { return impl_->produce(); }

// Encoding one frame up front readies the encoder and, for MPEG-4, builds the cached header.
bool VideoSource::warmUp() {
    if (!impl_->produce()) return false;
    // Undoes the count, so the counter and index start at 0 again; pts keeps advancing.
    --impl_->produced;
    // Makes the next frame a key frame, with its pacing schedule starting afresh.
    restart();
    return true;
}
const std::string& VideoSource::error() const { return impl_->error; }
const MediaOptions& VideoSource::options() const { return impl_->options; }

}  // namespace camsim_media
