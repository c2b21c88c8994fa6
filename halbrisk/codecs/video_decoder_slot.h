// One slot of the decoder pool and the pool's lookups, shared by the pool
// (taking and freeing slots) and the decoding and conversion functions.
#pragma once

#include "halbrisk/video_decoder.h"
#include "bgr24.h"
#include "pixconv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct FFDecoderSlot {
    std::mutex lock;                // serialises decode, conversion, capture
    std::atomic<bool> busy{false};  // written under the pool's lock

    int codecId = 0;  // this interface's id (13, 28)
    int errorResilience = 0;
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;  // MPEG-4 only
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;  // the last decoded picture
    AVFrame* received = nullptr;
    bool hasPicture = false;
    std::vector<uint8_t> input;  // the frame with the padding FFmpeg reads past the end

    // The slot's converter, kept across frames; its colour details are set
    // again only when the picture's range or matrix changes.
    SwsContext* scaler = nullptr;
    int scalerFlags = 0;
    int scalerRange = -1;
    int scalerMatrix = -1;
    uint8_t* scratch = nullptr;  // padded image the converter writes into
    size_t scratchSize = 0;
    std::unique_ptr<pixconv::Rgb32Converter> rgb32;  // screen images, made on first use
    std::unique_ptr<pixconv::Bgr24Converter> bgr24;  // bitmaps at the decoded size, made on first use

    int consumed = 0;  // bytes taken by the last decode
    int rows = 0;      // rows of the last conversion

    void freeDecoder();
};

inline constexpr int kDecoderSlots = 16;

// The busy slot a handle names, or null for any other value.
FFDecoderSlot* slotOf(hFFDec handle);

// Colour handling shared by the slot's converter and the capture.
// FFmpeg's full-range ("J") formats become their plain twins, the range
// travelling separately, as the scaler expects.
AVPixelFormat plainFormat(int format, bool* fullRange);
// Applies the picture's range and matrix to a YUV -> RGB scaler.
void applyColourDetails(SwsContext* scaler, const AVFrame* picture, bool fullRange);
// Converts the whole picture to width x height 24-bit pixels into dst,
// packed rows of width * 3 bytes, bottom row first when bottomUp. FFmpeg's
// converters store past the end of a row (in blocks of 8 pixels), so they
// write into the padded *scratch (grown as needed) and only whole rows of
// the image reach dst. The rows written, or 0 when memory ran out.
int scaleInto(SwsContext* scaler, const AVFrame* picture, int width, int height, uint8_t** scratch,
              size_t* scratchSize, uint8_t* dst, bool bottomUp);
