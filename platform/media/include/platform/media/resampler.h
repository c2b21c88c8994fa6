// Sample-rate conversion of interleaved PCM (libswresample), for devices
// that refuse the rate a stream comes in. Sample format and channel count
// stay as they are; only the rate changes.
#pragma once

#include "platform/media/pcm_format.h"

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

namespace platform::media {

class Resampler {
public:
    // Null when either format is invalid or they differ in more than the rate.
    static std::unique_ptr<Resampler> create(const PcmFormat& in, const PcmFormat& out);
    ~Resampler();

    // Converts `len` bytes of the input format (a trailing partial frame is
    // kept for the next call) and appends the output to `out`. The converter
    // holds back a few frames of delay; flush() releases them.
    bool convert(const uint8_t* data, size_t len, std::vector<uint8_t>& out);
    bool flush(std::vector<uint8_t>& out);

    const PcmFormat& input() const { return in_; }
    const PcmFormat& output() const { return out_; }

private:
    Resampler(const PcmFormat& in, const PcmFormat& out) : in_(in), out_(out) {}
    bool run(const uint8_t* frames, int count, std::vector<uint8_t>& out);

    PcmFormat in_;
    PcmFormat out_;
    ::SwrContext* swr_ = nullptr;
    std::vector<uint8_t> partial_;  // bytes of an incomplete input frame
};

}  // namespace platform::media
