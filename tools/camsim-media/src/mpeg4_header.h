// The MPEG-4 Part 2 configuration header in the layout cameras send in front
// of every key frame: visual object sequence (00 00 01 B0), visual object
// (00 00 01 B5, one byte), video object (00 00 01 00) and video object layer
// (00 00 01 20) whose 13-bit width and height land in bytes 23 to 26, where
// receivers read them before they open a decoder. FFmpeg's own header puts
// them elsewhere, so key frames get this one in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camsim_media {

// The header of a simple-profile, progressive, rectangular stream as FFmpeg's
// mpeg4 encoder codes it without B-frames, quarter-pel or data partitioning
// (H.263 quantisation, resync markers off, version 1), with the given time
// increment resolution (the encoder's time base denominator).
std::vector<uint8_t> mpeg4ConfigHeader(int width, int height, int timeResolution, uint8_t profileLevel);

// Copies a key frame into out with everything before its first group-of-VOP
// or VOP start code replaced by header. False (out untouched) when the frame
// has no such start code.
bool replaceMpeg4ConfigHeader(const uint8_t* frame, size_t size, const std::vector<uint8_t>& header,
                              std::vector<uint8_t>& out);

// The profile-and-level byte of an FFmpeg header (after 00 00 01 B0), or
// fallback when there is none.
uint8_t mpeg4ProfileLevel(const uint8_t* frame, size_t size, uint8_t fallback);

}  // namespace camsim_media
