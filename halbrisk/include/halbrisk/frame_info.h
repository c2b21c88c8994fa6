/* The frame information record that comes with every frame (live, played
 * back, recorded and talk-back) and the codec ids it names.
 *
 * On the wire and in files the record is 16 little-endian bytes; it is read
 * and written field by field with the helpers below, never by copying the
 * struct, so its in-memory layout does not matter. */
#ifndef HALBRISK_FRAME_INFO_H
#define HALBRISK_FRAME_INFO_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codec ids (the u16 at offset 0 of the record). */
enum {
    MEDIA_CODEC_VIDEO_MPEG4 = 76,
    MEDIA_CODEC_VIDEO_H264 = 78,
    MEDIA_CODEC_VIDEO_MJPEG = 79,
    MEDIA_CODEC_AUDIO_G711U = 137,
    MEDIA_CODEC_AUDIO_G711A = 138,
    MEDIA_CODEC_AUDIO_ADPCM = 139,
    MEDIA_CODEC_AUDIO_PCM = 140,
    MEDIA_CODEC_AUDIO_SPEEX = 141,
    MEDIA_CODEC_AUDIO_MP3 = 142,
    MEDIA_CODEC_AUDIO_G726 = 143
};

#define AV_FRAME_INFO_SIZE 16

/* Video flags value of a key frame (decodes on its own). */
#define AV_FRAME_FLAG_KEY 1
/* Audio flags: bit 0 two channels, bit 1 16-bit samples, bits 2..7 the
 * sample-rate index. */
#define AV_FRAME_AUDIO_STEREO 0x01
#define AV_FRAME_AUDIO_16BIT 0x02
#define AV_FRAME_AUDIO_RATE_INDEX(flags) (((flags) >> 2) & 0x3F)

typedef struct tagAVFrameInfo {
    uint16_t codec_id;    /* offset 0 */
    uint8_t flags;        /* offset 2 */
    uint8_t cam_index;    /* offset 3, not used by the system */
    uint8_t onlineNum;    /* offset 4: viewers online at the camera */
    uint8_t reserve1[3];  /* offset 5, not used by the system */
    uint32_t reserve2;    /* offset 8: payload length in recordings */
    uint32_t timestamp;   /* offset 12: milliseconds */
} tagAVFrameInfo;

/* Little-endian field access for records on the wire and in files. */
static inline uint16_t hbGetU16LE(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t hbGetU32LE(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void hbPutU16LE(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void hbPutU32LE(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Reads the 16 bytes at src into *info. */
static inline void hbReadAVFrameInfo(const void* src, tagAVFrameInfo* info) {
    const uint8_t* p = (const uint8_t*)src;
    info->codec_id = hbGetU16LE(p);
    info->flags = p[2];
    info->cam_index = p[3];
    info->onlineNum = p[4];
    memcpy(info->reserve1, p + 5, 3);
    info->reserve2 = hbGetU32LE(p + 8);
    info->timestamp = hbGetU32LE(p + 12);
}

/* Writes *info as 16 bytes at dst. */
static inline void hbWriteAVFrameInfo(const tagAVFrameInfo* info, void* dst) {
    uint8_t* p = (uint8_t*)dst;
    hbPutU16LE(p, info->codec_id);
    p[2] = info->flags;
    p[3] = info->cam_index;
    p[4] = info->onlineNum;
    memcpy(p + 5, info->reserve1, 3);
    hbPutU32LE(p + 8, info->reserve2);
    hbPutU32LE(p + 12, info->timestamp);
}

#ifdef __cplusplus
}
#endif

#endif
