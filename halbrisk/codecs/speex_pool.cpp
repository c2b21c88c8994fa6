// Speex wrapper: encoders and decoders live in two fixed pools of 16 slots;
// a handle is the address of its slot. Taking and freeing a slot happens
// under the pool's lock; coding uses only the slot's own buffers.
#include "halbrisk/audio_codecs.h"

#include <speex/speex.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

struct HalbriskSpeexDecoderSlot {
    SpeexBits bits;
    void* state = nullptr;
    int frameSize = 0;       // samples per frame of the slot's mode
    float* frame = nullptr;  // decoder output
    int16_t* pcm = nullptr;  // the same frame as 16-bit samples
};

struct HalbriskSpeexEncoderSlot {
    SpeexBits bits;
    void* state = nullptr;
    int frameSize = 0;
    float* frame = nullptr;  // encoder input
    char packet[200];
};

namespace {

constexpr int kSlots = 16;
constexpr int kModes = 3;  // narrowband, wideband, ultra-wideband

template <typename Slot>
class SlotPool {
public:
    // Takes the first free slot and sets it up with open(slot), which returns
    // false when the codec cannot be made (the slot stays free).
    template <typename Open>
    Slot* acquire(Open open)
    {
        std::lock_guard lock(lock_);
        for (int i = 0; i < kSlots; ++i) {
            if (busy_[i].load(std::memory_order_relaxed))
                continue;
            if (!open(slots_[i]))
                return nullptr;
            busy_[i].store(true, std::memory_order_release);
            return &slots_[i];
        }
        return nullptr;
    }

    // Frees the busy slot at handle (close(slot) releases what open made).
    template <typename Close>
    void release(Slot* handle, Close close)
    {
        std::lock_guard lock(lock_);
        const int i = indexOf(handle);
        if (i < 0)
            return;
        close(slots_[i]);
        slots_[i] = Slot{};
        busy_[i].store(false, std::memory_order_release);
    }

    // The slot of a handle that is one of ours and taken, else null.
    Slot* find(Slot* handle) const
    {
        const int i = indexOf(handle);
        return i < 0 ? nullptr : handle;
    }

private:
    int indexOf(const Slot* handle) const
    {
        for (int i = 0; i < kSlots; ++i) {
            if (handle == &slots_[i])
                return busy_[i].load(std::memory_order_acquire) ? i : -1;
        }
        return -1;
    }

    std::mutex lock_;
    std::array<Slot, kSlots> slots_{};
    std::array<std::atomic<bool>, kSlots> busy_{};
};

SlotPool<HalbriskSpeexDecoderSlot> g_decoders;
SlotPool<HalbriskSpeexEncoderSlot> g_encoders;

void setError(int* err, int value)
{
    if (err)
        *err = value;
}

int16_t saturate(float v)
{
    if (!(v == v))  // NaN
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(v);  // truncates toward zero
}

}  // namespace

extern "C" HALBRISK_API hSpeexDec speexDecInit(int nMode, int* pnSamplingRate, int* err)
{
    HalbriskSpeexDecoderSlot* slot = nullptr;
    if (nMode >= 0 && nMode < kModes) {
        slot = g_decoders.acquire([&](HalbriskSpeexDecoderSlot& s) {
            s.state = speex_decoder_init(speex_lib_get_mode(nMode));
            if (!s.state)
                return false;
            speex_decoder_ctl(s.state, SPEEX_GET_FRAME_SIZE, &s.frameSize);
            s.frame = new float[s.frameSize]();
            s.pcm = new int16_t[s.frameSize]();
            speex_bits_init(&s.bits);
            if (pnSamplingRate) {
                spx_int32_t rate = *pnSamplingRate;
                speex_decoder_ctl(s.state, SPEEX_SET_SAMPLING_RATE, &rate);
            }
            return true;
        });
    }
    setError(err, slot ? 0 : HALBRISK_SPEEX_NO_SLOT);
    return slot;
}

extern "C" HALBRISK_API int speexDecode(hSpeexDec handle, const uint8_t* pDataCompressed, int nLenData,
                                        int16_t* pDecoded)
{
    HalbriskSpeexDecoderSlot* s = g_decoders.find(handle);
    if (!s || !pDataCompressed || !pDecoded || nLenData <= 0)
        return 0;
    speex_bits_read_from(&s->bits, reinterpret_cast<const char*>(pDataCompressed), nLenData);
    // One call decodes one frame, whatever the packet holds; a packet the
    // codec rejects leaves silence rather than whatever the codec wrote.
    if (speex_decode(s->state, &s->bits, s->frame) == 0) {
        for (int i = 0; i < s->frameSize; ++i)
            s->pcm[i] = saturate(s->frame[i]);
    } else {
        std::memset(s->pcm, 0, sizeof(int16_t) * s->frameSize);
    }
    const int bytes = static_cast<int>(sizeof(int16_t)) * s->frameSize;
    std::memcpy(pDecoded, s->pcm, bytes);
    return bytes;
}

extern "C" HALBRISK_API void speexDecDeinit(hSpeexDec* handle)
{
    if (!handle)
        return;
    g_decoders.release(*handle, [](HalbriskSpeexDecoderSlot& s) {
        speex_bits_destroy(&s.bits);
        speex_decoder_destroy(s.state);
        delete[] s.frame;
        delete[] s.pcm;
    });
    *handle = nullptr;
}

extern "C" HALBRISK_API hSpeexEnc speexEncInit(int nMode, int nQuality, int* err)
{
    HalbriskSpeexEncoderSlot* slot = nullptr;
    if (nMode >= 0 && nMode < kModes) {
        slot = g_encoders.acquire([&](HalbriskSpeexEncoderSlot& s) {
            s.state = speex_encoder_init(speex_lib_get_mode(nMode));
            if (!s.state)
                return false;
            speex_encoder_ctl(s.state, SPEEX_GET_FRAME_SIZE, &s.frameSize);
            s.frame = new float[s.frameSize]();
            speex_bits_init(&s.bits);
            spx_int32_t quality = nQuality;
            speex_encoder_ctl(s.state, SPEEX_SET_QUALITY, &quality);
            return true;
        });
    }
    setError(err, slot ? 0 : HALBRISK_SPEEX_NO_SLOT);
    return slot;
}

extern "C" HALBRISK_API int speexEncode(hSpeexEnc handle, const int16_t* pDataSrc, int nLen, uint8_t* pEncoded,
                                        int* pEncLen)
{
    if (pEncLen)
        *pEncLen = 0;
    HalbriskSpeexEncoderSlot* s = g_encoders.find(handle);
    if (!s || !pDataSrc || !pEncoded || !pEncLen || nLen <= 0)
        return 0;
    speex_bits_reset(&s->bits);
    for (int i = 0; i < s->frameSize; ++i)
        s->frame[i] = pDataSrc[i];
    speex_encode(s->state, s->frame, &s->bits);
    const int room = nLen < static_cast<int>(sizeof s->packet) ? nLen : static_cast<int>(sizeof s->packet);
    const int bytes = speex_bits_write(&s->bits, s->packet, room);
    std::memcpy(pEncoded, s->packet, bytes);
    *pEncLen = bytes;
    return bytes;
}

extern "C" HALBRISK_API void speexEncDeinit(hSpeexEnc* handle)
{
    if (!handle)
        return;
    g_encoders.release(*handle, [](HalbriskSpeexEncoderSlot& s) {
        speex_bits_destroy(&s.bits);
        speex_encoder_destroy(s.state);
        delete[] s.frame;
    });
    *handle = nullptr;
}
