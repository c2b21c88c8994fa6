// The H.264 decoder library over FFmpeg's decoder. Each object keeps the
// pictures it handed out by the last two decodes (a reference to the
// decoder's own frame, or a 4:2:0 copy when the stream is in another format)
// together with what the conversion to RGB needs to know about each:
// strides, colour range and matrix. Keeping the one before lets a caller
// convert a picture while the next one decodes. YUV420toRGB24 only receives
// plane pointers, so the live objects are kept in a list where it finds the
// picture those pointers belong to.
#include "pivrel.h"

#include "bgr24.h"
#include "pixconv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Everything the RGB conversion needs about one picture.
struct PlaneSet {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int uvStride = 0;
    int width = 0;
    int height = 0;
    bool fullRange = false;
    int matrix = SWS_CS_DEFAULT;  // SWS_CS_* value
};

int matrixOf(const AVFrame* f) {
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;  // BT.601 and unsigned streams
    }
}

bool hasStartCode(const uint8_t* data, int size) {
    return size >= 3 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (size >= 4 && data[2] == 0 && data[3] == 1));
}

// Whether an Annex B access unit holds a coded slice (NAL types 1 to 5).
bool containsSlice(const uint8_t* data, int size) {
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const int type = data[i + 3] & 0x1F;
            if (type >= 1 && type <= 5) return true;
            i += 2;
        }
    }
    return false;
}

bool isFullRange(const AVFrame* f) {
    return f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
           f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
}

}  // namespace

// A picture handed out. The reference keeps its planes put: the decoder
// writes no frame that someone still references.
struct HandedOut {
    AVFrame* frame = nullptr;  // no buffers while nothing is handed out
    PlaneSet planes;

    bool holds(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height) const {
        return frame && frame->buf[0] && planes.y == y && planes.u == u && planes.v == v &&
               static_cast<uint32_t>(planes.width) == width && static_cast<uint32_t>(planes.height) == height;
    }
};

struct PivrelDecoder {
    // Three locks, so that a conversion never waits for a decode: one
    // decode at a time; the pictures handed out, held only to swap or
    // reference them; the converters' reused state.
    std::mutex decodeLock;
    std::mutex pictureLock;
    std::mutex convertLock;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* received = nullptr;  // reused for every receive
    // 4:2:0 copies of pictures decoded in another format. Three, so that the
    // two handed out and one being made need no new memory.
    std::array<AVFrame*, 3> planar{};
    SwsContext* toPlanar = nullptr;
    pixconv::Bgr24Converter rgb;
    pixconv::Rgb32Converter rgb32;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    HandedOut current;   // by the last decode
    HandedOut previous;  // by the one before
    // The Y planes of those two, readable without a lock so that the
    // conversions can find their object while another one decodes.
    std::atomic<const uint8_t*> currentY{nullptr};
    std::atomic<const uint8_t*> previousY{nullptr};

    ~PivrelDecoder() {
        sws_freeContext(toPlanar);
        for (AVFrame*& f : planar) av_frame_free(&f);
        av_frame_free(&current.frame);
        av_frame_free(&previous.frame);
        av_frame_free(&received);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }

    // A reference to the handed-out picture with these planes and size, and
    // what is known about it; false when no such picture is handed out.
    bool take(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height, AVFrame* ref,
              PlaneSet* planes) {
        std::lock_guard<std::mutex> guard(pictureLock);
        for (const HandedOut* p : {&current, &previous}) {
            if (!p->holds(y, u, v, width, height)) continue;
            if (av_frame_ref(ref, p->frame) < 0) return false;
            *planes = p->planes;
            return true;
        }
        return false;
    }

    int decode(const uint8_t* data, int size, OUT_FRAME* out);
    // The last picture becomes the one before; the one before that goes.
    void retire();
    int publish(OUT_FRAME* out);
    AVFrame* planarFrame();
    bool convertToPlanar(AVFrame* to);
};

namespace {

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
// Shared ownership: a conversion that found its object keeps it alive even
// when the object is released meanwhile.
std::vector<std::shared_ptr<PivrelDecoder>>& registry() {
    static std::vector<std::shared_ptr<PivrelDecoder>> live;
    return live;
}

}  // namespace

void PivrelDecoder::retire() {
    std::lock_guard<std::mutex> guard(pictureLock);
    std::swap(current, previous);
    av_frame_unref(current.frame);
    current.planes = PlaneSet{};
    // In this order: a conversion looking for the picture just retired
    // finds its object under one of the two at every moment.
    previousY = previous.frame->buf[0] ? previous.planes.y : nullptr;
    currentY = nullptr;
}

int PivrelDecoder::decode(const uint8_t* data, int size, OUT_FRAME* out) {
    retire();
    av_frame_unref(decoded);
    packet->data = const_cast<uint8_t*>(data);
    packet->size = size;
    const int sent = avcodec_send_packet(ctx, packet);
    packet->data = nullptr;
    packet->size = 0;
    // Keep the newest picture the packet produced; the decoder holds none
    // back (low delay), so this is normally the one of this frame.
    bool got = false;
    while (avcodec_receive_frame(ctx, received) == 0) {
        av_frame_unref(decoded);
        av_frame_move_ref(decoded, received);
        got = true;
    }
    if (!got) {
        // FFmpeg reports a packet without any slice as an error; parameter
        // sets or SEI alone are a normal frame that just has no picture.
        if (sent < 0 && sent != AVERROR(EAGAIN) && (containsSlice(data, size) || !hasStartCode(data, size)))
            return PIVREL_ERR_DECODE;
        return 0;
    }
    if (decoded->width <= 0 || decoded->height <= 0 || static_cast<uint32_t>(decoded->width) > maxWidth ||
        static_cast<uint32_t>(decoded->height) > maxHeight) {
        av_frame_unref(decoded);
        return PIVREL_ERR_TOO_LARGE;
    }
    return publish(out);
}

int PivrelDecoder::publish(OUT_FRAME* out) {
    AVFrame* shown = decoded;
    if (decoded->format != AV_PIX_FMT_YUV420P && decoded->format != AV_PIX_FMT_YUVJ420P) {
        shown = planarFrame();
        if (!shown || !convertToPlanar(shown)) {
            av_frame_unref(decoded);
            return shown ? PIVREL_ERR_FORMAT : PIVREL_ERR_MEMORY;
        }
    }
    PlaneSet p;
    p.y = shown->data[0];
    p.u = shown->data[1];
    p.v = shown->data[2];
    p.yStride = shown->linesize[0];
    p.uvStride = shown->linesize[1];
    p.width = decoded->width;
    p.height = decoded->height;
    p.fullRange = isFullRange(decoded);
    p.matrix = matrixOf(decoded);
    if (p.yStride <= 0 || p.uvStride <= 0 || shown->linesize[2] != p.uvStride) {
        av_frame_unref(decoded);
        return PIVREL_ERR_FORMAT;
    }
    {
        std::lock_guard<std::mutex> guard(pictureLock);
        // The copy stays the decoder's to reuse once nobody references it.
        const int referenced = shown == decoded ? (av_frame_move_ref(current.frame, decoded), 0)
                                                : av_frame_ref(current.frame, shown);
        if (referenced < 0) return PIVREL_ERR_MEMORY;
        current.planes = p;
        currentY = p.y;
    }
    av_frame_unref(decoded);
    out->pY = const_cast<uint8_t*>(p.y);
    out->pU = const_cast<uint8_t*>(p.u);
    out->pV = const_cast<uint8_t*>(p.v);
    out->uWidth = static_cast<uint32_t>(p.width);
    out->uHeight = static_cast<uint32_t>(p.height);
    out->uYStride = static_cast<uint32_t>(p.yStride);
    out->uUVStride = static_cast<uint32_t>(p.uvStride);
    return 1;
}

// A 4:2:0 frame of the decoded picture's size that nobody references: one
// already of that size if there is one, else one given new buffers (a
// referenced copy keeps its own until its last reference goes).
AVFrame* PivrelDecoder::planarFrame() {
    const auto unreferenced = [](AVFrame* f) { return f->buf[0] && av_frame_is_writable(f); };
    for (AVFrame* f : planar)
        if (f && unreferenced(f) && f->width == decoded->width && f->height == decoded->height) return f;
    AVFrame* reuse = nullptr;
    for (AVFrame*& f : planar) {
        if (!f) f = av_frame_alloc();
        if (f && (!f->buf[0] || unreferenced(f))) {
            reuse = f;
            break;
        }
    }
    if (!reuse) reuse = planar[0];  // all referenced: their holders keep their buffers
    if (!reuse) return nullptr;
    av_frame_unref(reuse);
    reuse->format = AV_PIX_FMT_YUV420P;
    reuse->width = decoded->width;
    reuse->height = decoded->height;
    if (av_frame_get_buffer(reuse, 0) < 0) {
        av_frame_unref(reuse);
        return nullptr;
    }
    return reuse;
}

// Streams in 4:2:2, 4:4:4, monochrome or more than 8 bits become 8-bit
// 4:2:0 with the range and matrix they had.
bool PivrelDecoder::convertToPlanar(AVFrame* to) {
    const auto format = static_cast<AVPixelFormat>(decoded->format);
    if (!sws_isSupportedInput(format)) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL))) return false;
    toPlanar = sws_getCachedContext(toPlanar, decoded->width, decoded->height, format, decoded->width,
                                    decoded->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!toPlanar) return false;
    const bool full = isFullRange(decoded);
    const int* coefficients = sws_getCoefficients(matrixOf(decoded));
    sws_setColorspaceDetails(toPlanar, coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
    return sws_scale(toPlanar, decoded->data, decoded->linesize, 0, decoded->height, to->data, to->linesize) ==
           decoded->height;
}

namespace {

// The live object handing out these planes now, if any. Only such planes
// are read: their layout is known, and a reference to their frame keeps
// them put. Stale or foreign pointers are refused rather than guessed at.
std::shared_ptr<PivrelDecoder> ownerOf(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width,
                                       uint32_t height) {
    if (!y || !u || !v || width == 0 || height == 0) return nullptr;
    std::lock_guard<std::mutex> registryGuard(registryLock());
    for (const auto& obj : registry())
        if (obj->currentY.load() == y || obj->previousY.load() == y) return obj;
    return nullptr;
}

// A picture an object hands out, referenced for the length of a conversion.
class TakenPicture {
public:
    TakenPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height)
        : owner_(ownerOf(y, u, v, width, height)), ref_(owner_ ? av_frame_alloc() : nullptr) {
        taken_ = ref_ && owner_->take(y, u, v, width, height, ref_, &planes_);
    }
    ~TakenPicture() { av_frame_free(&ref_); }
    TakenPicture(const TakenPicture&) = delete;
    TakenPicture& operator=(const TakenPicture&) = delete;

    explicit operator bool() const { return taken_; }
    PivrelDecoder& owner() const { return *owner_; }
    const PlaneSet& planes() const { return planes_; }

private:
    std::shared_ptr<PivrelDecoder> owner_;  // kept alive even when released meanwhile
    AVFrame* ref_;
    PlaneSet planes_;
    bool taken_ = false;
};

pixconv::Matrix convMatrixOf(int swsMatrix) {
    switch (swsMatrix) {
    case SWS_CS_ITU709: return pixconv::Matrix::BT709;
    case SWS_CS_FCC: return pixconv::Matrix::FCC;
    case SWS_CS_SMPTE240M: return pixconv::Matrix::SMPTE240M;
    case SWS_CS_BT2020: return pixconv::Matrix::BT2020;
    default: return pixconv::Matrix::BT601;
    }
}

// The picture as the converters take it.
pixconv::Picture420 viewOf(const PlaneSet& p) {
    pixconv::Picture420 src;
    src.y = p.y, src.u = p.u, src.v = p.v;
    src.yStride = p.yStride, src.uvStride = p.uvStride;
    src.width = p.width, src.height = p.height;
    src.fullRange = p.fullRange;
    src.matrix = convMatrixOf(p.matrix);
    return src;
}

int toRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height, uint8_t* dst,
            uint32_t dstStride, uint32_t dstWidth, uint32_t dstHeight, pixconv::Rgb32Converter::Helpers helpers) {
    constexpr uint32_t kLargest = 1u << 14;
    if (!dst || dstWidth == 0 || dstHeight == 0 || dstWidth > kLargest || dstHeight > kLargest ||
        dstStride > static_cast<uint32_t>(INT32_MAX) || uint64_t{dstWidth} * 4 + PIVREL_RGB32_ROW_SLACK > dstStride)
        return 0;
    TakenPicture picture(y, u, v, width, height);
    if (!picture) return 0;
    std::lock_guard<std::mutex> guard(picture.owner().convertLock);
    return picture.owner().rgb32.convert(viewOf(picture.planes()), dst, static_cast<int>(dstStride),
                                         static_cast<int>(dstWidth), static_cast<int>(dstHeight), helpers)
               ? 1
               : 0;
}

}  // namespace

extern "C" {

PIVREL_HANDLE apiH264CreateObj(uint32_t maxWidth, uint32_t maxHeight, ROTATIONTYPE rotation) {
    if (maxWidth == 0 || maxHeight == 0 || rotation != ROTATION_NONE) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    std::shared_ptr<PivrelDecoder> owner;
    try {
        owner = std::make_shared<PivrelDecoder>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    PivrelDecoder* obj = owner.get();
    obj->maxWidth = maxWidth;
    obj->maxHeight = maxHeight;
    obj->ctx = avcodec_alloc_context3(codec);
    obj->packet = av_packet_alloc();
    obj->decoded = av_frame_alloc();
    obj->received = av_frame_alloc();
    obj->current.frame = av_frame_alloc();
    obj->previous.frame = av_frame_alloc();
    if (!obj->ctx || !obj->packet || !obj->decoded || !obj->received || !obj->current.frame || !obj->previous.frame)
        return nullptr;
    // One frame in, its picture out: no frame threads (each adds a frame of
    // delay) and no reordering delay; slices still decode in parallel.
    obj->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    obj->ctx->thread_type = FF_THREAD_SLICE;
    obj->ctx->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (avcodec_open2(obj->ctx, codec, nullptr) < 0) {
        // A decoder that will not open with threads still decodes alone.
        avcodec_free_context(&obj->ctx);
        obj->ctx = avcodec_alloc_context3(codec);
        if (!obj->ctx) return nullptr;
        obj->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        obj->ctx->thread_count = 1;
        if (avcodec_open2(obj->ctx, codec, nullptr) < 0) return nullptr;
    }
    std::lock_guard<std::mutex> guard(registryLock());
    try {
        registry().push_back(std::move(owner));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return obj;
}

int apiH264Decode(PIVREL_HANDLE obj, const uint8_t* data, int size, OUT_FRAME* out) {
    if (!out) return PIVREL_ERR_ARGUMENT;
    *out = OUT_FRAME{};
    if (!obj || !data || size <= 0) return PIVREL_ERR_ARGUMENT;
    std::lock_guard<std::mutex> guard(obj->decodeLock);
    const int result = obj->decode(data, size, out);
    if (result <= 0) *out = OUT_FRAME{};
    return result;
}

int YUV420toRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb, uint32_t width,
                  uint32_t height) {
    if (!rgb) return 0;
    TakenPicture picture(y, u, v, width, height);
    if (!picture) return 0;
    std::lock_guard<std::mutex> guard(picture.owner().convertLock);
    return picture.owner().rgb.convert(viewOf(picture.planes()), rgb, SWS_BILINEAR) ? 1 : 0;
}

int YUV420toRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height,
                  uint8_t* dst, uint32_t dstStride, uint32_t dstWidth, uint32_t dstHeight) {
    return toRgb32(y, u, v, width, height, dst, dstStride, dstWidth, dstHeight, pixconv::Rgb32Converter::Helpers::Pool);
}

int YUV420toRGB32OneThread(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height,
                           uint8_t* dst, uint32_t dstStride, uint32_t dstWidth, uint32_t dstHeight) {
    return toRgb32(y, u, v, width, height, dst, dstStride, dstWidth, dstHeight, pixconv::Rgb32Converter::Helpers::None);
}

void apiH264ReleaseObj(PIVREL_HANDLE* obj) {
    if (!obj || !*obj) return;
    PivrelDecoder* d = *obj;
    *obj = nullptr;
    std::shared_ptr<PivrelDecoder> owner;
    {
        std::lock_guard<std::mutex> registryGuard(registryLock());
        auto& live = registry();
        auto it = std::find_if(live.begin(), live.end(), [d](const auto& p) { return p.get() == d; });
        if (it == live.end()) return;
        owner = std::move(*it);
        live.erase(it);
    }
    // Freed here, or by a conversion still using it when that ends.
    owner.reset();
}

}  // extern "C"
