// Helpers shared by the stream-sink tests: frame-information records and a
// sink on a shown parent window.
#pragma once

#include "liveview/video.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sinktest {

inline std::array<uint8_t, 16> FrameInfo(uint16_t codec, uint8_t flags = 0) {
    std::array<uint8_t, 16> info{};
    info[0] = static_cast<uint8_t>(codec & 0xFF);
    info[1] = static_cast<uint8_t>(codec >> 8);
    info[2] = flags;
    return info;
}

inline void Play(CVideo& video, uint16_t codec, const std::vector<uint8_t>& payload, uint8_t flags = 0) {
    const auto info = FrameInfo(codec, flags);
    video.AVPlay(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()), info.data(),
                 static_cast<int>(info.size()));
}

// A sink whose surface fills a shown window of w x h.
struct ShownSink {
    QWidget parent;
    CVideo video;
    ShownSink(int w, int h) {
        parent.resize(w, h);
        video.Init(0, 0, w, h, &parent);
        parent.show();
    }
};

}  // namespace sinktest
