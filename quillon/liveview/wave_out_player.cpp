#include "liveview/wave_out_player.h"

#include "platform/media/wave_out.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

using platform::media::PcmFormat;
using platform::media::WaveOut;

namespace {

enum class PlayerState { Closed, Open, Closing };

// Serialises open and close with each other (a reopen is a close and an open).
std::mutex g_openClose;
// Guards everything below; the device's completions take it too.
std::mutex g_cs;
std::condition_variable g_blockDone;
PlayerState g_state = PlayerState::Closed;
std::unique_ptr<WaveOut> g_dev;
PcmFormat g_format;
// Counts opens, so that a feeder that waited across a close and a reopen
// still sees that its player went away.
uint64_t g_openCount = 0;
int g_ScheduledBlocks = 0;
size_t g_ScheduledBytes = 0;

void OnBlockDone(uint64_t /*tag*/, size_t bytes, bool /*played*/) {
    std::lock_guard<std::mutex> lock(g_cs);
    --g_ScheduledBlocks;
    g_ScheduledBytes -= bytes;
    g_blockDone.notify_all();
}

// Called with g_openClose held.
void CloseDevice() {
    std::unique_ptr<WaveOut> dev;
    {
        std::unique_lock<std::mutex> lock(g_cs);
        if (g_state != PlayerState::Open) {
            g_ScheduledBlocks = 0;
            return;
        }
        // From here on feeders are refused, and one waiting for room wakes
        // and gives up.
        g_state = PlayerState::Closing;
        g_blockDone.notify_all();
        const auto budget = std::chrono::milliseconds(g_format.durationMs(g_ScheduledBytes) + liveview::kCloseGraceMs);
        g_blockDone.wait_for(lock, budget, [] { return g_ScheduledBlocks <= 0; });
        dev = std::move(g_dev);
    }
    // Dropping the device cuts off whatever the drain left (a stalled
    // device); the completions of those blocks run before it is gone.
    dev.reset();
    std::lock_guard<std::mutex> lock(g_cs);
    g_state = PlayerState::Closed;
    g_ScheduledBlocks = 0;
    g_ScheduledBytes = 0;
}

}  // namespace

int Set_WIN_Params(void* /*dummyFile*/, double SampleFreq, unsigned BitsPerSample, unsigned Channels) {
    if (!std::isfinite(SampleFreq) || SampleFreq < 0 || SampleFreq > platform::media::kMaxSampleRate ||
        BitsPerSample > 0xFFFF || Channels > 0xFFFF)
        return -1;
    PcmFormat format;
    format.sampleRate = static_cast<uint32_t>(SampleFreq + 0.5);
    format.bitsPerSample = static_cast<uint16_t>(BitsPerSample);
    format.channels = static_cast<uint16_t>(Channels);
    if (!format.valid()) return -1;

    std::lock_guard<std::mutex> openClose(g_openClose);
    {
        std::lock_guard<std::mutex> lock(g_cs);
        if (g_state == PlayerState::Open && g_format == format) return 0;
    }
    CloseDevice();
    auto dev = WaveOut::open(format, OnBlockDone);
    if (!dev) return -1;
    std::lock_guard<std::mutex> lock(g_cs);
    g_dev = std::move(dev);
    g_format = format;
    g_ScheduledBlocks = 0;
    g_ScheduledBytes = 0;
    g_state = PlayerState::Open;
    ++g_openCount;
    return 0;
}

int WIN_Play_Samples(const void* data, unsigned len) {
    if (len == 0) return 0;
    if (data == nullptr || len > static_cast<unsigned>(std::numeric_limits<int>::max())) return -1;
    std::vector<uint8_t> block;
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        block.assign(bytes, bytes + len);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::unique_lock<std::mutex> lock(g_cs);
    const uint64_t opened = g_openCount;
    // The count is checked and taken under one lock, so feeders together
    // never queue more than the limit.
    while (g_state == PlayerState::Open && g_ScheduledBlocks >= liveview::kMaxWaveBlocks)
        g_blockDone.wait_for(lock, std::chrono::milliseconds(10));
    if (g_state != PlayerState::Open || g_openCount != opened) return -1;
    ++g_ScheduledBlocks;
    g_ScheduledBytes += len;
    if (!g_dev->write(std::move(block), 0)) {
        --g_ScheduledBlocks;
        g_ScheduledBytes -= len;
        return -1;
    }
    return static_cast<int>(len);
}

int WIN_Audio_close() {
    std::lock_guard<std::mutex> openClose(g_openClose);
    CloseDevice();
    return 0;
}

int WIN_Queued_Blocks() {
    std::lock_guard<std::mutex> lock(g_cs);
    return g_ScheduledBlocks;
}
