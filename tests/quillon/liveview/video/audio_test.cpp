// Audio of every codec id through CVideo::AVPlay to the wave-out player.
#include "sink_fixture.h"

#include "halbrisk/audio_codecs.h"
#include "liveview/wave_out_player.h"
#include "platform/media/audio_backend.h"
#include "platform/media/wave_out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

using namespace sinktest;
using platform::media::AudioSink;
using platform::media::PcmFormat;

namespace {

// 8 kHz 16-bit mono: `samples` of a tone that does not repeat within a frame.
std::vector<int16_t> Tone(int samples, int phase) {
    // The tone sums a 440 Hz and a 1250 Hz sine with peaks of 9000 and 3000, so it never exceeds
    // 12000 and stays in int16 range; `phase` shifts the sample index, so frame f called with f *
    // samples continues exactly where frame f-1 ended.
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        out[static_cast<size_t>(i)] =
            static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * (i + phase) / 8000.0) +
                                 3000 * std::sin(2 * M_PI * 1250 * (i + phase) / 8000.0));
    return out;
}

// Copies n raw bytes from p into a new vector; Append below adds them to the end of an existing
// one instead.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}
void Append(std::vector<uint8_t>& to, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    to.insert(to.end(), b, b + n);
}

// Audio frames of one codec as a camera would send them, and the PCM that
// decoding them gives when done independently with the same functions.
struct CodedAudio {
    uint16_t codec;
    // Handed to the sink with every frame; only the PCM case sets it, the other codecs send 0.
    uint8_t flags = 0;
    std::vector<std::vector<uint8_t>> frames;
    // PCM bytes the sink is expected to play, in frame order, built with the same encoder and
    // decoder calls the sink uses.
    std::vector<uint8_t> decoded;
};

// Each frame is encoded from the tone and immediately decoded, so `decoded` is exact for lossy
// codecs too; a codec id with no case gives no frames.
CodedAudio Make(uint16_t codec, int frameCount) {
    CodedAudio a;
    a.codec = codec;
    switch (codec) {
    case MEDIA_CODEC_AUDIO_G711U:
    case MEDIA_CODEC_AUDIO_G711A: {
        // G711U passes 1 to the G.711 functions and G711A passes 0.
        const int law = codec == MEDIA_CODEC_AUDIO_G711U ? 1 : 0;
        for (int f = 0; f < frameCount; ++f) {
            auto pcm = Tone(320, f * 320);
            std::vector<uint8_t> code(320);
            // 320 samples are 640 PCM bytes in and 320 code bytes out; decoding turns those back
            // into 640 bytes.
            G711_EnCode(code.data(), pcm.data(), 640, law);
            std::vector<int16_t> back(320);
            G711_Decode(back.data(), code.data(), 320, law);
            a.frames.push_back(code);
            Append(a.decoded, back.data(), 640);
        }
        break;
    }
    case MEDIA_CODEC_AUDIO_ADPCM: {
        // The ADPCM functions keep one global state each, so both are reset before encoding the
        // whole run in sequence.
        adpcmResetEncode();
        adpcmResetDecode();
        for (int f = 0; f < frameCount; ++f) {
            auto pcm = Tone(320, f * 320);
            // Each frame of 320 samples packs into 160 code bytes.
            std::vector<uint8_t> code(160);
            adpcmEncode(pcm.data(), 640, code.data());
            std::vector<int16_t> back(320);
            adpcmDecode(code.data(), 160, back.data());
            a.frames.push_back(code);
            Append(a.decoded, back.data(), 640);
        }
        adpcmResetDecode();  // the sink starts the stream from the beginning too
        break;
    }
    case MEDIA_CODEC_AUDIO_G726: {
        void* enc = nullptr;
        void* dec = nullptr;
        // Separate encoder and decoder states carry over from frame to frame, so the frames only
        // decode correctly in the order sent.
        g726_state_create(0, 2, &enc);
        g726_state_create(0, 2, &dec);
        for (int f = 0; f < frameCount; ++f) {
            auto pcm = Tone(160, f * 160);
            std::vector<uint8_t> code(64);
            int n = 0;
            // The 64-byte buffer is trimmed to the n bytes the encoder reports writing.
            g726_encode(enc, pcm.data(), 320, code.data(), &n);
            code.resize(static_cast<size_t>(n));
            std::vector<int16_t> back(320);
            int out = 0;
            g726_decode(dec, code.data(), static_cast<unsigned>(code.size()), back.data(), &out);
            a.frames.push_back(code);
            // `out` is appended as a byte count, so the decoder's reported size is taken as bytes.
            Append(a.decoded, back.data(), static_cast<size_t>(out));
        }
        g726_state_destroy(&enc);
        g726_state_destroy(&dec);
        break;
    }
    case MEDIA_CODEC_AUDIO_SPEEX: {
        int err = 0, rate = 44100;
        hSpeexEnc enc = speexEncInit(0, 8, &err);
        hSpeexDec dec = speexDecInit(0, &rate, &err);
        for (int f = 0; f < frameCount; ++f) {
            auto pcm = Tone(160, f * 160);
            std::vector<uint8_t> code(200);
            int n = 0;
            speexEncode(enc, pcm.data(), 200, code.data(), &n);
            code.resize(static_cast<size_t>(n));
            std::vector<int16_t> back(160);
            // The decoder's return value is used as the number of PCM bytes to append.
            const int out = speexDecode(dec, code.data(), n, back.data());
            a.frames.push_back(code);
            Append(a.decoded, back.data(), static_cast<size_t>(out));
        }
        speexEncDeinit(&enc);
        speexDecDeinit(&dec);
        break;
    }
    case MEDIA_CODEC_AUDIO_PCM: {
        a.flags = 0x02;  // 8 kHz, 16-bit, mono
        for (int f = 0; f < frameCount; ++f) {
            auto pcm = Tone(160, f * 160);
            // PCM frames go out as the raw 320 tone bytes, so what is sent equals what must be
            // played.
            a.frames.push_back(Bytes(pcm.data(), 320));
            Append(a.decoded, pcm.data(), 320);
        }
        break;
    }
    }
    return a;
}

// Sets a variable for one scope; the destructor restores the earlier value, or unsets it if there
// was none.
class EnvironmentVariable {
public:
    // Only the pointer to the name is kept, so it must outlive this object.
    EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() {
        if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Whole file as bytes; a file that cannot be opened reads as an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A device that only notes the formats it is opened with and the bytes.
struct FormatRecorder {
    // Guards `opened` and `bytes`, which the factory and Sink::play write to.
    std::mutex mutex;
    std::vector<PcmFormat> opened;
    std::vector<uint8_t> bytes;
    // When set, the factory still records the format but returns no sink.
    bool noDevice = false;
    FormatRecorder() {
        // Installed for the recorder's whole lifetime; every open of the player calls it with the
        // format asked for.
        platform::media::SetAudioSinkFactoryForTesting([this](const PcmFormat& f) -> std::unique_ptr<AudioSink> {
            std::lock_guard<std::mutex> lock(mutex);
            opened.push_back(f);
            if (noDevice) return nullptr;
            return std::make_unique<Sink>(*this);
        });
    }
    // The player is closed before the factory is cleared, because each Sink holds a reference to
    // this recorder.
    ~FormatRecorder() {
        WIN_Audio_close();
        platform::media::SetAudioSinkFactoryForTesting({});
    }
    struct Sink : AudioSink {
        explicit Sink(FormatRecorder& r) : r_(r) {}
        // Appends every byte it is handed and always reports success; the stop flag is ignored.
        bool play(const uint8_t* data, size_t len, const std::atomic<bool>&) override {
            std::lock_guard<std::mutex> lock(r_.mutex);
            r_.bytes.insert(r_.bytes.end(), data, data + len);
            return true;
        }
        FormatRecorder& r_;
    };
};

}  // namespace

// The audio backend variable points the player at a file, so the bytes played can be read back and
// compared with `decoded`.
TEST(VideoSinkAudioTest, EveryCodecIsDecodedAndPlayedInOrder) {
    const std::string path = std::string(QUILLON_BINARY_DIR) + "/liveview_video_test_audio.pcm";
    EnvironmentVariable backend(platform::media::kAudioBackendVariable, "file:" + path);
    for (uint16_t codec : {MEDIA_CODEC_AUDIO_G711U, MEDIA_CODEC_AUDIO_G711A, MEDIA_CODEC_AUDIO_ADPCM,
                           MEDIA_CODEC_AUDIO_G726, MEDIA_CODEC_AUDIO_SPEEX, MEDIA_CODEC_AUDIO_PCM}) {
        SCOPED_TRACE(codec);
        // Removed first, so one codec's output is never compared with an earlier codec's bytes.
        std::remove(path.c_str());
        const auto audio = Make(codec, 5);
        {
            ShownSink sink(64, 48);
            for (const auto& f : audio.frames) Play(sink.video, codec, f, audio.flags);
            EXPECT_TRUE(sink.video.m_bAudioOpened);
            EXPECT_EQ(WIN_Audio_close(), 0);  // lets everything play out into the file
        }
        const auto played = ReadFile(path);
        EXPECT_EQ(played.size(), audio.decoded.size());
        EXPECT_TRUE(played == audio.decoded);
    }
    std::remove(path.c_str());
}

// Each PCM case maps its flags byte to the format the player must open with; G711A is expected at
// 8000/16/1 with flags 0x1F.
TEST(VideoSinkAudioTest, PlayerIsOpenedWithTheFrameFormat) {
    struct Case {
        uint16_t codec;
        uint8_t flags;
        PcmFormat want;
    } cases[] = {
        {MEDIA_CODEC_AUDIO_PCM, 0x1E, {44100, 16, 1}},
        {MEDIA_CODEC_AUDIO_PCM, 0x00, {8000, 8, 1}},
        {MEDIA_CODEC_AUDIO_PCM, 0x03, {8000, 16, 2}},
        {MEDIA_CODEC_AUDIO_PCM, 0x21, {48000, 8, 2}},
        {MEDIA_CODEC_AUDIO_PCM, 0xFE, {8000, 16, 1}},  // unknown rate index
        {MEDIA_CODEC_AUDIO_G711A, 0x1F, {8000, 16, 1}},
    };
    for (const auto& c : cases) {
        // A fresh recorder and sink per case, so `opened` counts only this case's open.
        FormatRecorder device;
        ShownSink sink(64, 48);
        Play(sink.video, c.codec, std::vector<uint8_t>(160, 0x80), c.flags);
        ASSERT_EQ(device.opened.size(), 1u) << int(c.flags);
        EXPECT_EQ(device.opened[0], c.want) << int(c.flags);
    }
}

TEST(VideoSinkAudioTest, OwnerCloseMakesTheNextFrameReopenWithItsFormat) {
    FormatRecorder device;
    ShownSink sink(64, 48);
    Play(sink.video, MEDIA_CODEC_AUDIO_PCM, std::vector<uint8_t>(160, 1), 0x02);
    Play(sink.video, MEDIA_CODEC_AUDIO_PCM, std::vector<uint8_t>(160, 2), 0x1E);  // still the first format
    ASSERT_EQ(device.opened.size(), 1u);
    // Both steps together make up the owner's close: the player is closed and the flag cleared, so
    // the next frame opens again with its own flags.
    WIN_Audio_close();
    sink.video.m_bAudioOpened = false;
    Play(sink.video, MEDIA_CODEC_AUDIO_PCM, std::vector<uint8_t>(160, 3), 0x1E);
    ASSERT_EQ(device.opened.size(), 2u);
    EXPECT_EQ(device.opened[1], (PcmFormat{44100, 16, 1}));
}

TEST(VideoSinkAudioTest, IgnoredAndOversizedFrames) {
    FormatRecorder device;
    {
        ShownSink sink(64, 48);
        // An MP3 frame, a G711U frame one byte over the limit and an unknown codec id 0xF0 are all
        // dropped before the player is opened.
        Play(sink.video, MEDIA_CODEC_AUDIO_MP3, std::vector<uint8_t>(400, 0x11));
        Play(sink.video, MEDIA_CODEC_AUDIO_G711U, std::vector<uint8_t>(CVideo::kMaxAudioFrame + 1, 0x11));
        Play(sink.video, 0xF0, std::vector<uint8_t>(400, 0x11));
        EXPECT_TRUE(device.opened.empty());
        EXPECT_FALSE(sink.video.m_bAudioOpened);

        // The largest accepted frames, with the largest outputs: nothing is
        // written past the PCM buffer (the sanitizer build checks).
        for (uint16_t codec : {MEDIA_CODEC_AUDIO_G726, MEDIA_CODEC_AUDIO_ADPCM, MEDIA_CODEC_AUDIO_G711A,
                               MEDIA_CODEC_AUDIO_SPEEX, MEDIA_CODEC_AUDIO_PCM})
            Play(sink.video, codec, std::vector<uint8_t>(CVideo::kMaxAudioFrame, 0x5A), 0x02);
        WIN_Audio_close();
    }
    // One term per codec of the loop, in its order: G726 output is 8 times 5120 bytes, ADPCM 4
    // times, G711A 2 times, Speex 320 bytes and PCM 5120 bytes passed through unchanged.
    const size_t expected = 8 * 5120 + 4 * 5120 + 2 * 5120 + 320 + 5120;
    EXPECT_EQ(device.bytes.size(), expected);
}

// The factory returns no sink, yet the sink marks audio as opened after the first frame, and the
// second frame makes no new attempt.
TEST(VideoSinkAudioTest, FailedOpenStillCountsAsOpened) {
    FormatRecorder device;
    device.noDevice = true;
    ShownSink sink(64, 48);
    Play(sink.video, MEDIA_CODEC_AUDIO_G711U, std::vector<uint8_t>(160, 0x11));
    Play(sink.video, MEDIA_CODEC_AUDIO_G711U, std::vector<uint8_t>(160, 0x11));
    EXPECT_TRUE(sink.video.m_bAudioOpened);
    EXPECT_EQ(device.opened.size(), 1u);  // not tried again until the owner clears it
}
