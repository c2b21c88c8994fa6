// The bookkeeping of one run of the video receive thread, apart from the
// thread and the network so that it can be checked case by case: the
// key-frame gate, the one-second statistics window and the quality-report
// period the camera asks for.
#pragma once

#include <cstdint>

namespace halbrisk {

struct ReceiveStatistics {
    float frameRate = 0;  // frames per second of the last window
    float byteRate = 0;   // bytes per millisecond of the last window
    int32_t totalFrame = 0;
    int32_t lose = 0;
};

// The 32-byte quality report (0x392) the camera asked for with 0x390.
struct QualityReport {
    uint32_t fields[8] = {};
};

class VideoReceiveGate {
public:
    // What the thread does with one receive result.
    struct Outcome {
        bool deliver = false;          // hand the frame to the callback
        bool firstKeyFrame = false;    // queue the first-key-frame notice
    };

    // A frame of n > 0 bytes with its flags byte and running number.
    Outcome onFrame(int n, uint8_t flags, uint32_t frameNo);
    // A lost or incomplete frame reported by the channel.
    void onLostFrame() { ++runLost_, ++periodLost_; }
    // Sizes the channel reported for this receive call, whatever its result.
    void addSizes(int32_t expected, int32_t actual);

    // True when a window ended at now: stats then holds the new figures and
    // audioBytes (the audio thread's count for the window) was consumed.
    bool refreshStatistics(uint32_t now, uint32_t audioBytes, ReceiveStatistics& stats);
    // True when a report is due at now for a period of periodMs (0 = none).
    bool takeQualityReport(uint32_t now, uint32_t periodMs, QualityReport& report);

private:
    uint32_t lastNumber_ = 0;
    bool keySeen_ = false;
    uint32_t windowStart_ = 0;
    uint32_t windowFrames_ = 0;
    uint64_t windowBytes_ = 0;
    int32_t runPassed_ = 0, runLost_ = 0;
    uint32_t periodPassed_ = 0, periodLost_ = 0;
    uint32_t periodExpected_ = 0, periodActual_ = 0;
    uint32_t lastReport_ = 0;
};

}  // namespace halbrisk
