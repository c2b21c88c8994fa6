#include "media.h"

#include <chrono>
#include <cstring>

#include "camera.h"
#include "ravio_device.h"

namespace camsim {

void testFrameInfo(bool video, uint32_t n, uint8_t info[16]) {
    std::memset(info, 0, 16);
    uint16_t codec = video ? 78 : 141;
    info[0] = static_cast<uint8_t>(codec);
    info[1] = static_cast<uint8_t>(codec >> 8);
    info[2] = video ? ((n % 10 == 1) ? 1 : 0) : 2;
    info[4] = 1;
    uint32_t ts = n * 40;
    for (int i = 0; i < 4; ++i) info[12 + i] = static_cast<uint8_t>(ts >> (8 * i));
}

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
