/*
 * Parses the media command-line options into a MediaOptions value. parseMediaOptions walks argv
 * and hands each recognised name, with the argument after it, to applyMediaOption. It collects
 * every other argument in order for the caller. A name is recognised only through kNames, so it
 * must appear both there and in applyMediaOption's branches to work. integer, decimal and seconds
 * check numbers and reject any trailing text, and each rejection yields an "option value: reason"
 * message when an error string is given.
 */
#include "camsim_media/media_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace camsim_media {

// Help text only; the defaults shown in parentheses are not values this file sets.
const char* const kMediaUsage =
    "  --video h264|mpeg4|mjpeg   video codec (h264)\n"
    "  --size WxH                 picture size (640x480)\n"
    "  --fps N                    frames per second (15)\n"
    "  --gop N                    frames from key frame to key frame (2 s worth)\n"
    "  --audio g711u|g711a|adpcm|pcm|speex|g726|none   audio codec (g711u)\n"
    "  --online N                 viewer count in the frame information (1)\n"
    "  --label TEXT               text drawn under the clock\n"
    "  --drop PERCENT             share of frames lost on the way (0)\n"
    "  --stall-after SECONDS      the stream stops after this long, the session stays\n"
    "  --close-after SECONDS      the camera ends the session after this long\n";

namespace {

// Every name isMediaOption recognises, and each one takes exactly one following value. A name
// listed here but missing from applyMediaOption's branches is reported as an unknown option.
constexpr std::string_view kNames[] = {"--video", "--size", "--fps", "--gop", "--audio", "--online",
                                        "--label", "--drop", "--stall-after", "--close-after"};

// Always returns false, so callers can write return fail(...). error is written only when it is
// non-null.
bool fail(std::string* error, std::string_view name, std::string_view value, const char* why) {
    if (error) *error = std::string(name) + " " + std::string(value) + ": " + why;
    return false;
}

// Parses the whole string in base 10 into lo..hi. from_chars stops at the first non-digit, so
// "480x2" fails the end check, and a leading '+' or space fails at once. out is left unchanged on
// failure.
bool integer(std::string_view s, int lo, int hi, int& out) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A non-negative decimal number (digits with at most one point).
bool decimal(std::string_view s, double hi, double& out) {
    // Empty strings and strings over 32 characters fail before conversion. The loop then allows
    // only digits and points, so signs, exponents and "inf" never reach strtod.
    if (s.empty() || s.size() > 32) return false;
    int points = 0;
    for (char c : s) {
        if (c == '.') ++points;
        else if (c < '0' || c > '9') return false;
    }
    // A lone point is rejected, while "5." and ".5" pass and convert to 5 and 0.5.
    if (points > 1 || s == ".") return false;
    const double v = std::strtod(std::string(s).c_str(), nullptr);
    if (!std::isfinite(v) || v > hi) return false;
    out = v;
    return true;
}

// Converts seconds with a fraction to whole milliseconds, rounded to nearest: "2.5" gives 2500.
bool seconds(std::string_view s, uint32_t& ms) {
    double v = 0;
    // 4.0e6 s times 1000 is 4.0e9 ms, which is below 4294967296, so the cast below cannot wrap.
    if (!decimal(s, 4.0e6, v)) return false;  // under 2^32 ms
    ms = static_cast<uint32_t>(std::llround(v * 1000.0));
    return true;
}

}  // namespace

// The returned spellings are also the exact, case-sensitive values that --video accepts. "?" is
// returned only for a value outside the enum.
const char* videoCodecName(VideoCodec c) {
    switch (c) {
    case VideoCodec::H264: return "h264";
    case VideoCodec::MPEG4: return "mpeg4";
    case VideoCodec::MJPEG: return "mjpeg";
    }
    return "?";
}

const char* audioCodecName(AudioCodec c) {
    switch (c) {
    case AudioCodec::G711U: return "g711u";
    case AudioCodec::G711A: return "g711a";
    case AudioCodec::ADPCM: return "adpcm";
    case AudioCodec::PCM: return "pcm";
    case AudioCodec::Speex: return "speex";
    case AudioCodec::G726: return "g726";
    case AudioCodec::None: return "none";
    }
    return "?";
}

bool isMediaOption(std::string_view name) {
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

// Writes only the field the option names; a rejected value leaves that field as it was.
bool applyMediaOption(std::string_view name, std::string_view value, MediaOptions& o, std::string* error) {
    if (name == "--video") {
        for (VideoCodec c : {VideoCodec::H264, VideoCodec::MPEG4, VideoCodec::MJPEG})
            if (value == videoCodecName(c)) {
                o.video = c;
                return true;
            }
        return fail(error, name, value, "expected h264, mpeg4 or mjpeg");
    }
    if (name == "--audio") {
        for (AudioCodec c : {AudioCodec::G711U, AudioCodec::G711A, AudioCodec::ADPCM, AudioCodec::PCM,
                             AudioCodec::Speex, AudioCodec::G726, AudioCodec::None})
            if (value == audioCodecName(c)) {
                o.audio = c;
                return true;
            }
        return fail(error, name, value, "expected g711u, g711a, adpcm, pcm, speex, g726 or none");
    }
    if (name == "--size") {
        // Splits at the first 'x', so "640x480" gives "640" and "480". Both sides must be in range
        // and even, so "641x480" fails the w % 2 test.
        const size_t x = value.find('x');
        int w = 0, h = 0;
        if (x == std::string_view::npos || !integer(value.substr(0, x), kMinSide, kMaxWidth, w) ||
            !integer(value.substr(x + 1), kMinSide, kMaxHeight, h) || w % 2 || h % 2)
            return fail(error, name, value, "expected WxH, even, from 32x32 to 1920x1080");
        o.width = w;
        o.height = h;
        return true;
    }
    if (name == "--fps") {
        if (!integer(value, 1, kMaxFps, o.fps)) return fail(error, name, value, "expected 1 to 60");
        return true;
    }
    if (name == "--gop") {
        if (!integer(value, 1, kMaxGop, o.gop)) return fail(error, name, value, "expected 1 to 1000");
        return true;
    }
    if (name == "--online") {
        int n = 0;
        if (!integer(value, 0, 255, n)) return fail(error, name, value, "expected 0 to 255");
        o.online = static_cast<uint8_t>(n);
        return true;
    }
    if (name == "--label") {
        // size counts bytes, so a multi-byte character counts more than once toward the 40. An
        // empty label is accepted.
        if (value.size() > 40) return fail(error, name, value, "at most 40 characters");
        o.label = std::string(value);
        return true;
    }
    if (name == "--drop") {
        if (!decimal(value, 100.0, o.dropPercent)) return fail(error, name, value, "expected 0 to 100");
        return true;
    }
    if (name == "--stall-after") {
        if (!seconds(value, o.stallAfterMs)) return fail(error, name, value, "expected seconds");
        return true;
    }
    if (name == "--close-after") {
        if (!seconds(value, o.closeAfterMs)) return fail(error, name, value, "expected seconds");
        return true;
    }
    return fail(error, name, value, "unknown option");
}

// Works on a copy, so options and rest change only when every media option has parsed; argv[0] is
// skipped.
bool parseMediaOptions(int argc, const char* const* argv, MediaOptions& options, std::vector<std::string>* rest,
                       std::string* error) {
    MediaOptions parsed = options;
    std::vector<std::string> others;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (!isMediaOption(a)) {
            others.emplace_back(a);
            continue;
        }
        // A media option name as the last argument has no value left to take.
        if (i + 1 >= argc) {
            if (error) *error = std::string(a) + ": missing value";
            return false;
        }
        // ++i consumes the next argument as the value even when it looks like an option, so
        // "--label --fps" sets the label to "--fps".
        if (!applyMediaOption(a, argv[++i], parsed, error)) return false;
    }
    options = parsed;
    if (rest) *rest = std::move(others);
    return true;
}

}  // namespace camsim_media
