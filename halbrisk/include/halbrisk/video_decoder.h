/* Halbrisk video decoder: a process-wide pool of 16 decoder slots over
 * FFmpeg, each with one open decoder and a converter that turns its pictures
 * into 24-bit images for a bottom-up device-independent bitmap (rows bottom
 * first, pixels blue, green, red).
 *
 * Per stream: ffInitDecoderMP4 (or ffInitDecoder) once; for every frame
 * ffFrameDecode, then, when it returned a positive count and set gotPicture,
 * fill dstWidth/dstHeight and call ffFrameScaling with that count (or
 * ffFrameScalingRGB32 for a screen image);
 * ffUninitDecoder when the stream ends. Decoding, conversion and capture of
 * one slot are serialised, so a capture may run on another thread; release
 * must not overlap any other call on the same slot. */
#ifndef HALBRISK_VIDEO_DECODER_H
#define HALBRISK_VIDEO_DECODER_H

#include <stdint.h>

#if defined(_WIN32)
#define HALBRISK_DECODER_API __declspec(dllexport)
#else
#define HALBRISK_DECODER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* This interface's codec ids (those of the video library it was made for). */
enum { FF_CODEC_ID_MPEG4 = 13, FF_CODEC_ID_H264 = 28 };

/* *err of an init that took no slot: the pool is full, or the codec is
 * missing or does not open. */
enum { FF_ERR_NO_DECODER_SLOT = 60001 };

/* Results of ffCaptureOrgVideoFrame. */
enum {
    FF_CAPTURE_OK = 0,
    FF_CAPTURE_NO_DECODER = -1,
    FF_CAPTURE_BUFFER_TOO_SMALL = -2,
    FF_CAPTURE_NO_MEMORY = -3,
    FF_CAPTURE_ZERO_SIZE = -4,
    FF_CAPTURE_NO_PICTURE = -5 /* nothing decoded yet */
};

/* A decoder slot; 0 is no slot. */
typedef struct FFDecoderSlot* hFFDec;

typedef struct tagFrameDecodeParam {
    int32_t gotPicture;    /* out: 1 when the last decode produced a picture */
    int32_t srcPixFmt;     /* out (scaling): FFmpeg pixel format of the picture */
    int32_t srcWidth;      /* out (decode): decoded size */
    int32_t srcHeight;
    int32_t dstWidth;      /* in: size of the image wanted */
    int32_t dstHeight;
    int32_t bytesPerPixel; /* out (scaling): 3 */
    int32_t lineSize;      /* out (scaling): dstWidth * 3 */
    int32_t bufferSize;    /* in: bytes at buffer */
    int32_t requiredSize;  /* out (scaling): bytes the image needs */
    uint8_t* buffer;       /* in: the caller's output buffer */
} tagFrameDecodeParam;

typedef struct CaptureFrameParam {
    int32_t width;  /* in/out; 0 x 0 asks for the decoded size */
    int32_t height;
    int32_t reserved1;
    int32_t reserved2;
    int32_t bufferSize;   /* in */
    int32_t requiredSize; /* out */
    uint8_t* buffer;      /* in */
} CaptureFrameParam;

/* Takes a slot with an open decoder for codecId: the handle, *err = 0; or 0
 * with *err = FF_ERR_NO_DECODER_SLOT. errorResilience is kept only. */
HALBRISK_DECODER_API hFFDec ffInitDecoder(int codecId, int errorResilience, int* err);
/* As ffInitDecoder; a non-zero width and height preset the coded size. */
HALBRISK_DECODER_API hFFDec ffInitDecoderMP4(int codecId, int errorResilience, int* err, int width, int height);
/* Frees the slot *handle and sets *handle to 0. */
HALBRISK_DECODER_API void ffUninitDecoder(hFFDec* handle);

/* Decodes one frame of len bytes. Bytes consumed (> 0) with gotPicture and,
 * with a picture, srcWidth/srcHeight set; 0 or negative when nothing was
 * decoded (len <= 0: 0 and p untouched); -1 for a handle without decoder. */
HALBRISK_DECODER_API int ffFrameDecode(hFFDec handle, const uint8_t* data, int len, tagFrameDecodeParam* p);
/* Converts the last picture to dstWidth x dstHeight into buffer, as a
 * bottom-up blue-green-red image at every size. Rows converted (> 0); 0 when
 * nothing was converted (no picture, decodedLen <= 0, or a buffer smaller
 * than requiredSize, which is then set and the buffer left untouched); -1
 * with gotPicture cleared when the wanted size is more than twice the
 * decoded size. */
HALBRISK_DECODER_API int ffFrameScaling(hFFDec handle, int decodedLen, tagFrameDecodeParam* p);
/* The 32-bit conversion may overwrite this many bytes behind the last pixel
 * of each row (it writes whole blocks of pixels). */
#define FF_RGB32_ROW_SLACK 64

/* Converts the last picture, scaled to dstWidth x dstHeight, into dst as a
 * top-down 32-bit screen image: one little-endian 0xFFRRGGBB word per pixel
 * (bytes blue, green, red, 255), rows dstStride bytes apart, dstStride at
 * least dstWidth * 4 + FF_RGB32_ROW_SLACK; one pass from the decoder's
 * planes, a smaller target averaged down from the whole picture. Rows
 * converted (dstHeight); 0 when nothing was converted (no picture,
 * decodedLen <= 0, a null buffer, a size <= 0, a stride too small, or a
 * picture that is not 8-bit 4:2:0); -1 when the wanted size is more than
 * twice the decoded size. */
HALBRISK_DECODER_API int ffFrameScalingRGB32(hFFDec handle, int decodedLen, uint8_t* dst, int dstStride,
                                             int dstWidth, int dstHeight);
/* Copies the last decoded picture, scaled to width x height (0 x 0: the
 * decoded size, written back), into buffer as a top-down red-green-blue
 * image. FF_CAPTURE_* result. Leaves the slot's own conversion alone. */
HALBRISK_DECODER_API int ffCaptureOrgVideoFrame(hFFDec handle, CaptureFrameParam* p);

/* Kept for callers of the older video library, which had to register its
 * codecs first; FFmpeg needs no registration, so this does nothing. */
HALBRISK_DECODER_API void avcodec_register_all(void);

#ifdef __cplusplus
}
#endif

#endif
