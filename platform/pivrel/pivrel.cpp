// The H.264 decoder library over FFmpeg's decoder. Each object keeps the
// picture it last handed out (a reference to the decoder's own frame, or a
// 4:2:0 copy when the stream is in another format) together with what the
// conversion to RGB needs to know about it: strides, colour range and
// matrix. YUV420toRGB24 only receives plane pointers, so the live objects are
// kept in a list where it finds the picture those pointers belong to.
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

struct PivrelDecoder {
    std::mutex lock;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* received = nullptr;  // reused for every receive
    AVFrame* planar = nullptr;  // 4:2:0 copy of a picture decoded in another format
    SwsContext* toPlanar = nullptr;
    pixconv::Bgr24Converter rgb;
    pixconv::Rgb32Converter rgb32;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    bool hasPicture = false;
    PlaneSet picture;
    // The Y plane of the picture handed out, readable without the lock so
    // that YUV420toRGB24 can find its object while another one decodes.
    std::atomic<const uint8_t*> shownY{nullptr};

    ~PivrelDecoder() {
        sws_freeContext(toPlanar);
        av_frame_free(&planar);
        av_frame_free(&received);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }

    // Whether these are the planes and size of the picture handed out now
    // (under the lock).
    bool showing(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height) const {
        return hasPicture && picture.y == y && picture.u == u && picture.v == v &&
               static_cast<uint32_t>(picture.width) == width && static_cast<uint32_t>(picture.height) == height;
    }

    int decode(const uint8_t* data, int size, OUT_FRAME* out);
    int publish(OUT_FRAME* out);
    bool convertToPlanar();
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

int PivrelDecoder::decode(const uint8_t* data, int size, OUT_FRAME* out) {
    shownY = nullptr;
    hasPicture = false;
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
    const AVFrame* shown = decoded;
    if (decoded->format != AV_PIX_FMT_YUV420P && decoded->format != AV_PIX_FMT_YUVJ420P) {
        if (!convertToPlanar()) {
            av_frame_unref(decoded);
            return PIVREL_ERR_FORMAT;
        }
        shown = planar;
    }
    picture.y = shown->data[0];
    picture.u = shown->data[1];
    picture.v = shown->data[2];
    picture.yStride = shown->linesize[0];
    picture.uvStride = shown->linesize[1];
    picture.width = decoded->width;
    picture.height = decoded->height;
    picture.fullRange = isFullRange(decoded);
    picture.matrix = matrixOf(decoded);
    if (picture.yStride <= 0 || picture.uvStride <= 0 || shown->linesize[2] != picture.uvStride) {
        av_frame_unref(decoded);
        return PIVREL_ERR_FORMAT;
    }
    hasPicture = true;
    shownY = picture.y;
    out->pY = const_cast<uint8_t*>(picture.y);
    out->pU = const_cast<uint8_t*>(picture.u);
    out->pV = const_cast<uint8_t*>(picture.v);
    out->uWidth = static_cast<uint32_t>(picture.width);
    out->uHeight = static_cast<uint32_t>(picture.height);
    out->uYStride = static_cast<uint32_t>(picture.yStride);
    out->uUVStride = static_cast<uint32_t>(picture.uvStride);
    return 1;
}

// Streams in 4:2:2, 4:4:4, monochrome or more than 8 bits become 8-bit
// 4:2:0 with the range and matrix they had.
bool PivrelDecoder::convertToPlanar() {
    const auto format = static_cast<AVPixelFormat>(decoded->format);
    if (!sws_isSupportedInput(format)) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL))) return false;
    if (!planar) planar = av_frame_alloc();
    if (!planar) return false;
    if (planar->width != decoded->width || planar->height != decoded->height) {
        av_frame_unref(planar);
        planar->format = AV_PIX_FMT_YUV420P;
        planar->width = decoded->width;
        planar->height = decoded->height;
        if (av_frame_get_buffer(planar, 0) < 0) {
            av_frame_unref(planar);
            return false;
        }
    }
    toPlanar = sws_getCachedContext(toPlanar, decoded->width, decoded->height, format, decoded->width,
                                    decoded->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!toPlanar) return false;
    const bool full = isFullRange(decoded);
    const int* coefficients = sws_getCoefficients(matrixOf(decoded));
    sws_setColorspaceDetails(toPlanar, coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
    return sws_scale(toPlanar, decoded->data, decoded->linesize, 0, decoded->height, planar->data,
                     planar->linesize) == decoded->height;
}

namespace {

// The live object handing out these planes right now, if any. Only such
// planes are read: their layout is known, and they stay valid while the
// object's lock is held. Stale or foreign pointers are refused rather than
// guessed at.
std::shared_ptr<PivrelDecoder> ownerOf(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width,
                                       uint32_t height) {
    if (!y || !u || !v || width == 0 || height == 0) return nullptr;
    std::lock_guard<std::mutex> registryGuard(registryLock());
    for (const auto& obj : registry())
        if (obj->shownY.load() == y) return obj;
    return nullptr;
}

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
    if (!obj->ctx || !obj->packet || !obj->decoded || !obj->received) return nullptr;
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
    std::lock_guard<std::mutex> guard(obj->lock);
    const int result = obj->decode(data, size, out);
    if (result <= 0) *out = OUT_FRAME{};
    return result;
}

int YUV420toRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb, uint32_t width,
                  uint32_t height) {
    if (!rgb) return 0;
    std::shared_ptr<PivrelDecoder> owner = ownerOf(y, u, v, width, height);
    if (!owner) return 0;
    std::lock_guard<std::mutex> guard(owner->lock);
    if (!owner->showing(y, u, v, width, height)) return 0;
    return owner->rgb.convert(viewOf(owner->picture), rgb, SWS_BILINEAR) ? 1 : 0;
}

int YUV420toRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height,
                  uint8_t* dst, uint32_t dstStride, uint32_t dstWidth, uint32_t dstHeight) {
    constexpr uint32_t kLargest = 1u << 14;
    if (!dst || dstWidth == 0 || dstHeight == 0 || dstWidth > kLargest || dstHeight > kLargest ||
        dstStride > static_cast<uint32_t>(INT32_MAX) || uint64_t{dstWidth} * 4 + PIVREL_RGB32_ROW_SLACK > dstStride)
        return 0;
    std::shared_ptr<PivrelDecoder> owner = ownerOf(y, u, v, width, height);
    if (!owner) return 0;
    std::lock_guard<std::mutex> guard(owner->lock);
    if (!owner->showing(y, u, v, width, height)) return 0;
    return owner->rgb32.convert(viewOf(owner->picture), dst, static_cast<int>(dstStride), static_cast<int>(dstWidth),
                                static_cast<int>(dstHeight))
               ? 1
               : 0;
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
