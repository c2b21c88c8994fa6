/*
 * Builds short synthetic compressed video streams with libavcodec, decodes them back and measures
 * them for tests. drawTestPicture paints a repeatable YUV picture for each frame index.
 * encodeTestStream feeds those pictures through an encoder, collecting packets through
 * drainEncoder into a Stream that keeps its options and any error text. decodeReference decodes a
 * Stream's packets with the matching decoder into tightly packed Picture planes, and toRgb24 turns
 * a Picture into packed 8-bit RGB. applyDamage corrupts packets in place in repeatable ways,
 * splitNalUnits cuts an access unit at its start codes, and psnr scores two byte buffers.
 */
#include "test_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace testmedia {
namespace {

// Each deleter hands the library the address of its own copy of the pointer, as the free functions
// take a pointer to a pointer.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Gives for example "open encoder: " followed by the library's text for the error code.
std::string errorText(const char* what, int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Moves every packet the encoder has ready into the stream.
int drainEncoder(AVCodecContext* ctx, AVPacket* pkt, Stream& out) {
    for (;;) {
        int r = avcodec_receive_packet(ctx, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        Packet p;
        p.data.assign(pkt->data, pkt->data + pkt->size);
        p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        out.packets.push_back(std::move(p));
        av_packet_unref(pkt);
    }
}

// Accepts only planar 8-bit YUV at 4:2:0, 4:2:2 or 4:4:4, including the full-range J variants, and
// returns false for any other format. `sx` and `sy` are shifts for horizontal and vertical chroma
// subsampling.
bool pictureFromFrame(const AVFrame* f, Picture& p) {
    int sx = 0, sy = 0;
    switch (f->format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: sx = sy = 1; break;
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P: sx = 1; break;
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: break;
    default: return false;
    }
    p.width = f->width;
    p.height = f->height;
    // The shift rounds up: with sx 1, a width of 7 gives 4 chroma columns.
    p.chromaWidth = AV_CEIL_RSHIFT(f->width, sx);
    p.chromaHeight = AV_CEIL_RSHIFT(f->height, sy);
    p.fullRange = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                  f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    // Only frames tagged BT.709 get that matrix, and every other tag or none falls back to BT.601.
    p.matrix = f->colorspace == AVCOL_SPC_BT709 ? Matrix::BT709 : Matrix::BT601;
    // Copies `w` bytes from each row, dropping the decoder's line padding, so the planes are
    // tightly packed.
    auto copyPlane = [&](std::vector<uint8_t>& dst, int plane, int w, int h) {
        dst.resize(static_cast<size_t>(w) * h);
        for (int row = 0; row < h; ++row)
            std::copy_n(f->data[plane] + static_cast<ptrdiff_t>(row) * f->linesize[plane], w,
                        dst.data() + static_cast<size_t>(row) * w);
    };
    copyPlane(p.y, 0, p.width, p.height);
    copyPlane(p.u, 1, p.chromaWidth, p.chromaHeight);
    copyPlane(p.v, 2, p.chromaWidth, p.chromaHeight);
    return true;
}

}  // namespace

// Expects a luma buffer of width*height and chroma buffers of ((width+1)/2)*((height+1)/2), sized
// for 4:2:0.
void drawTestPicture(int n, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v) {
    // Luma carries the sharp detail (a moving bright box, fine texture);
    // chroma stays smooth so that converters that place chroma samples
    // slightly differently still agree closely.
    const int boxW = std::max(8, width / 6), boxH = std::max(8, height / 6);
    // The box moves 8 px right and 4 px down per frame and wraps. With width 64, boxW is max(8,
    // 10) = 10, and frame 7 gives boxX = 56 % 54 = 2.
    const int boxX = (n * 8) % std::max(1, width - boxW);
    const int boxY = (n * 4) % std::max(1, height - boxH);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // A horizontal and vertical ramp. Below half height, 4x4 cells alternate +12, and the
            // pattern shifts by one cell each frame through `n`.
            int val = 32 + (c * 120) / width + (r * 60) / height;
            if (c >= boxX && c < boxX + boxW && r >= boxY && r < boxY + boxH) val = 220;
            else if (r > height / 2 && ((c / 4 + r / 4 + n) & 1)) val += 12;
            y[static_cast<size_t>(r) * width + c] = clampByte(val);
        }
    }
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    // A soft round blob swings sideways with the frame index and pushes U up and V down near its
    // centre.
    const double blobX = cw * (0.3 + 0.2 * std::sin(n * 0.3)), blobY = ch * 0.5;
    const double radius = std::max(4.0, cw / 5.0);
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            double d2 = ((c - blobX) * (c - blobX) + (r - blobY) * (r - blobY)) / (radius * radius);
            double blob = std::exp(-d2);
            u[static_cast<size_t>(r) * cw + c] = clampByte(static_cast<int>(90 + (c * 60) / cw + 50 * blob));
            v[static_cast<size_t>(r) * cw + c] = clampByte(static_cast<int>(160 - (r * 60) / ch - 40 * blob));
        }
    }
}

// On failure, the returned Stream carries error text along with any packets already collected.
Stream encodeTestStream(const StreamOptions& o) {
    Stream out;
    out.options = o;
    const char* name = o.codec == Codec::H264 ? "libx264" : o.codec == Codec::MPEG4 ? "mpeg4" : "mjpeg";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        out.error = std::string("no encoder ") + name;
        return out;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = o.width;
    ctx->height = o.height;
    // 25 frames per second, with each frame's pts equal to its index.
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->gop_size = o.gop;
    ctx->max_b_frames = o.bFrames ? 2 : 0;
    ctx->pix_fmt = o.chroma422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    ctx->color_range = o.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    switch (o.codec) {
    case Codec::H264:
        ctx->colorspace = o.matrix == Matrix::BT709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        ctx->thread_count = 2;
        ctx->slices = o.slices;
        av_opt_set(ctx->priv_data, "preset", o.bFrames ? "veryfast" : "ultrafast", 0);
        if (!o.bFrames) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "crf", "20", 0);
        av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:log=-1", 0);
        break;
    case Codec::MPEG4:
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // MPEG-4 and MJPEG use a fixed quantiser: QSCALE with global_quality set to `o.quality` in
        // lambda units.
        ctx->global_quality = FF_QP2LAMBDA * o.quality;
        break;
    case Codec::MJPEG:
        // MJPEG overrides the pixel format, range and B-frames set above.
        ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
        ctx->color_range = AVCOL_RANGE_JPEG;
        ctx->max_b_frames = 0;
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * o.quality;
        break;
    }
    if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) {
        out.error = errorText("open encoder", r);
        return out;
    }
    FramePtr frame(av_frame_alloc());
    frame->format = ctx->pix_fmt;
    frame->width = o.width;
    frame->height = o.height;
    if (int r = av_frame_get_buffer(frame.get(), 0); r < 0) {
        out.error = errorText("frame buffer", r);
        return out;
    }
    PacketPtr pkt(av_packet_alloc());
    const int cw = (o.width + 1) / 2, ch = (o.height + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(o.width) * o.height), u(static_cast<size_t>(cw) * ch),
        v(u.size());
    for (int n = 0; n < o.frames; ++n) {
        drawTestPicture(n, o.width, o.height, y.data(), u.data(), v.data());
        // The encoder may still hold a reference to the frame's buffers, so they are made writable
        // before being overwritten.
        if (int r = av_frame_make_writable(frame.get()); r < 0) {
            out.error = errorText("frame writable", r);
            return out;
        }
        for (int r = 0; r < o.height; ++r)
            std::copy_n(y.data() + static_cast<size_t>(r) * o.width, o.width, frame->data[0] + r * frame->linesize[0]);
        const int chromaRows = o.chroma422 ? o.height : ch;
        for (int r = 0; r < chromaRows; ++r) {
            // A 4:2:2 chroma plane has full height, so each half-height source row fills two rows.
            // Height 6 gives source rows 0, 0, 1, 1, 2, 2.
            const int src = o.chroma422 ? r / 2 : r;
            std::copy_n(u.data() + static_cast<size_t>(src) * cw, cw, frame->data[1] + r * frame->linesize[1]);
            std::copy_n(v.data() + static_cast<size_t>(src) * cw, cw, frame->data[2] + r * frame->linesize[2]);
        }
        frame->pts = n;
        // Forces a keyframe at frames 0, gop, 2*gop, and so on, and leaves the choice to the
        // encoder elsewhere.
        frame->pict_type = n % o.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (int r = avcodec_send_frame(ctx.get(), frame.get()); r < 0) {
            out.error = errorText("encode", r);
            return out;
        }
        if (int r = drainEncoder(ctx.get(), pkt.get(), out); r < 0) {
            out.error = errorText("encode", r);
            return out;
        }
    }
    // A null frame switches the encoder to draining, and the final drain collects the packets it
    // held back, such as those delayed by B-frames.
    avcodec_send_frame(ctx.get(), nullptr);
    if (int r = drainEncoder(ctx.get(), pkt.get(), out); r < 0) out.error = errorText("flush encoder", r);
    return out;
}

std::vector<std::vector<uint8_t>> splitNalUnits(const std::vector<uint8_t>& au) {
    std::vector<size_t> starts;
    // A start code is 00 00 01. A zero just before it joins the unit, so four-byte codes stay
    // whole, and skipping past the code keeps its bytes from matching again.
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each unit runs to the next start or to the end. Bytes before the first start code are
        // dropped, and input with no start code gives no units.
        size_t end = k + 1 < starts.size() ? starts[k + 1] : au.size();
        units.emplace_back(au.begin() + static_cast<ptrdiff_t>(starts[k]), au.begin() + static_cast<ptrdiff_t>(end));
    }
    return units;
}

std::vector<Picture> decodeReference(const Stream& stream, std::string* error) {
    std::vector<Picture> pictures;
    // Stores the error text only when `error` is given, and returns the pictures decoded so far.
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return pictures;
    };
    const AVCodecID id = stream.options.codec == Codec::H264    ? AV_CODEC_ID_H264
                         : stream.options.codec == Codec::MPEG4 ? AV_CODEC_ID_MPEG4
                                                                : AV_CODEC_ID_MJPEG;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return fail("no decoder");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    // One thread keeps decoding deterministic.
    ctx->thread_count = 1;
    if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) return fail(errorText("open decoder", r));
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    auto receiveAll = [&]() -> bool {
        for (;;) {
            int r = avcodec_receive_frame(ctx.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            Picture p;
            if (!pictureFromFrame(frame.get(), p)) return false;
            pictures.push_back(std::move(p));
            av_frame_unref(frame.get());
        }
    };
    for (const Packet& packet : stream.packets) {
        // The packet borrows the stream's bytes without copying. The const_cast is needed because
        // AVPacket::data is not const.
        pkt->data = const_cast<uint8_t*>(packet.data.data());
        pkt->size = static_cast<int>(packet.data.size());
        if (int r = avcodec_send_packet(ctx.get(), pkt.get()); r < 0) return fail(errorText("decode", r));
        // receiveAll fails on a decoder error or on a frame in an unsupported pixel format.
        if (!receiveAll()) return fail("receive");
    }
    avcodec_send_packet(ctx.get(), nullptr);
    if (!receiveAll()) return fail("receive");
    return pictures;
}

std::vector<uint8_t> toRgb24(const Picture& p, bool bottomUp) {
    std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * p.height * 3);
    const double kr = p.matrix == Matrix::BT709 ? 0.2126 : 0.299;
    const double kb = p.matrix == Matrix::BT709 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    // The subsampling is inferred from the plane sizes, and chroma indices are clamped to the last
    // sample.
    const int sx = p.chromaWidth < p.width ? 1 : 0, sy = p.chromaHeight < p.height ? 1 : 0;
    for (int r = 0; r < p.height; ++r) {
        uint8_t* out = rgb.data() + static_cast<size_t>(bottomUp ? p.height - 1 - r : r) * p.width * 3;
        for (int c = 0; c < p.width; ++c) {
            const size_t ci = static_cast<size_t>(std::min(r >> sy, p.chromaHeight - 1)) * p.chromaWidth +
                              std::min(c >> sx, p.chromaWidth - 1);
            const double yy = p.y[static_cast<size_t>(r) * p.width + c];
            double yn, cb, cr;
            // Full range maps Y and chroma over 255 steps. Limited range maps Y from 16 over 219
            // steps and chroma over 224 steps. For example, limited Y 235 with U = V = 128 gives
            // yn 1 and zero chroma, so R = B = 1 and G = (1 - kr - kb) / kg = 1, which is white.
            if (p.fullRange) {
                yn = yy / 255.0;
                cb = (p.u[ci] - 128.0) / 255.0;
                cr = (p.v[ci] - 128.0) / 255.0;
            } else {
                yn = (yy - 16.0) / 219.0;
                cb = (p.u[ci] - 128.0) / 224.0;
                cr = (p.v[ci] - 128.0) / 224.0;
            }
            const double R = yn + 2.0 * (1.0 - kr) * cr;
            const double B = yn + 2.0 * (1.0 - kb) * cb;
            const double G = (yn - kr * R - kb * B) / kg;
            auto byte = [](double x) { return clampByte(static_cast<int>(std::lround(x * 255.0))); };
            // Bottom-up output also swaps the byte order to B, G, R.
            if (bottomUp) {
                out[c * 3] = byte(B), out[c * 3 + 1] = byte(G), out[c * 3 + 2] = byte(R);
            } else {
                out[c * 3] = byte(R), out[c * 3 + 1] = byte(G), out[c * 3 + 2] = byte(B);
            }
        }
    }
    return rgb;
}

const char* damageName(Damage damage) {
    switch (damage) {
    case Damage::TruncatedFrame: return "TruncatedFrame";
    case Damage::FlippedBytes: return "FlippedBytes";
    case Damage::Garbage: return "Garbage";
    case Damage::OneByte: return "OneByte";
    case Damage::StartInsideGroup: return "StartInsideGroup";
    case Damage::DamagedKeyFrame: return "DamagedKeyFrame";
    }
    // Reached only for a value outside the listed damages.
    return "Unknown";
}

void applyDamage(std::vector<Packet>& packets, size_t frame, Damage damage) {
    // A frame index past the end leaves the packets unchanged.
    if (frame >= packets.size()) return;
    std::vector<uint8_t>& data = packets[frame].data;
    // The seed depends only on the frame and the damage, so the same call corrupts the same bytes
    // each time.
    std::mt19937 rng(static_cast<unsigned>(frame) * 31 + static_cast<unsigned>(damage));
    switch (damage) {
    case Damage::TruncatedFrame: data.resize(data.size() / 2); break;
    case Damage::FlippedBytes:
        // From byte 8, every fifth byte is XORed with an odd value, so each byte touched changes.
        for (size_t k = 8; k < data.size(); k += 5) data[k] ^= static_cast<uint8_t>(rng() | 1);
        break;
    case Damage::Garbage:
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        break;
    // Keeps only the first byte, or adds a zero byte to an empty packet.
    case Damage::OneByte: data.resize(1); break;
    case Damage::StartInsideGroup:
        // Every packet up to and including `frame` becomes a single zero byte.
        for (size_t k = 0; k <= frame; ++k) packets[k].data.assign(1, 0);
        break;
    case Damage::DamagedKeyFrame:
        data.resize(data.size() / 2);
        // Halves this packet and also flips bytes in the next one, which does nothing when this is
        // the last packet.
        applyDamage(packets, frame + 1, Damage::FlippedBytes);
        break;
    }
}

double psnr(const uint8_t* a, const uint8_t* b, size_t size) {
    // Empty input scores 0.
    if (size == 0) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < size; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Identical buffers score 200 instead of infinity.
    if (sum == 0.0) return 200.0;
    // Four bytes each off by 1 give a sum of 4 and 10*log10(65025*4/4), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(size) / sum);
}

}  // namespace testmedia
