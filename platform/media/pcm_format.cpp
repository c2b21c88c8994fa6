/*
 * Validates PCM formats and turns byte counts into playing time.
 */
#include "platform/media/pcm_format.h"

namespace platform::media {

bool PcmFormat::valid() const {
    return (bitsPerSample == 8 || bitsPerSample == 16) && channels >= 1 && channels <= kMaxChannels &&
           sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate;
}

uint64_t PcmFormat::durationMs(size_t bytes) const {
    const uint64_t perSecond = bytesPerSecond();
    if (perSecond == 0) return 0;
    // Rounds up: 1 byte at 16000 bytes per second gives 1 ms, not 0.
    return (static_cast<uint64_t>(bytes) * 1000u + perSecond - 1) / perSecond;
}

}  // namespace platform::media
