/*
 * Runs one video run's bookkeeping: onFrame lets a frame through on a key flag or the next running
 * number and counts passes and losses, refreshStatistics turns the one-second window into rates,
 * and takeQualityReport drains the period counters. Run totals persist, while window and period
 * counters reset when read.
 */
#include "session/receive_gate.h"

namespace halbrisk {

VideoReceiveGate::Outcome VideoReceiveGate::onFrame(int n, uint8_t flags, uint32_t frameNo) {
    Outcome out;
    if (n <= 0) return out;
    // Only a flags value of exactly 1 counts as a key frame, and firstKeyFrame is raised once per
    // gate.
    if (!keySeen_ && flags == 1) {
        keySeen_ = true;
        out.firstKeyFrame = true;
    }
    windowBytes_ += static_cast<uint32_t>(n);
    // A key frame decodes on its own; a dependent frame only right after the
    // last frame let through. After a loss nothing passes until a key frame.
    if (flags == 1 || frameNo == lastNumber_ + 1) {
        lastNumber_ = frameNo;
        ++windowFrames_;
        ++runPassed_;
        ++periodPassed_;
        out.deliver = true;
    } else {
        onLostFrame();
    }
    return out;
}

void VideoReceiveGate::addSizes(int32_t expected, int32_t actual) {
    periodExpected_ += static_cast<uint32_t>(expected);
    periodActual_ += static_cast<uint32_t>(actual);
}

bool VideoReceiveGate::refreshStatistics(uint32_t now, uint32_t audioBytes, ReceiveStatistics& stats) {
    // Unsigned subtraction keeps elapsed right across a tick wraparound; 30 frames over 1500 ms
    // give 20 frames per second.
    uint32_t elapsed = now - windowStart_;
    if (elapsed < 1000) return false;
    windowStart_ = now;
    stats.frameRate = static_cast<float>(windowFrames_) * 1000.0f / static_cast<float>(elapsed);
    stats.byteRate = static_cast<float>(audioBytes + windowBytes_) / static_cast<float>(elapsed);
    stats.totalFrame = runPassed_ + runLost_;
    stats.lose = runLost_;
    windowFrames_ = 0;
    windowBytes_ = 0;
    return true;
}

bool VideoReceiveGate::takeQualityReport(uint32_t now, uint32_t periodMs, QualityReport& report) {
    if (periodMs == 0 || now - lastReport_ < periodMs) return false;
    lastReport_ = now;
    report.fields[0] = 0;
    report.fields[1] = periodPassed_ + periodLost_;
    report.fields[2] = periodLost_;
    report.fields[3] = periodExpected_;
    report.fields[4] = periodActual_;
    report.fields[5] = now;
    report.fields[6] = 0;
    report.fields[7] = 0;
    periodPassed_ = periodLost_ = periodExpected_ = periodActual_ = 0;
    return true;
}

}  // namespace halbrisk
