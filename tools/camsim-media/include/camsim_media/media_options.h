// Command-line options of the simulator's media: what is streamed (codecs,
// picture size, rates) and the faults the simulator applies on the way
// (drop, stall, close). The parser only reads them; acting on the faults is
// the simulator's job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace camsim_media {

enum class VideoCodec { H264, MPEG4, MJPEG };
enum class AudioCodec { G711U, G711A, ADPCM, PCM, Speex, G726, None };

struct MediaOptions {
    VideoCodec video = VideoCodec::H264;
    int width = 640;
    int height = 480;
    int fps = 15;
    int gop = 0;  // frames from key frame to key frame; 0 = two seconds' worth
    AudioCodec audio = AudioCodec::G711U;
    uint8_t online = 1;        // viewer count in byte 4 of the frame information
    double dropPercent = 0;    // share of frames the simulator drops (0..100)
    uint32_t stallAfterMs = 0; // the stream stops after this long; 0 = never
    uint32_t closeAfterMs = 0; // the camera ends the session after this long; 0 = never
    std::string label;         // drawn under the clock (e.g. the UID); may be empty

    int keyInterval() const { return gop > 0 ? gop : 2 * fps; }
};

// Limits the parser enforces (the receivers' buffers and decoders are sized
// for at most 1920 x 1080; 4:2:0 needs even sizes).
constexpr int kMinSide = 32;
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
constexpr int kMaxFps = 60;
constexpr int kMaxGop = 1000;

// The option lines for a usage text, one "  --name VALUE  what" per line.
extern const char* const kMediaUsage;

// True when name (with its dashes, e.g. "--video") is one of these options;
// every one of them takes a value.
bool isMediaOption(std::string_view name);

// Applies one option. False, with a message in *error, for an unknown name or
// a bad value (options stays as it was).
bool applyMediaOption(std::string_view name, std::string_view value, MediaOptions& options,
                      std::string* error = nullptr);

// Takes every media option (and its value) out of argv[1..argc-1]; the
// other arguments are left in *rest in their order (argv[0] is not
// included). False with *error on the first bad media option or one without
// a value.
bool parseMediaOptions(int argc, const char* const* argv, MediaOptions& options,
                       std::vector<std::string>* rest, std::string* error = nullptr);

const char* videoCodecName(VideoCodec codec);  // "h264", "mpeg4", "mjpeg"
const char* audioCodecName(AudioCodec codec);  // "g711u", ... "none"

}  // namespace camsim_media
