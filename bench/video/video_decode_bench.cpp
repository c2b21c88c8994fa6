// Frames per second of decode plus conversion to a bottom-up 24-bit image
// through our interfaces, against libavcodec decoding the same packets with
// the same threading and no conversion. Prints the ratios at the end.
#include "halbrisk/video_decoder.h"
#include "pivrel.h"
#include "test_streams.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using testmedia::Codec;

namespace {

struct Size {
    const char* name;
    int width, height, frames;
};
const Size kSizes[] = {{"640x480", 640, 480, 40}, {"1080p", 1920, 1080, 20}};

const testmedia::Stream& streamFor(Codec codec, const Size& size) {
    static std::map<std::string, testmedia::Stream> cache;
    const std::string key = std::to_string(static_cast<int>(codec)) + size.name;
    auto it = cache.find(key);
    if (it == cache.end()) {
        const auto o = testmedia::streamOptions(codec, size.width, size.height, size.frames, size.frames);
        it = cache.emplace(key, testmedia::encodeTestStream(o)).first;
    }
    return it->second;
}

// Plain libavcodec: slice threads and low delay as Pivrel has them, or one
// thread as the decoder pool has it.
void rawDecode(benchmark::State& state, Codec codec, const Size& size, bool sliceThreads) {
    const auto& stream = streamFor(codec, size);
    const AVCodec* decoder = avcodec_find_decoder(codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(decoder);
        if (sliceThreads) {
            ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
            ctx->thread_type = FF_THREAD_SLICE;
            ctx->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        } else {
            ctx->thread_count = 1;
        }
        avcodec_open2(ctx, decoder, nullptr);
        for (const auto& packet : stream.packets) {
            pkt->data = const_cast<uint8_t*>(packet.data.data());
            pkt->size = static_cast<int>(packet.data.size());
            avcodec_send_packet(ctx, pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
        }
        avcodec_free_context(&ctx);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.packets.size()));
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

void pivrelDecode(benchmark::State& state, const Size& size) {
    const auto& stream = streamFor(Codec::H264, size);
    std::vector<uint8_t> rgb(static_cast<size_t>(1920) * 1080 * 4);
    for (auto _ : state) {
        PIVREL_HANDLE obj = apiH264CreateObj(1920, 1080, ROTATION_NONE);
        for (const auto& packet : stream.packets) {
            OUT_FRAME out{};
            if (apiH264Decode(obj, packet.data.data(), static_cast<int>(packet.data.size()), &out) > 0)
                benchmark::DoNotOptimize(YUV420toRGB24(out.pY, out.pU, out.pV, rgb.data(), out.uWidth, out.uHeight));
        }
        apiH264ReleaseObj(&obj);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.packets.size()));
}

void poolDecode(benchmark::State& state, Codec codec, const Size& size) {
    const auto& stream = streamFor(codec, size);
    std::vector<uint8_t> rgb(static_cast<size_t>(1920) * 1080 * 4);
    for (auto _ : state) {
        int err = 0;
        hFFDec h = ffInitDecoderMP4(codec == Codec::H264 ? FF_CODEC_ID_H264 : FF_CODEC_ID_MPEG4, 0, &err,
                                    size.width, size.height);
        tagFrameDecodeParam p{};
        p.buffer = rgb.data();
        p.bufferSize = static_cast<int32_t>(rgb.size());
        for (const auto& packet : stream.packets) {
            const int n = ffFrameDecode(h, packet.data.data(), static_cast<int>(packet.data.size()), &p);
            if (n > 0 && p.gotPicture) {
                p.dstWidth = p.srcWidth;
                p.dstHeight = p.srcHeight;
                benchmark::DoNotOptimize(ffFrameScaling(h, n, &p));
            }
        }
        ffUninitDecoder(&h);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.packets.size()));
}

// The conversion alone, of one decoded 1080p picture, again and again.
void pivrelConvertOnly(benchmark::State& state, const Size& size) {
    const auto& stream = streamFor(Codec::H264, size);
    std::vector<uint8_t> rgb(static_cast<size_t>(1920) * 1080 * 4);
    PIVREL_HANDLE obj = apiH264CreateObj(1920, 1080, ROTATION_NONE);
    OUT_FRAME out{};
    apiH264Decode(obj, stream.packets[0].data.data(), static_cast<int>(stream.packets[0].data.size()), &out);
    for (auto _ : state)
        benchmark::DoNotOptimize(YUV420toRGB24(out.pY, out.pU, out.pV, rgb.data(), out.uWidth, out.uHeight));
    apiH264ReleaseObj(&obj);
    state.SetItemsProcessed(state.iterations());
}

// Keeps each run's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    struct Pair {
        std::string ours, raw;
    };
    std::vector<Pair> pairs;
    for (const Size& size : kSizes) {
        const std::string s = size.name;
        benchmark::RegisterBenchmark(("Raw/H264-slices/" + s).c_str(), rawDecode, Codec::H264, size, true);
        benchmark::RegisterBenchmark(("Pivrel/H264/" + s).c_str(), pivrelDecode, size);
        benchmark::RegisterBenchmark(("ConvertOnly/Pivrel/" + s).c_str(), pivrelConvertOnly, size);
        benchmark::RegisterBenchmark(("Raw/H264-single/" + s).c_str(), rawDecode, Codec::H264, size, false);
        benchmark::RegisterBenchmark(("Halbrisk/H264/" + s).c_str(), poolDecode, Codec::H264, size);
        benchmark::RegisterBenchmark(("Raw/MPEG4/" + s).c_str(), rawDecode, Codec::MPEG4, size, false);
        benchmark::RegisterBenchmark(("Halbrisk/MPEG4/" + s).c_str(), poolDecode, Codec::MPEG4, size);
        pairs.push_back({"Pivrel/H264/" + s, "Raw/H264-slices/" + s});
        pairs.push_back({"Halbrisk/H264/" + s, "Raw/H264-single/" + s});
        pairs.push_back({"Halbrisk/MPEG4/" + s, "Raw/MPEG4/" + s});
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-24s %-24s %12s %18s\n", "ours (decode+convert)", "raw decode", "time ratio", "conversion/decode");
    for (const Pair& p : pairs) {
        auto ours = reporter.seconds.find(p.ours), raw = reporter.seconds.find(p.raw);
        if (ours == reporter.seconds.end() || raw == reporter.seconds.end() || raw->second <= 0) continue;
        const double ratio = ours->second / raw->second;
        std::printf("%-24s %-24s %12.2f %18.2f\n", p.ours.c_str(), p.raw.c_str(), ratio, ratio - 1.0);
    }
    benchmark::Shutdown();
    return 0;
}
