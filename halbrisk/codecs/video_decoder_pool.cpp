// The process-wide pool of 16 decoder slots: taking a slot with an open
// decoder, and freeing it.
#include "video_decoder_slot.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

FFDecoderSlot g_slots[kDecoderSlots];
std::mutex g_poolLock;  // taking and freeing a slot are one step

AVCodecID codecFor(int codecId) {
    switch (codecId) {
    case FF_CODEC_ID_MPEG4: return AV_CODEC_ID_MPEG4;
    case FF_CODEC_ID_H264: return AV_CODEC_ID_H264;
    default: return AV_CODEC_ID_NONE;
    }
}

FFDecoderSlot* takeSlot() {
    std::lock_guard<std::mutex> guard(g_poolLock);
    for (FFDecoderSlot& slot : g_slots) {
        if (!slot.busy) {
            slot.busy = true;
            return &slot;
        }
    }
    return nullptr;
}

void giveBack(FFDecoderSlot* slot) {
    std::lock_guard<std::mutex> guard(g_poolLock);
    slot->busy = false;
}

bool openDecoder(FFDecoderSlot& slot, int codecId, int width, int height) {
    const AVCodecID id = codecFor(codecId);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) return false;
    slot.context = avcodec_alloc_context3(codec);
    slot.packet = av_packet_alloc();
    slot.picture = av_frame_alloc();
    slot.received = av_frame_alloc();
    if (!slot.context || !slot.packet || !slot.picture || !slot.received) return false;
    if (id == AV_CODEC_ID_MPEG4) {
        slot.parser = av_parser_init(id);
        if (!slot.parser) return false;
        // Every call brings one whole frame: the parser hands it on at once
        // instead of holding it back until the next frame starts.
        slot.parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    if (width > 0 && height > 0 && av_image_check_size(width, height, 0, nullptr) == 0) {
        slot.context->width = width;
        slot.context->height = height;
    }
    // One decoding thread: frame threads would hold pictures back, and the
    // caller expects each frame's picture from its own decode.
    slot.context->thread_count = 1;
    return avcodec_open2(slot.context, codec, nullptr) == 0;
}

hFFDec acquire(int codecId, int errorResilience, int* err, int width, int height) {
    FFDecoderSlot* slot = takeSlot();
    if (slot) {
        std::lock_guard<std::mutex> guard(slot->lock);
        slot->freeDecoder();  // whatever a failed open may have left
        if (openDecoder(*slot, codecId, width, height)) {
            slot->codecId = codecId;
            slot->errorResilience = errorResilience;
            slot->consumed = 0;
            slot->rows = 0;
            if (err) *err = 0;
            return slot;
        }
        slot->freeDecoder();
    }
    if (slot) giveBack(slot);
    if (err) *err = FF_ERR_NO_DECODER_SLOT;
    return nullptr;
}

}  // namespace

void FFDecoderSlot::freeDecoder() {
    sws_freeContext(scaler);
    scaler = nullptr;
    scalerFlags = 0;
    scalerRange = scalerMatrix = -1;
    av_freep(&scratch);
    scratchSize = 0;
    rgb32.reset();
    bgr24.reset();
    av_parser_close(parser);
    parser = nullptr;
    av_frame_free(&picture);
    av_frame_free(&received);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    hasPicture = false;
    codecId = 0;
    std::vector<uint8_t>().swap(input);
}

FFDecoderSlot* slotOf(hFFDec handle) {
    for (FFDecoderSlot& slot : g_slots) {
        if (&slot == handle) return slot.busy ? &slot : nullptr;
    }
    return nullptr;
}

extern "C" {

hFFDec ffInitDecoder(int codecId, int errorResilience, int* err) {
    return acquire(codecId, errorResilience, err, 0, 0);
}

hFFDec ffInitDecoderMP4(int codecId, int errorResilience, int* err, int width, int height) {
    return acquire(codecId, errorResilience, err, width, height);
}

void ffUninitDecoder(hFFDec* handle) {
    if (!handle) return;
    if (*handle) {
        std::lock_guard<std::mutex> guard(g_poolLock);
        FFDecoderSlot* slot = slotOf(*handle);
        if (slot) {
            {
                std::lock_guard<std::mutex> slotGuard(slot->lock);
                slot->freeDecoder();
            }
            slot->busy = false;
        }
    }
    *handle = nullptr;
}

void avcodec_register_all(void) {}

}  // extern "C"
