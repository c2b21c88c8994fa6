// The sound-file player: .wav reading with its checks, and playing through
// the file backend, which shows what would have been heard.
#include "platform/media/sound_player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using platform::media::WavSound;

// Little-endian writers, the byte order RIFF fields use.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void Tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A RIFF/WAVE file: an optional extra chunk, "fmt " and "data".
std::vector<uint8_t> Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<uint8_t>& samples, uint32_t dataLengthField = UINT32_MAX,
                         bool extraChunk = false) {
    // The RIFF size field is written as 0, and the accepted cases still parse without it.
    std::vector<uint8_t> b;
    Tag(b, "RIFF");
    Put32(b, 0);
    Tag(b, "WAVE");
    if (extraChunk) {
        Tag(b, "LIST");
        // A chunk of length 3 followed by one pad byte: skipping only 3 bytes would leave the
        // reader one byte off the next chunk.
        Put32(b, 3);
        b.insert(b.end(), {'a', 'b', 'c', 0});  // odd length, padded
    }
    Tag(b, "fmt ");
    Put32(b, 16);
    Put16(b, format);
    Put16(b, channels);
    Put32(b, rate);
    // Byte rate and block align follow from the fields; 8000 Hz, mono, 16-bit gives 16000 and 2.
    Put32(b, rate * channels * bits / 8);
    Put16(b, channels * bits / 8);
    Put16(b, bits);
    Tag(b, "data");
    // UINT32_MAX means the true length; any other value is written as given, so a case can claim
    // more data than the file holds.
    Put32(b, dataLengthField == UINT32_MAX ? static_cast<uint32_t>(samples.size()) : dataLengthField);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// In the half-frame case, 6 bytes of 16-bit stereo make one 4-byte frame and 2 spare bytes, so 4
// bytes are kept.
TEST(ReadWav, TakesPcmFilesAndRefusesWhatItCannotPlay) {
    const std::vector<uint8_t> pcm(400, 0x11);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool ok;
        size_t bytes;
    } cases[] = {
        {"16-bit mono", Wav(1, 1, 8000, 16, pcm), true, 400},
        {"8-bit stereo after another chunk", Wav(1, 2, 22050, 8, pcm, UINT32_MAX, true), true, 400},
        {"data cut short by the file's end keeps what is there", Wav(1, 1, 8000, 16, pcm, 100000), true, 400},
        {"a half frame at the end is dropped", Wav(1, 2, 8000, 16, std::vector<uint8_t>(6, 1)), true, 4},
        {"not PCM", Wav(3, 1, 8000, 32, pcm), false, 0},
        {"24-bit", Wav(1, 1, 8000, 24, pcm), false, 0},
        {"rate 0", Wav(1, 1, 0, 16, pcm), false, 0},
        {"no samples", Wav(1, 1, 8000, 16, {}), false, 0},
        {"not RIFF", std::vector<uint8_t>(64, 'x'), false, 0},
    };
    for (const Case& c : cases) {
        WavSound s;
        EXPECT_EQ(platform::media::ParseWav(c.file.data(), c.file.size(), s), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(s.samples.size(), c.bytes) << c.what;
        }
    }
    // Every cut of a good file is read safely (the sanitizer watches).
    const auto good = Wav(1, 1, 8000, 16, pcm, UINT32_MAX, true);
    // n runs from 0 to one byte short of the file, so every point inside the header, the extra
    // chunk, the format and the samples is tried as an end.
    for (size_t n = 0; n < good.size(); ++n) {
        WavSound s;
        platform::media::ParseWav(good.data(), n, s);
    }
}

class SoundPlayerTest : public ::testing::Test {
protected:
    // Each run gets its own directory under the temp path, named by process id, and points the
    // audio backend variable at a file in it, so the file backend records what is played.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("sound-player-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        out_ = (dir_ / "played.raw").string();
        setenv("QUILLON_AUDIO_BACKEND", ("file:" + out_).c_str(), 1);
    }
    void TearDown() override {
        // Sound is stopped first so nothing is still writing into the directory when it is
        // removed.
        platform::media::StopSound();
        unsetenv("QUILLON_AUDIO_BACKEND");
        std::filesystem::remove_all(dir_);
    }
    size_t Played() const {
        std::error_code ec;
        auto n = std::filesystem::file_size(out_, ec);
        // A missing output file counts as 0 bytes played.
        return ec ? 0 : static_cast<size_t>(n);
    }
    // Polls every 10 ms, up to ms/10 times; answers false if a sound is still playing at the end.
    bool WaitUntilSilent(int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            if (!platform::media::SoundPlaying()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    std::filesystem::path dir_;
    std::string out_;
};

TEST_F(SoundPlayerTest, PlaysTheFileOnceAndAsynchronously) {
    std::vector<uint8_t> samples(1600);  // 100 ms at 8 kHz 16-bit
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    const std::string wav = WriteFile("alarm.wav", Wav(1, 1, 8000, 16, samples));
    // 1600 bytes at 16000 bytes per second are 100 ms, so a call that waited for the end would
    // return with nothing left to play.
    ASSERT_TRUE(platform::media::PlaySoundFile(wav));
    EXPECT_TRUE(platform::media::SoundPlaying());  // returned before the end
    ASSERT_TRUE(WaitUntilSilent(3000));
    std::ifstream in(out_, std::ios::binary);
    std::vector<uint8_t> played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The output holds exactly the sample bytes, without the header.
    EXPECT_EQ(played, samples);
}

TEST_F(SoundPlayerTest, MissingOrUnreadableFilePlaysTheBuiltInTone) {
    const auto tone = platform::media::DefaultTone();
    const std::string broken = WriteFile("broken.wav", std::vector<uint8_t>(100, 0));
    // A missing file, a file of zeros with no RIFF header and an empty path each fall back to
    // DefaultTone; out_ is removed each time, so the size measured belongs to this play alone.
    for (const std::string& path : {(dir_ / "missing.wav").string(), broken, std::string()}) {
        std::filesystem::remove(out_);
        ASSERT_TRUE(platform::media::PlaySoundFile(path)) << path;
        ASSERT_TRUE(WaitUntilSilent(3000));
        EXPECT_EQ(Played(), tone.samples.size()) << path;
    }
}

TEST_F(SoundPlayerTest, ANewPlayReplacesTheOldOneAndStopSilences) {
    // 160000 bytes at 16000 bytes per second are 10 s.
    const std::string longWav = WriteFile("long.wav", Wav(1, 1, 8000, 16, std::vector<uint8_t>(160000, 1)));  // 10 s
    ASSERT_TRUE(platform::media::PlaySoundFile(longWav));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string shortWav = WriteFile("short.wav", Wav(1, 1, 8000, 16, std::vector<uint8_t>(800, 2)));
    ASSERT_TRUE(platform::media::PlaySoundFile(shortWav));
    ASSERT_TRUE(WaitUntilSilent(3000)) << "the long sound went on";
    // Played counts both sounds: about 200 ms of the long one (some 3200 bytes) plus the short
    // one's 800, far below 80000.
    EXPECT_LT(Played(), 160000u / 2) << "the long sound was not cut";

    ASSERT_TRUE(platform::media::PlaySoundFile(longWav));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::media::StopSound();
    EXPECT_FALSE(platform::media::SoundPlaying());
    const size_t atStop = Played();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // No byte reaches the file after StopSound returns.
    EXPECT_EQ(Played(), atStop);
}

}  // namespace
