// The encoding of one talk-back run: the capture block size of the run's
// codec and the encoder that turns each captured block into what is sent.
//
// One object serves the capture thread (which prepares the encoder when
// the microphone opens and releases the Speex encoder when it ends) and the
// send thread (which encodes); its own lock keeps the two apart. A new run
// gets a new object, so the G.726 state starts from its reset values at
// every start, as the ADPCM encoder does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "halbrisk/audio_codecs.h"

namespace halbrisk {

class TalkEncoder {
public:
    explicit TalkEncoder(int32_t codec) : codec_(codec) {}
    ~TalkEncoder();
    TalkEncoder(const TalkEncoder&) = delete;
    TalkEncoder& operator=(const TalkEncoder&) = delete;

    // Bytes of one capture block for a codec (8 kHz mono 16-bit).
    static size_t blockBytes(int32_t codec);
    size_t blockBytes() const { return blockBytes(codec_); }
    int32_t codec() const { return codec_; }

    // When the microphone opens: a new ADPCM stream, a Speex encoder.
    void prepare();
    // When capture ends: frees the Speex encoder, whatever the codec.
    void releaseSpeex();
    bool hasSpeexEncoder();

    // Encodes one captured block. The result points into the block (PCM) or
    // into this object's buffer and is valid until the next call; empty
    // means nothing is sent for this block.
    std::span<const uint8_t> encode(std::span<const uint8_t> block);

private:
    static constexpr size_t kEncodeBufferBytes = 2048;
    static constexpr int kSpeexQuality = 8;

    const int32_t codec_;
    std::mutex mutex_;
    hSpeexEnc speex_ = nullptr;
    void* g726_ = nullptr;
    std::array<uint8_t, kEncodeBufferBytes> out_{};
    // A block shorter than a Speex frame is padded with silence here, as the
    // encoder always reads a whole frame.
    std::array<int16_t, 160> frame_{};
};

}  // namespace halbrisk
