#include "sinks.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace platform::media::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for a sound card: a block "plays" for as long as it would on a
// device. Time is kept against a running schedule, so sleeping a little
// long on a busy machine does not make the stream drift slower.
class PacedSink final : public AudioSink {
public:
    PacedSink(const PcmFormat& format, std::FILE* file) : format_(format), file_(file) {}
    ~PacedSink() override {
        if (file_) std::fclose(file_);
    }

    bool play(const uint8_t* data, size_t len, const std::atomic<bool>& cancel) override {
        if (file_) {
            if (std::fwrite(data, 1, len, file_) != len || std::fflush(file_) != 0) return false;
        }
        const auto now = Clock::now();
        // After a pause (nothing queued) the schedule starts again from now.
        if (due_ < now) due_ = now;
        due_ += std::chrono::microseconds(static_cast<int64_t>(len) * 1000000 / format_.bytesPerSecond());
        while (!cancel.load()) {
            const auto left = due_ - Clock::now();
            if (left <= Clock::duration::zero()) return true;
            std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
        }
        due_ = Clock::now();
        return true;
    }

private:
    PcmFormat format_;
    std::FILE* file_;
    Clock::time_point due_{};
};

}  // namespace

std::unique_ptr<AudioSink> OpenPacedSink(const PcmFormat& format, const std::string& path, std::string* error) {
    std::FILE* file = nullptr;
    if (!path.empty()) {
        file = std::fopen(path.c_str(), "ab");
        if (file == nullptr) {
            if (error) *error = "cannot open the audio output file " + path;
            return nullptr;
        }
    }
    return std::make_unique<PacedSink>(format, file);
}

}  // namespace platform::media::detail
