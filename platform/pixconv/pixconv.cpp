#include "pixconv.h"

#include "bgr24.h"
#include "slice_pool.h"
#include "yuv_rows.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace pixconv {

namespace {

// Same-size conversions of at least this many pixels are split into bands;
// below, handing bands to workers costs more than it saves. A live picture
// comes every few milliseconds, so the workers have slept since the last one
// and each takes tens of microseconds to wake: up to 720p the decoding
// thread converts alone in the time a split picture takes.
constexpr int64_t kBandedPixels = 1600 * 900;
// Targets of this many pixels or more are scaled with the cheap two-tap
// filter once the whole steps are done.
constexpr int64_t kLargeTarget = 640 * 360;
// libswscale's bands each need a context of their own; our own rows keep
// nothing per band, so they are cut finer and taken in turn by whichever hand
// is free: a worker that wakes late then takes fewer bands instead of
// holding the picture up.
constexpr int kMaxBands = 4;
constexpr int kMaxRowBands = 16;
constexpr int kBandsPerHand = 4;
constexpr int kMinBandRows = 64;

int swsMatrix(Matrix m) {
    switch (m) {
    case Matrix::BT709: return SWS_CS_ITU709;
    case Matrix::FCC: return SWS_CS_FCC;
    case Matrix::SMPTE240M: return SWS_CS_SMPTE240M;
    case Matrix::BT2020: return SWS_CS_BT2020;
    case Matrix::BT601: break;
    }
    return SWS_CS_ITU601;
}

// One libswscale context for one source and destination size, from 4:2:0
// into the 32-bit layout or, for bitmaps, 24-bit, with the colour details it
// was last given.
struct Scaler {
    SwsContext* sws = nullptr;
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0, flags = 0;
    int range = -1, matrix = -1;
    AVPixelFormat format = AV_PIX_FMT_BGRA;  // set before the first prepare

    ~Scaler() { sws_freeContext(sws); }

    bool prepare(int sw, int sh, int dw, int dh, int fl, bool fullRange, Matrix m) {
        if (!sws || sw != srcW || sh != srcH || dw != dstW || dh != dstH || fl != flags) {
            sws_freeContext(sws);
            sws = sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, dw, dh, format, fl, nullptr, nullptr, nullptr);
            srcW = sw, srcH = sh, dstW = dw, dstH = dh, flags = fl;
            range = matrix = -1;
            if (!sws) return false;
        }
        const int mx = swsMatrix(m);
        if (range != (fullRange ? 1 : 0) || matrix != mx) {
            const int* coefficients = sws_getCoefficients(mx);
            sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                     1 << 16, 1 << 16);
            range = fullRange ? 1 : 0;
            matrix = mx;
        }
        return true;
    }

    bool scale(const Picture420& p, uint8_t* dst, int dstStride) {
        const uint8_t* const src[4] = {p.y, p.u, p.v, nullptr};
        const int srcStride[4] = {p.yStride, p.uvStride, p.uvStride, 0};
        return scaleRows(src, srcStride, p.height, dst, dstStride) == dstH;
    }
    // Rows of planes into dst (strides may be negative): the rows written.
    int scaleRows(const uint8_t* const src[4], const int srcStride[4], int rows, uint8_t* dst, int dstStride) {
        uint8_t* const out[4] = {dst, nullptr, nullptr, nullptr};
        const int outStride[4] = {dstStride, 0, 0, 0};
        return sws_scale(sws, src, srcStride, 0, rows, out, outStride);
    }
};

// Memory libswscale's and our block-wise writers may overshoot: planes of a
// picture averaged down, or an image's padded rows.
struct AlignedBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    ~AlignedBuffer() { av_free(data); }
    bool reserve(size_t need) {
        if (size >= need) return true;
        av_free(data);
        data = static_cast<uint8_t*>(av_mallocz(need));
        size = data ? need : 0;
        return data != nullptr;
    }
};

constexpr int alignedStride(int width) { return (width + 64 + 63) / 64 * 64; }

// Box average of k x k samples of one plane, output rows [rowBegin,
// rowEnd) of an out-width plane; every box lies inside the source. Column
// sums of k rows stay below 65,536 for k <= 257.
void reducePlane(const uint8_t* src, int srcStride, int k, uint8_t* dst, int dstStride, int outW, int rowBegin,
                 int rowEnd, std::vector<uint16_t>& acc) {
    const int span = outW * k;
    acc.resize(static_cast<size_t>(span));
    uint16_t* const sums = acc.data();
    const uint32_t area = static_cast<uint32_t>(k * k);
    // sum * scale >> 16 divides by the area with rounding (sum <= 255 k^2).
    const uint32_t scale = (65536u + area / 2) / area;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(srcStride) * r * k;
        for (int x = 0; x < span; ++x) sums[x] = row[x];
        for (int i = 1; i < k; ++i) {
            row += srcStride;
            for (int x = 0; x < span; ++x) sums[x] = static_cast<uint16_t>(sums[x] + row[x]);
        }
        uint8_t* out = dst + static_cast<ptrdiff_t>(dstStride) * r;
        const uint16_t* a = sums;
        for (int x = 0; x < outW; ++x, a += k) {
            uint32_t sum = 0;
            for (int i = 0; i < k; ++i) sum += a[i];
            out[x] = static_cast<uint8_t>(std::min<uint32_t>(255u, (sum * scale + 32768u) >> 16));
        }
    }
}

// The three planes, luma rows [rowBegin, rowEnd) (even bounds) with their
// chroma rows.
void reduceRows(const Picture420& src, int k, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride,
                int width, int rowBegin, int rowEnd, std::vector<uint16_t>& acc) {
    reducePlane(src.y, src.yStride, k, y, yStride, width, rowBegin, rowEnd, acc);
    reducePlane(src.u, src.uvStride, k, u, uvStride, width / 2, rowBegin / 2, rowEnd / 2, acc);
    reducePlane(src.v, src.uvStride, k, v, uvStride, width / 2, rowBegin / 2, rowEnd / 2, acc);
}

// The shared workers that run a converter's bands beside the caller, held
// from the first picture large enough to be split until the converter goes.
struct Hands {
    std::shared_ptr<SlicePool> pool;
    bool alone = false;  // this conversion stays on the caller's thread

    // The threads that work on a picture of this many pixels at once, the
    // caller included.
    int forPicture(int64_t pixels) {
        if (pixels < kBandedPixels || alone) return 1;
        if (!pool) pool = SlicePool::shared();
        return pool->workers() + 1;
    }
    void run(int count, const std::function<void(int)>& band) {
        if (count > 1)
            pool->run(count, band);
        else
            band(0);
    }
};

// How a same-size picture is split: count bands of step rows (even), at most
// most of them.
struct BandPlan {
    int count, step;
};
BandPlan planBands(const Picture420& p, Hands& hands, int most = kMaxBands) {
    const int working = hands.forPicture(static_cast<int64_t>(p.width) * p.height);
    const int count = working <= 1 ? 1 : std::clamp(p.height / kMinBandRows, 1, std::min(most, working * kBandsPerHand));
    return {count, ((p.height + count - 1) / count + 1) & ~1};
}

// Rows [top, top + rows) of p as a picture of their own (top even).
Picture420 bandOf(const Picture420& p, int top, int rows) {
    Picture420 part = p;
    part.height = rows;
    part.y = p.y + static_cast<ptrdiff_t>(p.yStride) * top;
    part.u = p.u + static_cast<ptrdiff_t>(p.uvStride) * (top / 2);
    part.v = p.v + static_cast<ptrdiff_t>(p.uvStride) * (top / 2);
    return part;
}

}  // namespace

void boxReduce(const Picture420& src, int k, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride, int width,
               int height) {
    std::vector<uint16_t> acc;
    reduceRows(src, k, y, yStride, u, v, uvStride, width, 0, height & ~1, acc);
}

struct Rgb32Converter::Impl {
    explicit Impl(Path path)
        : steps(path == Path::Fastest ? detail::widestSteps() : detail::RowSteps::Single) {}

    const detail::RowSteps steps;  // Single: same-size pictures go to libswscale
    std::array<Scaler, kMaxBands> bands;
    Scaler resize;
    AlignedBuffer reduced;
    std::vector<uint16_t> acc;
    Hands hands;

    // Same size. Where the processor has them, our own wide rows, large
    // pictures in bands beside this thread: the rows are bound by
    // arithmetic (a 1080p picture is about a millisecond of it on a modest
    // core), and this thread works through every band the workers do not
    // take, so a busy machine costs the hand-over only.
    bool sameSize(const Picture420& p, uint8_t* dst, int dstStride) {
        if (steps == detail::RowSteps::Single) return sameSizeBanded(p, dst, dstStride);
        const detail::YuvFactors f = detail::factorsFor(sws_getCoefficients(swsMatrix(p.matrix)), p.fullRange);
        const bool stream = detail::worthStreaming(p.width, p.height, dst, dstStride);
        const auto [count, step] = planBands(p, hands, kMaxRowBands);
        auto band = [&](int i) {
            const int top = i * step;
            const int end = std::min(top + step, p.height);
            if (top < end)
                detail::convertRows(p, f, top, end, dst + static_cast<ptrdiff_t>(dstStride) * top, dstStride, steps,
                                    stream);
        };
        hands.run(count, band);
        return true;
    }

    // libswscale in bands of even height: each band is a picture of its own
    // for the converter, so bands share nothing and run on any thread.
    bool sameSizeBanded(const Picture420& p, uint8_t* dst, int dstStride) {
        const auto [count, step] = planBands(p, hands);
        std::array<bool, kMaxBands> ok{};
        std::array<Picture420, kMaxBands> part{};
        for (int i = 0; i < count; ++i) {
            const int top = i * step;
            const int rows = std::min(step, p.height - top);
            if (rows <= 0) {
                part[i].height = 0;
                continue;
            }
            part[i] = bandOf(p, top, rows);
            if (!bands[i].prepare(p.width, rows, p.width, rows, SWS_BILINEAR, p.fullRange, p.matrix)) return false;
        }
        auto band = [&](int i) {
            const int top = i * step;
            ok[i] = part[i].height <= 0 ||
                    bands[i].scale(part[i], dst + static_cast<ptrdiff_t>(dstStride) * top, dstStride);
        };
        hands.run(count, band);
        return std::all_of(ok.begin(), ok.begin() + count, [](bool b) { return b; });
    }

    bool convert(const Picture420& p, uint8_t* dst, int dstStride, int dw, int dh) {
        if (dw == p.width && dh == p.height) return sameSize(p, dst, dstStride);
        // Whole steps down in the planes first, as far as the target allows.
        // Column sums of up to 257 rows fit the reduction's 16-bit sums.
        int k = std::min({p.width / dw, p.height / dh, 257});
        auto reducedW = [&](int step) { return (p.width / step) & ~1; };
        auto reducedH = [&](int step) { return (p.height / step) & ~1; };
        while (k >= 2 && (reducedW(k) < dw || reducedH(k) < dh)) --k;
        Picture420 src = p;
        if (k >= 2) {
            const int w = reducedW(k), h = reducedH(k);
            const int yStride = alignedStride(w), uvStride = alignedStride(w / 2);
            const size_t ySize = static_cast<size_t>(yStride) * (h + 1);
            const size_t uvSize = static_cast<size_t>(uvStride) * (h / 2 + 1);
            if (!reduced.reserve(ySize + 2 * uvSize)) return false;
            uint8_t* y = reduced.data;
            uint8_t* u = y + ySize;
            uint8_t* v = u + uvSize;
            // On this thread: one read of the picture costs less than handing
            // bands to workers that a busy machine may not run at once.
            reduceRows(p, k, y, yStride, u, v, uvStride, w, 0, h, acc);
            src.y = y, src.u = u, src.v = v;
            src.yStride = yStride, src.uvStride = uvStride;
            src.width = w, src.height = h;
            if (w == dw && h == dh) return sameSize(src, dst, dstStride);
        }
        // What is left is less than a factor of two (or an enlargement):
        // bilinear, the cheap two-tap form for large targets.
        const int flags = static_cast<int64_t>(dw) * dh >= kLargeTarget ? SWS_FAST_BILINEAR : SWS_BILINEAR;
        if (!resize.prepare(src.width, src.height, dw, dh, flags, src.fullRange, src.matrix)) return false;
        return resize.scale(src, dst, dstStride);
    }
};

Rgb32Converter::Rgb32Converter(Path path) : d_(std::make_unique<Impl>(path)) {}
Rgb32Converter::~Rgb32Converter() = default;

bool Rgb32Converter::convert(const Picture420& src, uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                             Helpers helpers) {
    if (!src.y || !src.u || !src.v || !dst || src.width <= 0 || src.height <= 0 || dstWidth <= 0 || dstHeight <= 0 ||
        src.yStride < src.width || src.uvStride < (src.width + 1) / 2)
        return false;
    if (static_cast<int64_t>(dstWidth) * 4 + kRowSlack > dstStride) return false;
    d_->hands.alone = helpers == Helpers::None;
    return d_->convert(src, dst, dstStride, dstWidth, dstHeight);
}

// Where the processor has AVX2, our own rows repeat the arithmetic of
// libswscale's x86 conversion, which it takes for every even height: they
// are checked against it once for each colour matrix and range, so that a
// libswscale that computes otherwise keeps its own pixels.
//
// libswscale's direct converter writes whole blocks of pixels: it stores up
// to a block past the end of a row, and leaves the last pixels of a row that
// is not a whole number of blocks unwritten when the row distance gives it no
// room. So rows are written straight into the bitmap only where nothing
// else can be hit: in memory order (the source read bottom row first), each
// overshoot lands in the band's next row, which is written afterwards; the
// band's last two rows in memory, whose overshoot would reach the next band
// or leave the bitmap, go through the band's scratch rows. Other widths and
// odd heights go through the scratch image whole.
struct Bgr24Converter::Impl {
    std::array<Scaler, kMaxBands> bands;
    std::array<AlignedBuffer, kMaxBands> scratch;
    Hands hands;
    const detail::RowSteps steps;  // Single: libswscale only
    // The colour details last checked, and whether our rows gave
    // libswscale's bytes for them.
    int checkedMatrix = -1, checkedRange = -1;
    bool rowsExact = false;

    explicit Impl(Path path)
        : steps(path == Path::Fastest ? detail::widestSteps() : detail::RowSteps::Single) {
        for (Scaler& s : bands) s.format = AV_PIX_FMT_BGR24;
    }

    // Whether our rows give libswscale's bytes for p's colours: a small
    // picture with every luma value and chroma from end to end (the
    // saturating corners included), both ways.
    bool rowsGiveSwscalesBytes(const Picture420& p, int flags) {
        const int matrix = static_cast<int>(p.matrix), range = p.fullRange ? 1 : 0;
        if (matrix == checkedMatrix && range == checkedRange) return rowsExact;
        checkedMatrix = matrix, checkedRange = range;
        rowsExact = false;
        constexpr int kW = 128, kH = 4;
        std::array<uint8_t, kW * kH> y{};
        std::array<uint8_t, kW / 2 * kH / 2> u{}, v{};
        for (int x = 0; x < kW; ++x) {
            y[x] = static_cast<uint8_t>(2 * x), y[kW + x] = static_cast<uint8_t>(2 * x + 1);
            y[2 * kW + x] = static_cast<uint8_t>(255 - 2 * x), y[3 * kW + x] = static_cast<uint8_t>(254 - 2 * x);
        }
        for (int x = 0; x < kW / 2; ++x) {
            u[x] = static_cast<uint8_t>(4 * x), v[x] = static_cast<uint8_t>(255 - 4 * x);
            u[kW / 2 + x] = static_cast<uint8_t>(4 * x + 2), v[kW / 2 + x] = static_cast<uint8_t>(4 * x + 1);
        }
        Picture420 probe = p;
        probe.y = y.data(), probe.u = u.data(), probe.v = v.data();
        probe.yStride = kW, probe.uvStride = kW / 2;
        probe.width = kW, probe.height = kH;
        std::array<uint8_t, kW * kH * 3> theirs{}, ours{};
        Scaler scaler;
        scaler.format = AV_PIX_FMT_BGR24;
        AlignedBuffer rows;
        if (!scaler.prepare(kW, kH, kW, kH, flags, p.fullRange, p.matrix) ||
            !convertBand(probe, scaler, rows, theirs.data()))
            return false;
        const detail::SwsFactors f = detail::swsFactorsFor(sws_getCoefficients(swsMatrix(p.matrix)), p.fullRange);
        detail::bitmapRows(probe, f, 0, kH, ours.data() + kW * 3 * (kH - 1), -kW * 3, steps);
        rowsExact = ours == theirs;
        return rowsExact;
    }

    // One band, a picture of its own, into out: its rows bottom first.
    static bool convertBand(const Picture420& p, Scaler& scaler, AlignedBuffer& rows, uint8_t* out) {
        const size_t row = static_cast<size_t>(p.width) * 3;
        const int h = p.height;
        if (p.width % 16 == 0 && h % 2 == 0 && h >= 4) {
            const int stride = static_cast<int>(row) + 64 * 3;
            if (!rows.reserve(static_cast<size_t>(stride) * 3)) return false;
            const int chromaRows = h / 2;
            const uint8_t* const bottomUp[4] = {p.y + static_cast<ptrdiff_t>(p.yStride) * (h - 1),
                                                p.u + static_cast<ptrdiff_t>(p.uvStride) * (chromaRows - 1),
                                                p.v + static_cast<ptrdiff_t>(p.uvStride) * (chromaRows - 1), nullptr};
            const int srcStride[4] = {-p.yStride, -p.uvStride, -p.uvStride, 0};
            if (scaler.scaleRows(bottomUp, srcStride, h - 2, out, static_cast<int>(row)) != h - 2) return false;
            const uint8_t* const top[4] = {p.y + p.yStride, p.u, p.v, nullptr};
            if (scaler.scaleRows(top, srcStride, 2, rows.data, stride) != 2) return false;
            std::memcpy(out + row * (h - 2), rows.data, row);
            std::memcpy(out + row * (h - 1), rows.data + stride, row);
            return true;
        }
        const int stride = (((p.width + 15) / 16 * 16 + 16) * 3 + 63) / 64 * 64;
        if (!rows.reserve(static_cast<size_t>(stride) * (h + 1))) return false;
        const uint8_t* const src[4] = {p.y, p.u, p.v, nullptr};
        const int srcStride[4] = {p.yStride, p.uvStride, p.uvStride, 0};
        if (scaler.scaleRows(src, srcStride, h, rows.data, stride) != h) return false;
        for (int r = 0; r < h; ++r)
            std::memcpy(out + row * (h - 1 - r), rows.data + static_cast<size_t>(stride) * r, row);
        return true;
    }

    bool convert(const Picture420& p, uint8_t* rgb, int flags) {
        // Odd heights leave libswscale's direct converter, whose rows are
        // independent: those pictures stay whole, in libswscale.
        const size_t row = static_cast<size_t>(p.width) * 3;
        if (p.height % 2 == 0 && steps != detail::RowSteps::Single && rowsGiveSwscalesBytes(p, flags)) {
            const BandPlan plan = planBands(p, hands, kMaxRowBands);
            const detail::SwsFactors f =
                detail::swsFactorsFor(sws_getCoefficients(swsMatrix(p.matrix)), p.fullRange);
            const bool stream = detail::worthStreamingBitmap(p.width, p.height, rgb);
            auto band = [&](int i) {
                const int top = i * plan.step;
                const int end = std::min(top + plan.step, p.height);
                if (top < end)
                    detail::bitmapRows(p, f, top, end, rgb + row * static_cast<size_t>(p.height - 1 - top),
                                       -static_cast<ptrdiff_t>(row), steps, stream);
            };
            hands.run(plan.count, band);
            return true;
        }
        const BandPlan plan = p.height % 2 == 0 ? planBands(p, hands) : BandPlan{1, p.height};
        std::array<Picture420, kMaxBands> part{};
        std::array<bool, kMaxBands> ok{};
        for (int i = 0; i < plan.count; ++i) {
            const int top = i * plan.step;
            const int rows = std::min(plan.step, p.height - top);
            if (rows <= 0) continue;
            part[i] = bandOf(p, top, rows);
            if (!bands[i].prepare(p.width, rows, p.width, rows, flags, p.fullRange, p.matrix)) return false;
        }
        auto band = [&](int i) {
            const int top = i * plan.step;
            // Bottom row first: the band's bottom row lands where the rows
            // below it end.
            ok[i] = part[i].height <= 0 ||
                    convertBand(part[i], bands[i], scratch[i],
                                rgb + row * static_cast<size_t>(p.height - top - part[i].height));
        };
        hands.run(plan.count, band);
        return std::all_of(ok.begin(), ok.begin() + plan.count, [](bool b) { return b; });
    }
};

Bgr24Converter::Bgr24Converter(Path path) : d_(std::make_unique<Impl>(path)) {}
Bgr24Converter::~Bgr24Converter() = default;

bool Bgr24Converter::convert(const Picture420& src, uint8_t* rgb, int swsFlags) {
    if (!src.y || !src.u || !src.v || !rgb || src.width <= 0 || src.height <= 0 || src.yStride < src.width ||
        src.uvStride < (src.width + 1) / 2)
        return false;
    return d_->convert(src, rgb, swsFlags);
}

}  // namespace pixconv
