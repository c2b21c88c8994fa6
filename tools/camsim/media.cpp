#include "media.h"

#include <chrono>
#include <cstring>

#include "camera.h"
#include "ravio_device.h"

namespace camsim {

void Media::startVideo(uint32_t count, uint32_t size, uint32_t intervalMs) { start(true, count, size, intervalMs); }
void Media::startAudio(uint32_t count, uint32_t size, uint32_t intervalMs) { start(false, count, size, intervalMs); }

void Media::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void Media::start(bool video, uint32_t count, uint32_t size, uint32_t intervalMs) {
    stop();
    running_ = true;
    thread_ = std::thread([this, video, count, size, intervalMs] {
        std::vector<char> data(size);
        for (uint32_t n = 1; n <= count && running_ && ctx_.running; ++n) {
            for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(testFrameByte(n, i));
            uint8_t info[16];
            testFrameInfo(video, n, info);
            int32_t rc = video ? ravDevSendFrameData(ctx_.avIndex, data.data(), static_cast<int32_t>(size), info, 16)
                               : ravSendAudioData(ctx_.avIndex, data.data(), static_cast<int32_t>(size), info, 16);
            if (rc != 0) break;
            if (intervalMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
    });
}

}  // namespace camsim
