// Audio codecs of libhalbrisk: IMA ADPCM, G.711 A-law and mu-law, G.726 at
// 16/24/32/40 kbit/s with 4-byte big-endian code groups, and a Speex wrapper
// over two pools of 16 encoder and decoder slots.
//
// All of them work on 8 kHz mono 16-bit signed PCM in host (little-endian)
// order; lengths are in bytes unless said otherwise. A length of 0 or less
// gives a result of 0 and writes nothing. None of them calls back.
#ifndef HALBRISK_AUDIO_CODECS_H
#define HALBRISK_AUDIO_CODECS_H

#include <stdint.h>

#ifndef HALBRISK_API
#define HALBRISK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- IMA ADPCM -------------------------------------------------------------
// One encoder and one decoder state for the whole process (there is no
// handle); each call holds a lock, so concurrent calls are safe but streams
// coded at the same time share the prediction. Two 4-bit codes per byte, the
// first sample in the high nibble.

// Start a new encoded stream: prediction and step index back to 0.
HALBRISK_API void adpcmResetEncode(void);
// Encodes pcmBytes / 2 samples into (samples + 1) / 2 bytes of out; an odd
// sample count leaves the last byte's low nibble 0. Returns the sample count
// (0 when pcm or out is null).
HALBRISK_API int adpcmEncode(const int16_t* pcm, int pcmBytes, uint8_t* out);
// Start a new decoded stream.
HALBRISK_API void adpcmResetDecode(void);
// Decodes 2 * inBytes samples into out; returns that count (0 when in or out
// is null).
HALBRISK_API int adpcmDecode(const uint8_t* in, int inBytes, int16_t* out);

// ---- G.711 -----------------------------------------------------------------
// law: non-zero selects mu-law, 0 selects A-law.

// One code byte per sample of pcm (pcmBytes / 2 of them); returns the bytes
// written, -1 when out or pcm is null.
HALBRISK_API int G711_EnCode(uint8_t* out, const int16_t* pcm, int pcmBytes, int law);
// One sample per code byte; returns the bytes written (2 * inBytes), -1 when
// out or in is null.
HALBRISK_API int G711_Decode(int16_t* out, const uint8_t* in, int inBytes, int law);

// ---- G.726 -----------------------------------------------------------------
// Rate index: 0 = 16 kbit/s, 1 = 24, 2 = 32, 3 = 40. Coding of the other side:
// 0 = mu-law bytes, 1 = A-law bytes, 2 = 16-bit linear samples. Codes travel in
// 4-byte groups read as a big-endian word, the first code in the top bits
// (16 codes of 2 bits, 10 of 3 after two zero bits, 8 of 4, 6 of 5 after two
// zero bits). A state codes one direction of one stream.

// Creates a state at the recommendation's reset values. Returns 1 and sets
// *state, or 0 (state untouched) when memory runs out or state is null. A
// rate index above 3 (or a coding above 2) makes a state that codes nothing.
HALBRISK_API int g726_state_create(uint8_t rateIndex, uint8_t coding, void** state);
// Frees *state and sets it to null; null or *state null is a no-op.
HALBRISK_API void g726_state_destroy(void** state);
// Encodes whole groups of samples (16, 10, 8 or 6 per group); a trailing
// partial group is neither encoded nor counted. Returns the input bytes
// consumed and sets *outBytes to the bytes written (4 per group).
HALBRISK_API int g726_encode(void* state, const void* in, unsigned inBytes, uint8_t* out, int* outBytes);
// Decodes every byte at 16 and 32 kbit/s and every whole 4-byte group at 24
// and 40 kbit/s. Returns the input bytes consumed and sets *outBytes to the
// bytes written (2 per sample linear, clamped to 16 bits; 1 per sample for a
// law coding).
HALBRISK_API int g726_decode(void* state, const uint8_t* in, unsigned inBytes, void* out, int* outBytes);

// ---- Speex -----------------------------------------------------------------
// Modes: 0 narrowband (160-sample frames), 1 wideband (320), 2 ultra-wideband
// (640). A handle is the address of its pool slot; each pool has 16 slots.

typedef struct HalbriskSpeexDecoderSlot* hSpeexDec;
typedef struct HalbriskSpeexEncoderSlot* hSpeexEnc;

enum { HALBRISK_SPEEX_NO_SLOT = 60001 };

// Takes the first free decoder slot for nMode and sets its sampling rate to
// *pnSamplingRate (left at the codec's default when the pointer is null).
// Returns the handle with *err = 0, or null with *err = 60001 when all slots
// are busy or nMode is outside 0..2.
HALBRISK_API hSpeexDec speexDecInit(int nMode, int* pnSamplingRate, int* err);
// Decodes one frame from the packet into pDecoded (one frame of samples,
// saturated to 16 bits) and returns the bytes written (320 in narrowband). A
// packet the codec rejects gives a frame of silence and the same count.
// Returns 0 for an unknown handle, a null pointer or nLenData <= 0.
HALBRISK_API int speexDecode(hSpeexDec handle, const uint8_t* pDataCompressed, int nLenData, int16_t* pDecoded);
// Frees the slot of *handle (if it is one) and sets *handle to null.
HALBRISK_API void speexDecDeinit(hSpeexDec* handle);

// Takes the first free encoder slot for nMode with quality nQuality (0..10).
// Returns the handle with *err = 0, or null with *err = 60001 when all slots
// are busy or nMode is outside 0..2.
HALBRISK_API hSpeexEnc speexEncInit(int nMode, int nQuality, int* err);
// Encodes one frame of samples from pDataSrc and writes at most nLen bytes of
// it to pEncoded; returns the count, also stored in *pEncLen. Returns 0 for
// an unknown handle, a null pointer or nLen <= 0.
HALBRISK_API int speexEncode(hSpeexEnc handle, const int16_t* pDataSrc, int nLen, uint8_t* pEncoded, int* pEncLen);
// Frees the slot of *handle (if it is one) and sets *handle to null.
HALBRISK_API void speexEncDeinit(hSpeexEnc* handle);

#ifdef __cplusplus
}
#endif

#endif
