// The simulator's audio decoded with libhalbrisk's own decoders, as the
// live view decodes it: frame sizes and frame information as cameras send
// them, and a decoded signal that follows the tone.
#include "camsim_media/audio_source.h"

#include "halbrisk/audio_codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

using namespace camsim_media;

namespace {

// One codec's expectations: its id in the frame information, its fixed frame size (0 for Speex,
// where only a lower bound is checked) and the lowest acceptable SNR in dB.
struct AudioCase {
    AudioCodec codec;
    uint16_t id;
    size_t frameBytes;  // 0: varies (Speex)
    double minSnrDb;
};

// gtest prints a case through this, so failures name the codec instead of dumping raw bytes.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << audioCodecName(c.codec); }

// Decodes one frame the way the stream sink does for its codec id.
class SinkDecoder {
public:
    // Only the selected codec's decoder state is set up; the other handles stay null.
    explicit SinkDecoder(AudioCodec c) : codec_(c) {
        if (c == AudioCodec::ADPCM) adpcmResetDecode();
        if (c == AudioCodec::G726) g726_state_create(0, 2, &g726_);
        if (c == AudioCodec::Speex) {
            int rate = 44100, err = 0;
            speex_ = speexDecInit(0, &rate, &err);
        }
    }
    ~SinkDecoder() {
        g726_state_destroy(&g726_);
        speexDecDeinit(&speex_);
    }
    void decode(const MediaFrame& f, std::vector<int16_t>& out) {
        // Room for 2560 16-bit samples of one frame's output.
        int16_t pcm[2560] = {};
        int bytes = 0;
        const int size = static_cast<int>(f.size);
        switch (codec_) {
        case AudioCodec::G711U: bytes = G711_Decode(pcm, f.data, size, 1); break;
        case AudioCodec::G711A: bytes = G711_Decode(pcm, f.data, size, 0); break;
        // adpcmDecode's result is doubled so that bytes counts output bytes here as in the other
        // branches; it is halved again below.
        case AudioCodec::ADPCM: bytes = 2 * adpcmDecode(f.data, size, pcm); break;
        case AudioCodec::PCM:
            // PCM frames are little-endian 16-bit pairs: bytes 0x34 0x12 give sample 0x1234, and a
            // 320-byte frame gives 160 samples.
            for (int i = 0; i < size / 2; ++i)
                pcm[i] = static_cast<int16_t>(f.data[2 * i] | (f.data[2 * i + 1] << 8));
            bytes = size;
            break;
        case AudioCodec::Speex: bytes = speexDecode(speex_, f.data, size, pcm); break;
        case AudioCodec::G726: g726_decode(g726_, f.data, static_cast<unsigned>(size), pcm, &bytes); break;
        case AudioCodec::None: break;
        }
        // A negative result is clamped to 0 so nothing is appended; every two output bytes make
        // one sample.
        out.insert(out.end(), pcm, pcm + std::max(0, bytes) / 2);
    }

private:
    AudioCodec codec_;
    void* g726_ = nullptr;
    hSpeexDec speex_ = nullptr;
};

// Signal-to-noise ratio of decoded against the tone, at the codec's delay
// (searched over one tone period and beyond) and best gain, after the
// decoder has settled.
double snrDb(const std::vector<int16_t>& decoded) {
    // Skips 800 samples (0.1 s at 8000 Hz) while the decoder settles and holds 400 back, so every
    // lag stays in range; 8000 samples leave 6800 to compare. Fewer than 1200 give length 0, every
    // lag is skipped and -100 comes back.
    const size_t skip = 800, length = decoded.size() > skip + 400 ? decoded.size() - skip - 400 : 0;
    double best = -100;
    for (int lag = 0; lag < 400; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < length; ++i) {
            const double x = toneSample(skip + i - lag), y = decoded[skip + i];
            xy += x * y, xx += x * x, yy += y * y;
        }
        if (xx == 0) continue;
        // Least-squares gain of the decoded signal against the tone at this lag; with that gain
        // the residual energy reduces to yy - gain*xy.
        const double gain = xy / xx;
        const double noise = yy - gain * xy;  // sum (y - gain x)^2
        // Signal energy gain²·xx over residual energy, in dB; a residual near zero is capped at
        // 200 dB.
        const double snr = noise <= 1e-9 ? 200.0 : 10 * std::log10(gain * gain * xx / noise);
        best = std::max(best, snr);
    }
    return best;
}

class AudioSourceTest : public ::testing::TestWithParam<AudioCase> {};

}  // namespace

TEST_P(AudioSourceTest, DecodesToTheToneWithCameraFrames) {
    const AudioCase c = GetParam();
    MediaOptions o;
    o.audio = c.codec;
    o.online = 4;
    std::string error;
    auto source = AudioSource::create(o, &error);
    ASSERT_TRUE(source) << error;
    SinkDecoder decoder(c.codec);
    std::vector<int16_t> decoded;
    // One second at 8000 Hz: 160-sample frames give 50 frames, and their decoded samples must
    // total exactly 8000.
    const int frames = 8000 / audioFrameSamples(c.codec);  // one second
    for (int n = 0; n < frames; ++n) {
        const MediaFrame* f = source->produce();
        ASSERT_TRUE(f);
        SCOPED_TRACE(n);
        if (c.frameBytes) {
            EXPECT_EQ(f->size, c.frameBytes);
        } else {
            EXPECT_GT(f->size, 10u);
        }
        EXPECT_LE(f->size, 5120u);
        const FrameInfo info = FrameInfo::parse(f->info.data());
        EXPECT_EQ(info.codecId, c.id);
        EXPECT_EQ(info.flags, 0x02);  // mono, 16-bit, rate index 0 (8000 Hz)
        EXPECT_EQ(info.onlineCount, 4);
        decoder.decode(*f, decoded);
    }
    EXPECT_EQ(decoded.size(), 8000u);
    const double snr = snrDb(decoded);
    EXPECT_GE(snr, c.minSnrDb);
    RecordProperty("snr_db", std::to_string(snr));
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioSourceTest,
                         ::testing::Values(AudioCase{AudioCodec::G711U, 137, 160, 33},
                                           AudioCase{AudioCodec::G711A, 138, 160, 33},
                                           AudioCase{AudioCodec::ADPCM, 139, 160, 22},
                                           AudioCase{AudioCodec::PCM, 140, 320, 80},
                                           AudioCase{AudioCodec::Speex, 141, 0, 15},
                                           AudioCase{AudioCodec::G726, 143, 40, 15}),
                         [](const auto& info) { return std::string(audioCodecName(info.param.codec)); });

TEST(AudioSource, PacesByTheFrameDurationAndHasNoSourceForNone) {
    MediaOptions o;
    o.audio = AudioCodec::G711U;
    auto source = AudioSource::create(o);
    ASSERT_TRUE(source);
    const auto t0 = Pacer::Clock::now();
    // The first of eleven frames is due at once and the other ten follow 20 ms apart; 190 ms
    // leaves 10 ms of slack.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(source->next());
    EXPECT_GE(Pacer::Clock::now() - t0, std::chrono::milliseconds(190));  // ten 20-ms periods

    // With no audio codec there is nothing to produce, so create fails and must give a reason.
    o.audio = AudioCodec::None;
    std::string error;
    EXPECT_FALSE(AudioSource::create(o, &error));
    EXPECT_FALSE(error.empty());
}
