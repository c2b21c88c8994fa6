// Decoding, conversion to a bottom-up 24-bit image, and capture of the last
// picture, for one slot of the decoder pool.
#include "video_decoder_slot.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <new>

namespace {

// Sends one packet and keeps the newest picture it produced. The packet's
// size when the decoder took it, else the decoder's (negative) error.
int decodePacket(FFDecoderSlot& slot, const uint8_t* data, int size, bool* gotPicture) {
    // The packet borrows the padded input in place and is emptied right after sending, so it never
    // keeps pointing at these bytes between calls.
    slot.packet->data = const_cast<uint8_t*>(data);
    slot.packet->size = size;
    const int sent = avcodec_send_packet(slot.context, slot.packet);
    slot.packet->data = nullptr;
    slot.packet->size = 0;
    // Drains every frame the decoder has ready; each one replaces the last, so the slot ends
    // holding the newest picture. Frames are collected even when the send failed.
    while (avcodec_receive_frame(slot.context, slot.received) == 0) {
        // av_frame_move_ref expects an empty destination, so the previous picture is released
        // first.
        av_frame_unref(slot.picture);
        av_frame_move_ref(slot.picture, slot.received);
        slot.hasPicture = true;
        *gotPicture = true;
    }
    // On success this reports the whole packet size, not a count from the decoder.
    return sent < 0 ? sent : size;
}

// Maps the picture's colour space to a swscale matrix id; unspecified and unlisted spaces fall
// back to BT.601.
int matrixOf(const AVFrame* f) {
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
    }
}

// The picture as our converters take it; false for anything but 8-bit
// 4:2:0 with one stride for both chroma planes.
bool planarView(const AVFrame* picture, pixconv::Picture420* out) {
    // Starts from the signalled range; plainFormat can only turn it on, for the full-range "J"
    // formats, so YUVJ420P also passes the next check.
    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    if (plainFormat(picture->format, &fullRange) != AV_PIX_FMT_YUV420P) return false;
    // Picture420 carries a single chroma stride, so U and V must share one.
    if (picture->linesize[2] != picture->linesize[1]) return false;
    pixconv::Picture420 src;
    src.y = picture->data[0], src.u = picture->data[1], src.v = picture->data[2];
    src.yStride = picture->linesize[0], src.uvStride = picture->linesize[1];
    src.width = picture->width, src.height = picture->height;
    src.fullRange = fullRange;
    switch (picture->colorspace) {
    case AVCOL_SPC_BT709: src.matrix = pixconv::Matrix::BT709; break;
    case AVCOL_SPC_FCC: src.matrix = pixconv::Matrix::FCC; break;
    case AVCOL_SPC_SMPTE240M: src.matrix = pixconv::Matrix::SMPTE240M; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: src.matrix = pixconv::Matrix::BT2020; break;
    default: src.matrix = pixconv::Matrix::BT601; break;
    }
    *out = src;
    return true;
}

// What a conversion into a bitmap of `rows` rows reports.
int finishBitmap(FFDecoderSlot* slot, tagFrameDecodeParam* p, int rows) {
    // Rows are packed at three bytes per pixel with no row padding, e.g. dstWidth 100 gives
    // lineSize 300.
    slot->rows = rows;
    p->bytesPerPixel = 3;
    p->lineSize = p->dstWidth * 3;
    return rows;
}

}  // namespace

// fullRange is written only for "J" formats; for every other format the caller's value stands.
AVPixelFormat plainFormat(int format, bool* fullRange) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return static_cast<AVPixelFormat>(format);
    }
}

void applyColourDetails(SwsContext* scaler, const AVFrame* picture, bool fullRange) {
    const int* coefficients = sws_getCoefficients(matrixOf(picture));
    // Source matrix and range from the picture; destination is full-range RGB with default
    // coefficients. Brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(scaler, coefficients, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
}

int scaleInto(SwsContext* scaler, const AVFrame* picture, int width, int height, uint8_t** scratch,
              size_t* scratchSize, uint8_t* dst, bool bottomUp) {
    const size_t row = static_cast<size_t>(width) * 3;
    // Width is rounded to 16 pixels plus 16 spare, then the byte stride to 64: width 100 gives
    // (112 + 16) * 3 = 384. Width 1920 gives 5808, rounded to 5824.
    const int stride = FFALIGN((FFALIGN(width, 16) + 16) * 3, 64);
    // One extra row beyond the height absorbs stores past the last row.
    const size_t need = static_cast<size_t>(stride) * (static_cast<size_t>(height) + 1);
    // Scratch only grows and is reused across calls; on allocation failure its size drops to 0.
    if (*scratchSize < need) {
        av_freep(scratch);
        *scratch = static_cast<uint8_t*>(av_malloc(need));
        *scratchSize = *scratch ? need : 0;
        if (!*scratch) return 0;
    }
    uint8_t* const planes[4] = {*scratch, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    // Converts the full source height in one call; sws_scale returns the output rows it wrote.
    const int rows = sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
    // A partial conversion copies nothing to dst.
    if (rows != height) return 0;
    // Only width * 3 bytes per row reach dst. With bottomUp, scratch row r lands at row height - 1
    // - r.
    for (int r = 0; r < height; ++r)
        std::memcpy(dst + row * static_cast<size_t>(bottomUp ? height - 1 - r : r),
                    *scratch + static_cast<size_t>(stride) * r, row);
    return rows;
}

extern "C" {

int ffFrameDecode(hFFDec handle, const uint8_t* data, int len, tagFrameDecodeParam* p) {
    FFDecoderSlot* slot = slotOf(handle);
    if (!slot) return -1;
    slot->consumed = 0;
    // Empty input resets consumed but leaves the last picture intact, and returns before taking
    // the slot lock.
    if (len <= 0 || !data || !p) return 0;
    std::lock_guard<std::mutex> guard(slot->lock);
    if (!slot->context) return -1;
    // The previous picture is dropped, so a call that yields no frame makes the scaling and
    // capture calls return nothing.
    av_frame_unref(slot->picture);
    slot->hasPicture = false;

    // FFmpeg's readers may look a few bytes past the end of their input.
    slot->input.resize(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(slot->input.data(), data, static_cast<size_t>(len));
    // The padding is zeroed explicitly because resize keeps old bytes when the buffer shrinks and
    // regrows.
    std::memset(slot->input.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t* in = slot->input.data();

    bool gotPicture = false;
    if (slot->parser) {
        int left = len;
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(slot->parser, slot->context, &out, &outSize, in, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            // A parser error ends the loop, keeping whatever consumed already holds.
            if (used < 0) break;
            in += used;
            left -= used;
            // consumed holds the result of the last packet decoded, so a later error overrides an
            // earlier success. With no packet it stays 0.
            if (outSize > 0) slot->consumed = decodePacket(*slot, out, outSize, &gotPicture);
            // Stops a loop where the parser neither takes input nor emits a packet.
            if (used == 0 && outSize == 0) break;
        }
    } else {
        slot->consumed = decodePacket(*slot, in, len, &gotPicture);
    }
    p->gotPicture = gotPicture ? 1 : 0;
    if (slot->consumed > 0 && gotPicture) {
        p->srcWidth = slot->picture->width;
        p->srcHeight = slot->picture->height;
    }
    return slot->consumed;
}

int ffFrameScaling(hFFDec handle, int decodedLen, tagFrameDecodeParam* p) {
    FFDecoderSlot* slot = slotOf(handle);
    if (!slot || !p) return 0;
    std::lock_guard<std::mutex> guard(slot->lock);
    // Cleared first so any early return reports zero rows.
    slot->rows = 0;
    if (decodedLen <= 0 || !p->gotPicture || !slot->hasPicture) return 0;
    const AVFrame* picture = slot->picture;
    p->srcPixFmt = picture->format;
    // Enlarging beyond twice the picture is refused: a 640x480 picture with dstWidth 1281 returns
    // -1 and clears gotPicture.
    if (p->dstWidth > 2 * picture->width || p->dstHeight > 2 * picture->height) {
        p->gotPicture = 0;
        return -1;
    }
    if (p->dstWidth <= 0 || p->dstHeight <= 0) return 0;
    // Alignment 1 means packed rows: 320x240 needs 230400 bytes.
    const int required = av_image_get_buffer_size(AV_PIX_FMT_BGR24, p->dstWidth, p->dstHeight, 1);
    if (required <= 0) return 0;
    // Reported before the buffer check, so a caller with too small a buffer can allocate and call
    // again.
    p->requiredSize = required;
    if (!p->buffer || p->bufferSize < required) return 0;

    // Bicubic luma with bilinear chroma when shrinking both ways; fast
    // bilinear otherwise (and no filtering at all at the decoded size).
    const int flags =
        p->dstWidth < picture->width && p->dstHeight < picture->height ? SWS_BICUBLIN : SWS_FAST_BILINEAR;
    // Bottom row first, blue-green-red: the layout of a 24-bit
    // device-independent bitmap, at every size. At the decoded size, 4:2:0
    // goes to the banded converter, with the same pixels.
    pixconv::Picture420 planar;
    // The banded converter is used only at exactly the decoded size and only for 8-bit 4:2:0;
    // everything else goes through swscale.
    if (p->dstWidth == picture->width && p->dstHeight == picture->height && planarView(picture, &planar)) {
        if (!slot->bgr24) slot->bgr24.reset(new (std::nothrow) pixconv::Bgr24Converter);
        if (!slot->bgr24 || !slot->bgr24->convert(planar, p->buffer, flags)) return 0;
        return finishBitmap(slot, p, p->dstHeight);
    }
    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = plainFormat(picture->format, &fullRange);
    // With changed flags the old scaler is not offered, so a new one is built and the old one is
    // freed below. With unchanged flags, sws_getCachedContext frees the old one itself when the
    // sizes or format differ.
    SwsContext* scaler = sws_getCachedContext(flags == slot->scalerFlags ? slot->scaler : nullptr, picture->width,
                                              picture->height, format, p->dstWidth, p->dstHeight, AV_PIX_FMT_BGR24,
                                              flags, nullptr, nullptr, nullptr);
    if (scaler != slot->scaler) {
        if (flags != slot->scalerFlags) sws_freeContext(slot->scaler);
        slot->scaler = scaler;
        slot->scalerFlags = flags;
        // A new scaler has no colour details yet, so the cached range and matrix are invalidated.
        slot->scalerRange = slot->scalerMatrix = -1;
    }
    if (!scaler) return 0;
    // Colour details are reapplied only when the picture's range or matrix differs from what this
    // scaler has.
    if (slot->scalerRange != (fullRange ? 1 : 0) || slot->scalerMatrix != matrixOf(picture)) {
        applyColourDetails(scaler, picture, fullRange);
        slot->scalerRange = fullRange ? 1 : 0;
        slot->scalerMatrix = matrixOf(picture);
    }
    const int rows = scaleInto(scaler, picture, p->dstWidth, p->dstHeight, &slot->scratch, &slot->scratchSize,
                               p->buffer, true);
    if (rows <= 0) return 0;
    return finishBitmap(slot, p, rows);
}

int ffFrameScalingRGB32(hFFDec handle, int decodedLen, uint8_t* dst, int dstStride, int dstWidth, int dstHeight) {
    FFDecoderSlot* slot = slotOf(handle);
    if (!slot) return 0;
    std::lock_guard<std::mutex> guard(slot->lock);
    // Only the slot's picture is checked here; there is no caller-side gotPicture flag as in
    // ffFrameScaling.
    if (decodedLen <= 0 || !slot->hasPicture || !dst || dstWidth <= 0 || dstHeight <= 0) return 0;
    const AVFrame* picture = slot->picture;
    if (dstWidth > 2 * picture->width || dstHeight > 2 * picture->height) return -1;
    pixconv::Picture420 src;
    // There is no swscale fallback, so pictures other than 8-bit 4:2:0 give 0.
    if (!planarView(picture, &src)) return 0;
    if (!slot->rgb32) slot->rgb32.reset(new (std::nothrow) pixconv::Rgb32Converter);
    if (!slot->rgb32) return 0;
    // 64-bit arithmetic keeps width * 4 from overflowing. The stride must hold the row plus the
    // converter's slack.
    if (static_cast<int64_t>(dstWidth) * 4 + FF_RGB32_ROW_SLACK > dstStride) return 0;
    return slot->rgb32->convert(src, dst, dstStride, dstWidth, dstHeight) ? dstHeight : 0;
}

int ffCaptureOrgVideoFrame(hFFDec handle, CaptureFrameParam* p) {
    FFDecoderSlot* slot = slotOf(handle);
    if (!slot || !p) return FF_CAPTURE_NO_DECODER;
    std::lock_guard<std::mutex> guard(slot->lock);
    if (!slot->context) return FF_CAPTURE_NO_DECODER;
    int width = p->width, height = p->height;
    // A requested size of 0x0 means the decoded size.
    if (width == 0 && height == 0 && slot->hasPicture) {
        width = slot->picture->width;
        height = slot->picture->height;
    }
    // The size is checked before the picture, so 0x0 with no picture reports ZERO_SIZE.
    if (width <= 0 || height <= 0) return FF_CAPTURE_ZERO_SIZE;
    if (!slot->hasPicture) return FF_CAPTURE_NO_PICTURE;
    const int required = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
    if (required <= 0) return FF_CAPTURE_ZERO_SIZE;
    // Size and requiredSize are written back even when the buffer turns out too small.
    p->width = width;
    p->height = height;
    p->requiredSize = required;
    if (!p->buffer || p->bufferSize < required) return FF_CAPTURE_BUFFER_TOO_SMALL;

    const AVFrame* picture = slot->picture;
    bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = plainFormat(picture->format, &fullRange);
    // Capture builds its own scaler each time, leaving the slot's cached scaler and its colour
    // state untouched.
    SwsContext* scaler = sws_getContext(picture->width, picture->height, format, width, height, AV_PIX_FMT_RGB24,
                                        SWS_BICUBLIN, nullptr, nullptr, nullptr);
    if (!scaler) return FF_CAPTURE_NO_MEMORY;
    applyColourDetails(scaler, picture, fullRange);
    uint8_t* scratch = nullptr;
    size_t scratchSize = 0;
    // Top row first, red-green-blue, unlike the bottom-up BGR bitmaps of ffFrameScaling.
    const int rows = scaleInto(scaler, picture, width, height, &scratch, &scratchSize, p->buffer, false);
    av_free(scratch);
    sws_freeContext(scaler);
    return rows == height ? FF_CAPTURE_OK : FF_CAPTURE_NO_MEMORY;
}

}  // extern "C"
