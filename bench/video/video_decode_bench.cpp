// Decoding plus conversion through our interfaces beside plain libavcodec
// decoding of the same packets with the same threading (decoders opened once,
// outside the timed loops; ratio per repetition), and the conversions alone
// over 16 different decoded pictures in turn, so that each one starts
// cache-cold as a live picture does. Prints each ratio's median and range,
// and, per picture, the raw decode and the time ours spent inside its decode
// calls and inside its conversion calls. Beside Pivrel's 1080p screen image it
// prints that image's memory floor: what any conversion of it must move.
#include "../common/bench_support.h"
#include "halbrisk/video_decoder.h"
#include "pivrel.h"
#include "slice_pool.h"
#include "test_streams.h"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

using benchsupport::PairedPasses;
using benchsupport::RawDecoder;
using testmedia::Codec;

namespace {

struct Size {
    const char* name;
    int width, height;
};
const Size kSizes[] = {{"640x480", 640, 480}, {"720p", 1280, 720}, {"1080p", 1920, 1080}};
constexpr int kFrames = 25;  // one group of pictures, key frame first
constexpr int kPictures = 16;

const testmedia::Stream& StreamFor(Codec codec, const Size& size) {
    static std::map<std::string, testmedia::Stream> cache;
    const std::string key = std::to_string(static_cast<int>(codec)) + size.name;
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, testmedia::encodeTestStream(
                                    testmedia::streamOptions(codec, size.width, size.height, kFrames, kFrames)))
                 .first;
    return it->second;
}

// One untimed pass of each before the paired ones: what a fresh decoder and
// converter set up once (buffer pools, scaler tables, worker threads,
// first-touched pages) is the first picture's cost, not every picture's.
template <class Ours, class Reference>
void WarmUp(Ours& ours, Reference& reference) {
    ours();
    reference();
}

// Wall time of ours inside the decode calls and inside the conversion calls,
// per picture of the timed passes: where the cost over raw decoding lands.
struct SplitTime {
    double decode = 0, convert = 0;
    template <class F>
    auto inDecode(F&& f) { return timed(decode, f); }
    template <class F>
    auto inConvert(F&& f) { return timed(convert, f); }
    // After the warm-up: only the timed passes count.
    void reset() { decode = convert = 0; }
    void report(benchmark::State& state, int frames) const {
        const double n = static_cast<double>(state.iterations()) * frames;
        if (n <= 0) return;
        state.counters["decode_ms"] = decode / n * 1e3;
        state.counters["convert_ms"] = convert / n * 1e3;
    }

private:
    template <class F>
    static auto timed(double& into, F& f) {
        const auto t0 = benchsupport::Clock::now();
        auto result = f();
        into += std::chrono::duration<double>(benchsupport::Clock::now() - t0).count();
        return result;
    }
};

size_t Rgb32Stride(int width) { return (static_cast<size_t>(width) * 4 + PIVREL_RGB32_ROW_SLACK + 63) / 64 * 64; }

// Output memory as the live view allocates its images: 64-byte aligned, rows
// a multiple of 64 bytes apart, so that the conversions take the path they
// take there.
class OutputImage {
public:
    explicit OutputImage(size_t size) : bits_(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64))) {}
    ~OutputImage() { std::free(bits_); }
    OutputImage(const OutputImage&) = delete;
    OutputImage& operator=(const OutputImage&) = delete;
    OutputImage(OutputImage&& other) noexcept : bits_(std::exchange(other.bits_, nullptr)) {}
    uint8_t* data() const { return bits_; }
    explicit operator bool() const { return bits_ != nullptr; }

private:
    uint8_t* bits_;
};

// A row's bytes read, and a row of 32-bit pixels written around the cache,
// with loads and stores as wide as the conversion's where the processor has
// AVX-512 (16 bytes wide elsewhere).
#if defined(__x86_64__)
struct WideTraffic {
    __attribute__((target("avx512f"))) static uint64_t read(const uint8_t* row, uint32_t bytes) {
        __m512i sum = _mm512_setzero_si512();
        uint32_t x = 0;
        for (; x + 64 <= bytes; x += 64) sum = _mm512_xor_si512(sum, _mm512_loadu_si512(row + x));
        alignas(64) uint64_t lanes[8];
        _mm512_store_si512(lanes, sum);
        uint64_t rest = 0;
        for (const uint64_t lane : lanes) rest ^= lane;
        for (; x < bytes; ++x) rest += row[x];
        return rest;
    }
    // row is 64-byte aligned.
    __attribute__((target("avx512f"))) static void write(uint8_t* row, uint32_t pixels) {
        const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
        uint32_t x = 0;
        for (; x + 16 <= pixels; x += 16) _mm512_stream_si512(reinterpret_cast<__m512i*>(row + 4 * x), opaque);
        std::memset(row + 4 * x, 0xFF, size_t{pixels - x} * 4);
    }
};
struct NarrowTraffic {
    static uint64_t read(const uint8_t* row, uint32_t bytes) {
        __m128i sum = _mm_setzero_si128();
        uint32_t x = 0;
        for (; x + 16 <= bytes; x += 16)
            sum = _mm_xor_si128(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
        uint64_t rest = static_cast<uint64_t>(_mm_cvtsi128_si64(sum));
        for (; x < bytes; ++x) rest += row[x];
        return rest;
    }
    static void write(uint8_t* row, uint32_t pixels) {
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        uint32_t x = 0;
        for (; x + 4 <= pixels; x += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(row + 4 * x), opaque);
        std::memset(row + 4 * x, 0xFF, size_t{pixels - x} * 4);
    }
};
#else
struct NarrowTraffic {
    static uint64_t read(const uint8_t* row, uint32_t bytes) {
        uint64_t sum = 0;
        for (uint32_t x = 0; x < bytes; ++x) sum += row[x];
        return sum;
    }
    static void write(uint8_t* row, uint32_t pixels) { std::memset(row, 0xFF, size_t{pixels} * 4); }
};
#endif

// Rows [top, end) of a picture's planes read, and the same rows of a 32-bit
// image written: the traffic of converting them, without the arithmetic.
template <class Traffic>
void MoveRows(const OUT_FRAME& f, int top, int end, uint8_t* image, size_t stride) {
    uint64_t sum = 0;
    for (int r = top; r < end; ++r) {
        sum += Traffic::read(f.pY + static_cast<size_t>(r) * f.uYStride, f.uWidth);
        if (r % 2 == 0) {
            sum += Traffic::read(f.pU + static_cast<size_t>(r / 2) * f.uUVStride, f.uWidth / 2);
            sum += Traffic::read(f.pV + static_cast<size_t>(r / 2) * f.uUVStride, f.uWidth / 2);
        }
        Traffic::write(image + static_cast<size_t>(r) * stride, f.uWidth);
    }
#if defined(__x86_64__)
    _mm_sfence();
#endif
    benchmark::DoNotOptimize(sum);
}

void MoveRows(const OUT_FRAME& f, int top, int end, uint8_t* image, size_t stride) {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx512f");
    if (wide) return MoveRows<WideTraffic>(f, top, end, image, stride);
#endif
    MoveRows<NarrowTraffic>(f, top, end, image, stride);
}

// The screen image's memory traffic alone, in bands on the pool the
// conversions share, cut as the conversion cuts a 1080p picture.
void ScreenTraffic(pixconv::SlicePool& pool, const OUT_FRAME& f, uint8_t* image) {
    const int height = static_cast<int>(f.uHeight);
    const size_t stride = Rgb32Stride(static_cast<int>(f.uWidth));
    const int bands = std::clamp(height / 64, 1, 16);
    const int step = ((height + bands - 1) / bands + 1) & ~1;
    pool.run(bands, [&](int i) {
        MoveRows(f, std::min(i * step, height), std::min((i + 1) * step, height), image, stride);
    });
}

// What follows each of Pivrel's decodes: the bitmap conversion (its exported
// contract), the 32-bit screen conversion at the picture's size (the live
// path at full size), or only that conversion's memory traffic: the bytes
// that any conversion into that image must move, at the rate this machine
// moves them.
enum class AfterDecode { Bitmap24, Screen32, Screen32Traffic };

// Pivrel's decode and what follows it, beside raw decoding with Pivrel's
// threading.
void PivrelPaired(benchmark::State& state, const Size& size, AfterDecode after) {
    const auto& stream = StreamFor(Codec::H264, size);
    if (!stream.ok()) return state.SkipWithError(stream.error.c_str());
    RawDecoder raw(AV_CODEC_ID_H264, true);
    PIVREL_HANDLE obj = apiH264CreateObj(1920, 1080, ROTATION_NONE);
    if (!raw.ok() || !obj) return state.SkipWithError("no decoder");
    OutputImage out(Rgb32Stride(1920) * 1080);
    if (!out) return state.SkipWithError("no memory");
    const std::shared_ptr<pixconv::SlicePool> pool =
        after == AfterDecode::Screen32Traffic ? pixconv::SlicePool::shared() : nullptr;
    auto afterDecode = [&](const OUT_FRAME& f) {
        switch (after) {
        case AfterDecode::Bitmap24: return YUV420toRGB24(f.pY, f.pU, f.pV, out.data(), f.uWidth, f.uHeight);
        case AfterDecode::Screen32:
            return YUV420toRGB32(f.pY, f.pU, f.pV, f.uWidth, f.uHeight, out.data(),
                                 static_cast<uint32_t>(Rgb32Stride(static_cast<int>(f.uWidth))), f.uWidth, f.uHeight);
        case AfterDecode::Screen32Traffic: ScreenTraffic(*pool, f, out.data()); return 1;
        }
        return 0;
    };
    SplitTime split;
    auto ours = [&] {
        for (const auto& packet : stream.packets) {
            OUT_FRAME f{};
            if (split.inDecode([&] {
                    return apiH264Decode(obj, packet.data.data(), static_cast<int>(packet.data.size()), &f);
                }) <= 0)
                continue;
            benchmark::DoNotOptimize(split.inConvert([&] { return afterDecode(f); }));
        }
    };
    auto reference = [&] {
        for (const auto& packet : stream.packets) raw.decode(packet.data);
    };
    WarmUp(ours, reference);
    split.reset();
    PairedPasses(state, static_cast<int>(stream.packets.size()), ours, reference);
    split.report(state, static_cast<int>(stream.packets.size()));
    apiH264ReleaseObj(&obj);
}

// The decoder pool (one thread, as it opens its decoders) with the bitmap or
// the screen conversion, beside raw single-threaded decoding.
void PoolPaired(benchmark::State& state, Codec codec, const Size& size, bool rgb32) {
    const auto& stream = StreamFor(codec, size);
    if (!stream.ok()) return state.SkipWithError(stream.error.c_str());
    RawDecoder raw(codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4, false);
    int err = 0;
    hFFDec h = ffInitDecoderMP4(codec == Codec::H264 ? FF_CODEC_ID_H264 : FF_CODEC_ID_MPEG4, 0, &err, size.width,
                                size.height);
    if (!raw.ok() || !h) return state.SkipWithError("no decoder");
    const size_t outSize = Rgb32Stride(1920) * 1080;
    OutputImage out(outSize);
    if (!out) return state.SkipWithError("no memory");
    tagFrameDecodeParam p{};
    p.buffer = out.data();
    p.bufferSize = static_cast<int32_t>(outSize);
    SplitTime split;
    auto ours = [&] {
        for (const auto& packet : stream.packets) {
            const int n = split.inDecode(
                [&] { return ffFrameDecode(h, packet.data.data(), static_cast<int>(packet.data.size()), &p); });
            if (n <= 0 || !p.gotPicture) continue;
            p.dstWidth = p.srcWidth;
            p.dstHeight = p.srcHeight;
            benchmark::DoNotOptimize(split.inConvert([&] {
                return rgb32 ? ffFrameScalingRGB32(h, n, out.data(), static_cast<int>(Rgb32Stride(p.srcWidth)),
                                                   p.srcWidth, p.srcHeight)
                             : ffFrameScaling(h, n, &p);
            }));
        }
    };
    auto reference = [&] {
        for (const auto& packet : stream.packets) raw.decode(packet.data);
    };
    WarmUp(ours, reference);
    split.reset();
    PairedPasses(state, static_cast<int>(stream.packets.size()), ours, reference);
    split.report(state, static_cast<int>(stream.packets.size()));
    ffUninitDecoder(&h);
}

// Sixteen decoders, each holding a different picture of the stream, and
// sixteen output images: every conversion reads and writes memory the
// previous ones did not touch.
struct SixteenPictures {
    std::array<PIVREL_HANDLE, kPictures> obj{};
    std::array<OUT_FRAME, kPictures> pic{};
    bool ok = true;
    explicit SixteenPictures(const testmedia::Stream& stream) {
        for (int i = 0; i < kPictures; ++i) {
            obj[i] = apiH264CreateObj(1920, 1080, ROTATION_NONE);
            for (int k = 0; k <= i && obj[i]; ++k)
                apiH264Decode(obj[i], stream.packets[static_cast<size_t>(k)].data.data(),
                              static_cast<int>(stream.packets[static_cast<size_t>(k)].data.size()), &pic[i]);
            ok = ok && obj[i] && pic[i].uWidth > 0;
        }
    }
    ~SixteenPictures() {
        for (auto& o : obj) apiH264ReleaseObj(&o);
    }
};

enum class Conversion { Bitmap24, Screen32Full, Screen32Tile };

void ConvertSixteen(benchmark::State& state, const Size& size, Conversion kind) {
    const auto& stream = StreamFor(Codec::H264, size);
    if (!stream.ok()) return state.SkipWithError(stream.error.c_str());
    SixteenPictures pictures(stream);
    if (!pictures.ok) return state.SkipWithError("no pictures");
    // A tile of the 16-tile wall of a 400 x 450 view shows 96 x 54.
    const int w = kind == Conversion::Screen32Tile ? 96 : size.width;
    const int h = kind == Conversion::Screen32Tile ? 54 : size.height;
    std::vector<OutputImage> out;
    for (int k = 0; k < kPictures; ++k) {
        out.emplace_back(Rgb32Stride(w) * static_cast<size_t>(h));
        if (!out.back()) return state.SkipWithError("no memory");
    }
    size_t i = 0;
    for (auto _ : state) {
        const OUT_FRAME& f = pictures.pic[i % kPictures];
        uint8_t* dst = out[i % kPictures].data();
        ++i;
        if (kind == Conversion::Bitmap24)
            benchmark::DoNotOptimize(YUV420toRGB24(f.pY, f.pU, f.pV, dst, f.uWidth, f.uHeight));
        else
            benchmark::DoNotOptimize(YUV420toRGB32(f.pY, f.pU, f.pV, f.uWidth, f.uHeight, dst,
                                                   static_cast<uint32_t>(Rgb32Stride(w)), static_cast<uint32_t>(w),
                                                   static_cast<uint32_t>(h)));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    auto reg = [](const std::string& name, auto&&... args) {
        return benchmark::RegisterBenchmark(name.c_str(), args...)
            ->Repetitions(3)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    };
    for (const Size& size : kSizes) {
        const std::string s = size.name;
        reg("PivrelBitmap24/" + s, PivrelPaired, size, AfterDecode::Bitmap24);
        reg("PivrelScreen32/" + s, PivrelPaired, size, AfterDecode::Screen32);
        reg("PoolH264Bitmap24/" + s, PoolPaired, Codec::H264, size, false);
        reg("PoolMpeg4Bitmap24/" + s, PoolPaired, Codec::MPEG4, size, false);
        reg("PoolMpeg4Screen32/" + s, PoolPaired, Codec::MPEG4, size, true);
        reg("Convert16/Bitmap24/" + s, ConvertSixteen, size, Conversion::Bitmap24);
        reg("Convert16/Screen32/" + s, ConvertSixteen, size, Conversion::Screen32Full);
        reg("Convert16/Screen32Tile96x54/" + s, ConvertSixteen, size, Conversion::Screen32Tile);
    }
    // Where the screen conversion takes the pool's bands, as the floor does.
    reg("PivrelScreen32Floor/1080p", PivrelPaired, kSizes[2], AfterDecode::Screen32Traffic);
    benchmark::Initialize(&argc, argv);
    benchsupport::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nDecode + conversion per picture / raw libavcodec decode (same threading), per repetition:\n");
    for (const Size& size : kSizes) {
        const std::string s = size.name;
        for (const char* name : {"PivrelBitmap24/", "PivrelScreen32/", "PoolH264Bitmap24/", "PoolMpeg4Bitmap24/",
                                 "PoolMpeg4Screen32/"}) {
            benchsupport::PrintFigure(reporter, name + s, "ratio", "wall ratio", 1.3);
            benchsupport::PrintFigure(reporter, name + s, "cpu_ratio", "cpu ratio", 0);
            benchsupport::PrintFigure(reporter, name + s, "raw_ms", "raw decode ms/pic", 0);
            benchsupport::PrintFigure(reporter, name + s, "decode_ms", "in decode ms/pic", 0);
            benchsupport::PrintFigure(reporter, name + s, "convert_ms", "in convert ms/pic", 0);
        }
    }
    std::printf("\nThe screen image's memory floor: Pivrel's decode, then only the traffic of converting the\n"
                "picture (its planes read, the image written around the cache, in bands on the conversions' pool)\n"
                "/ raw decode:\n");
    benchsupport::PrintFigure(reporter, "PivrelScreen32Floor/1080p", "ratio", "wall ratio", 0);
    benchsupport::PrintFigure(reporter, "PivrelScreen32Floor/1080p", "convert_ms", "in traffic ms/pic", 0);
    benchmark::Shutdown();
    return 0;
}
