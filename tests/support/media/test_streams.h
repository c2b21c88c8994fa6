// Real encoded video for tests and benchmarks: a moving test picture encoded
// with FFmpeg's own encoders (libx264, mpeg4, mjpeg) into packets as a camera
// would send them (one access unit per packet, parameter sets in-band before
// every key frame), and a plain libavcodec decode of the same packets to
// compare against. Also an independent YUV -> RGB conversion with the BT.601
// and BT.709 matrices in limited and full range, for checking converters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testmedia {

enum class Codec { H264, MPEG4, MJPEG };

enum class Matrix { BT601, BT709 };

struct StreamOptions {
    Codec codec = Codec::H264;
    int width = 320;
    int height = 240;
    int frames = 10;
    int gop = 10;             // a key frame every gop frames
    bool bFrames = false;     // two B-frames between references (H.264, MPEG-4)
    bool fullRange = false;   // signalled full range (H.264; MJPEG is always full)
    Matrix matrix = Matrix::BT601;  // signalled matrix (H.264)
    int slices = 1;           // slices per picture (H.264)
    bool chroma422 = false;   // 4:2:2 sampling (H.264 High 4:2:2)
    int quality = 4;          // MPEG-4 / MJPEG quantiser; H.264 uses a fixed CRF
};

inline StreamOptions streamOptions(Codec codec, int width, int height, int frames, int gop = 10) {
    StreamOptions o;
    o.codec = codec;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.gop = gop;
    return o;
}

struct Packet {
    std::vector<uint8_t> data;
    bool key = false;
};

struct Stream {
    StreamOptions options;
    std::vector<Packet> packets;  // decode order
    std::string error;            // empty when encoding worked
    bool ok() const { return error.empty(); }
};

// A decoded picture as plain planes (no padding: strides are the widths).
struct Picture {
    int width = 0;
    int height = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;
    bool fullRange = false;
    Matrix matrix = Matrix::BT601;
    std::vector<uint8_t> y, u, v;
};

// Fills 8-bit 4:2:0 planes (strides = widths) with frame number n of the
// moving test picture: gradients, a moving coloured box and fine texture.
void drawTestPicture(int n, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v);

// Encodes options.frames frames of the test picture.
Stream encodeTestStream(const StreamOptions& options);

// Splits an H.264 access unit (Annex B) into its NAL units, start codes kept.
std::vector<std::vector<uint8_t>> splitNalUnits(const std::vector<uint8_t>& accessUnit);

// Decodes the packets with plain libavcodec (decoder defaults, single thread,
// drained at the end): every picture in display order. 10-bit or other
// formats are returned as decoded only when 8 bits per sample.
std::vector<Picture> decodeReference(const Stream& stream, std::string* error = nullptr);

// Independent reference conversion: packed 24-bit pixels, in blue, green, red
// order, rows bottom first when bottomUp (a device-independent bitmap), else
// red, green, blue top-down. Chroma is taken from the co-sited sample.
std::vector<uint8_t> toRgb24(const Picture& picture, bool bottomUp);

// Damage a receiver must survive, applied to packets[frame] (and, for
// DamagedKeyFrame, the frame after it). Decoding is expected to be right
// again from the first key frame after the damaged frames.
enum class Damage {
    TruncatedFrame,    // the frame cut to half its size
    FlippedBytes,      // every fifth byte after the first 8 changed
    Garbage,           // the whole frame replaced by random bytes
    OneByte,           // the frame cut to one byte
    StartInsideGroup,  // frames 0 to frame lost (one zero byte each)
    DamagedKeyFrame    // the frame cut to half, the next one with flipped bytes
};
const char* damageName(Damage damage);
void applyDamage(std::vector<Packet>& packets, size_t frame, Damage damage);

// Peak signal-to-noise ratio in dB of two equal-size byte images (a very
// large value when they are equal; 0 when the sizes differ).
double psnr(const uint8_t* a, const uint8_t* b, size_t size);
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() ? psnr(a.data(), b.data(), a.size()) : 0.0;
}

}  // namespace testmedia
