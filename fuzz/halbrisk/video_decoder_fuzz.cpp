// The video decoder wrapper on arbitrary frames: decode, scale to a small
// image and capture the original picture, for H.264 and MPEG-4.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "halbrisk/video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 300000) return 0;
    int err = 0;
    hFFDec dec = ffInitDecoder(data[0] & 1 ? 13 : 28, 1, &err);
    if (!dec) return 0;
    std::vector<uint8_t> image(160 * 120 * 3);
    tagFrameDecodeParam p{};
    p.dstWidth = 160;
    p.dstHeight = 120;
    p.buffer = image.data();
    p.bufferSize = static_cast<int32_t>(image.size());
    int len = ffFrameDecode(dec, data + 1, static_cast<int>(size - 1), &p);
    if (len > 0 && p.gotPicture) {
        ffFrameScaling(dec, len, &p);
        std::vector<uint8_t> orig(1920 * 1080 * 3);
        CaptureFrameParam c{};
        c.bufferSize = static_cast<int32_t>(orig.size());
        c.buffer = orig.data();
        ffCaptureOrgVideoFrame(dec, &c);
    }
    ffUninitDecoder(&dec);
    return 0;
}
