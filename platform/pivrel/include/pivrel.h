/* Pivrel: the camera platform's H.264 decoder library.
 *
 * One decoder object per stream. apiH264Decode takes one access unit (the
 * payload of one video frame) and hands back at once the picture it
 * produced, as three 8-bit 4:2:0 planes that belong to the object; nothing
 * is copied to repack them. They stay valid, unchanged, through the next
 * apiH264Decode on the object, until the one after it begins or the object
 * is released, so that a picture can be converted while the next decodes.
 * YUV420toRGB24 turns such a picture into a bottom-up 24-bit
 * device-independent bitmap image (rows bottom first, pixels blue, green,
 * red), with the plane strides, colour range and matrix the decoder found
 * for that picture; YUV420toRGB32 turns it straight into a 32-bit screen
 * image of any size.
 *
 * One object must not be used by two threads at once for decoding; different
 * objects are independent. The conversions may run on any thread, also
 * while the object decodes: they never wait for a decode. */
#ifndef PIVREL_H
#define PIVREL_H

#include <stdint.h>

#if defined(_WIN32)
#define PIVREL_API __declspec(dllexport)
#else
#define PIVREL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Picture rotation applied by the decoder. Only ROTATION_NONE is offered. */
typedef enum ROTATIONTYPE { ROTATION_NONE = 0 } ROTATIONTYPE;

typedef struct PivrelDecoder* PIVREL_HANDLE;

/* What apiH264Decode produced. Width and height are 0 when no picture came
 * out. uYStride and uUVStride are the byte distances between rows of the Y
 * plane and of the U and V planes. */
typedef struct _tagOUT_FRAME {
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
    uint32_t uWidth;
    uint32_t uHeight;
    uint32_t uYStride;
    uint32_t uUVStride;
} OUT_FRAME;

/* Negative results of apiH264Decode. */
enum {
    PIVREL_ERR_ARGUMENT = -1,  /* null object, data or record, or size <= 0 */
    PIVREL_ERR_DECODE = -2,    /* the decoder refused the data */
    PIVREL_ERR_TOO_LARGE = -3, /* the picture exceeds the maxima given at creation */
    PIVREL_ERR_FORMAT = -4,    /* a picture format that cannot be turned into 8-bit 4:2:0 */
    PIVREL_ERR_MEMORY = -5
};

/* A decoder for pictures of at most maxWidth x maxHeight. Null when FFmpeg
 * has no H.264 decoder, a maximum is 0 or rotation is not ROTATION_NONE. */
PIVREL_API PIVREL_HANDLE apiH264CreateObj(uint32_t maxWidth, uint32_t maxHeight, ROTATIONTYPE rotation);

/* Decodes one access unit. 1 when *out now describes a picture, 0 when the
 * data gave none (parameter sets alone, a frame before the first key frame;
 * *out then holds zeros), negative (PIVREL_ERR_*) on error with *out zeroed.
 * Pictures come out in the order they are decoded: one frame in, its
 * picture out. */
PIVREL_API int apiH264Decode(PIVREL_HANDLE obj, const uint8_t* data, int size, OUT_FRAME* out);

/* Converts a picture whose planes an object's apiH264Decode returned and
 * still keeps valid (its last or the one before) into rgb, which must hold
 * width * height * 3 bytes, with the picture's strides, colour range and
 * matrix. Non-zero when rgb was written; 0 when nothing was converted: a
 * null pointer, a size other than the picture's, or planes that no live
 * object is handing out (a picture two decodes old, a released object,
 * planes of the caller's own). */
PIVREL_API int YUV420toRGB24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb,
                             uint32_t width, uint32_t height);

/* The RGB32 conversion may overwrite this many bytes behind the last pixel of
 * each row (it writes whole blocks of pixels). */
#define PIVREL_RGB32_ROW_SLACK 64

/* Converts a picture whose planes an object's apiH264Decode returned and
 * still keeps valid (width x height, as that call reported) into dst,
 * scaled to dstWidth x dstHeight, as a top-down 32-bit image: one
 * little-endian 0xFFRRGGBB word per pixel (bytes blue, green, red, 255),
 * rows dstStride bytes apart, with the picture's strides, colour range and
 * matrix. dstStride must be at least dstWidth * 4 + PIVREL_RGB32_ROW_SLACK.
 * A smaller target is averaged down from the whole picture. Non-zero when
 * dst was written; 0 when nothing was converted: the cases of YUV420toRGB24,
 * a target size of 0 or a stride too small. */
PIVREL_API int YUV420toRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height,
                             uint8_t* dst, uint32_t dstStride, uint32_t dstWidth, uint32_t dstHeight);

/* As YUV420toRGB32, on the calling thread alone: for a caller that converts
 * a picture while the object decodes the next, where helper threads would
 * take the cores and memory bandwidth the decode needs. */
PIVREL_API int YUV420toRGB32OneThread(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width,
                                      uint32_t height, uint8_t* dst, uint32_t dstStride, uint32_t dstWidth,
                                      uint32_t dstHeight);

/* Frees the object *obj and sets *obj to null; a null *obj is ignored. */
PIVREL_API void apiH264ReleaseObj(PIVREL_HANDLE* obj);

#ifdef __cplusplus
}
#endif

#endif
