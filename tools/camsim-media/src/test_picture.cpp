/*
 * Draws a moving YUV 4:2:0 test picture: colour bars over the top two thirds, a grainy luma ramp
 * below, and a dark-boxed text overlay with a frame counter, a clock and an optional label. The
 * constructor precomputes each bar and ramp row twice side by side, so draw can copy a width-long
 * window starting at any even shift without wrapping. draw fills the three planes row by row and
 * then calls drawText once per line. Text uses a fixed bitmap font scaled up by the factor
 * textLayout picks for the picture size.
 */
#include "camsim_media/test_picture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace camsim_media {
namespace {

// One character's bitmap: one byte per row, where mask 0x10 marks the leftmost column (see
// drawText).
struct Glyph {
    char c;
    uint8_t rows[kGlyphRows];
};

// Searched linearly by glyphRows. The last entry doubles as the fallback for any character not
// listed, so it must stay last.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// 75 % colour bars in BT.601 limited range: white, yellow, cyan, green,
// magenta, red, blue, black.
constexpr uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                 {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

// The bars fill the top two thirds (an even number of rows), the ramp the rest.
int barRows(int height) { return (height * 2 / 3) & ~1; }

// Counter digits, a space, and the 12 characters of clockText's "HH:MM:SS.mmm"; textLayout sizes
// the scale so that this first line fits the width.
constexpr int kLineChars = kCounterDigits + 1 + 12;  // "00000042 13:05:09.250"

}  // namespace

// Lowercase letters are folded to uppercase first. Any other unlisted character gets the last
// entry's rows, which draw nothing.
const uint8_t* glyphRows(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kFont)
        if (g.c == c) return g.rows;
    return kFont[std::size(kFont) - 1].rows;
}

// scale is the smaller of a height limit and a width limit that keeps kLineChars + 1 characters on
// one line, but never below 1. A 480-row picture allows at most 480 / 120 = 4. The text starts 2 *
// scale in from the top-left corner.
TextLayout textLayout(int width, int height) {
    TextLayout t;
    t.scale = std::max(1, std::min(height / 120, width / ((kLineChars + 1) * (kGlyphColumns + 1))));
    t.x = 2 * t.scale;
    t.y = 2 * t.scale;
    return t;
}

// Fills barY_, barU_, barV_ and rampY_ once; draw only copies from them afterwards.
TestPicture::TestPicture(int width, int height, std::string label)
    : width_(width), height_(height), label_(std::move(label)), layout_(textLayout(width, height)) {
    // Chroma width rounded up, so an odd width still gets a sample for its last column.
    const int cw = (width + 1) / 2;
    barY_.resize(2 * static_cast<size_t>(width));
    barU_.resize(2 * static_cast<size_t>(cw));
    barV_.resize(2 * static_cast<size_t>(cw));
    // Maps each column to one of 8 equal bars: at width 640, x = 80 gives 80 * 8 / 640 = 1, the
    // second bar. x % width repeats the row for the second copy.
    for (int x = 0; x < 2 * width; ++x) barY_[x] = kBars[(x % width) * 8 / width][0];
    // The ramp carries a fine grain of 2 x 2 blocks, so that the encoders
    // spend about as many bits as on a camera's picture; it repeats across
    // the width so that the scrolled rows are still single copies.
    const int rampRows = height - barRows(height);
    // With height 480, barRows gives 320, which leaves 160 ramp rows, each stored at twice the
    // width.
    rampY_.resize(2 * static_cast<size_t>(width) * rampRows);
    // A linear congruential sequence that makes the grain repeat identically for every picture of
    // the same size.
    uint32_t grain = 0x9E3779B9u;
    std::vector<int8_t> row(static_cast<size_t>(width));
    for (int r = 0; r < rampRows; ++r) {
        // A new grain row is drawn only on even rows, and each value is copied to the next column,
        // so the grain forms 2 x 2 blocks.
        if (r % 2 == 0) {
            for (int x = 0; x < width; x += 2) {
                grain = grain * 1664525u + 1013904223u;
                // The top 4 bits give 0..15, shifted to an offset of -8..7.
                row[x] = static_cast<int8_t>(static_cast<int>(grain >> 28) - 8);
                if (x + 1 < width) row[x + 1] = row[x];
            }
        }
        uint8_t* dst = rampY_.data() + static_cast<size_t>(r) * 2 * width;
        for (int x = 0; x < 2 * width; ++x) {
            const int col = x % width;
            // The ramp runs from 16 at column 0 to 235 at column width - 1 (at width 640, column
            // 639 gives 16 + 219). The grain is then added and the result clamped back to 16..235.
            // max(1, ...) keeps a one-column width from dividing by zero.
            dst[x] = static_cast<uint8_t>(std::clamp(16 + col * 219 / std::max(1, width - 1) + row[col], 16, 235));
        }
    }
    // Chroma sample c covers luma column 2c, so it takes that column's bar colour, again repeated
    // across two copies.
    for (int c = 0; c < 2 * cw; ++c) {
        const int col = (2 * c) % width;
        barU_[c] = kBars[col * 8 / width][1];
        barV_[c] = kBars[col * 8 / width][2];
    }
}

// Local time of day with milliseconds, always 12 characters, which fits buf's 16 with its
// terminator.
std::string TestPicture::clockText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // localtime_r is the POSIX reentrant form, so concurrent pictures do not share a static tm.
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// n drives both the scroll position and the counter text. The planes must hold width x height luma
// and ceil-halved chroma at the given strides.
void TestPicture::draw(uint64_t n, const char* clock, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
                       int vStride) const {
    const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
    // Bars move left by an even step so that the chroma moves in whole samples.
    const int step = std::max(2, (width_ / 120) & ~1);
    // For n = 200, step 4 and width 640, the shift is 800 % 640 = 160. The final & ~1 keeps the
    // shift even, and it always stays below the width, so every window fits inside the doubled
    // rows.
    const int shift = static_cast<int>((n * static_cast<uint64_t>(step)) % static_cast<uint64_t>(width_)) & ~1;
    const int bars = barRows(height_);
    for (int r = 0; r < height_; ++r) {
        // Bar rows start their window at shift, so the bars move left as n grows. Ramp rows start
        // at width - shift, so the ramp moves the other way; shift 0 reads the second copy.
        const uint8_t* src = r < bars ? barY_.data() + shift
                                      : rampY_.data() + static_cast<size_t>(r - bars) * 2 * width_ + (width_ - shift);
        std::memcpy(y + static_cast<ptrdiff_t>(r) * yStride, src, static_cast<size_t>(width_));
    }
    // Chroma row r covers luma rows 2r and 2r + 1. Because bars is even, no chroma row straddles
    // the bar/ramp boundary.
    for (int r = 0; r < ch; ++r) {
        uint8_t* du = u + static_cast<ptrdiff_t>(r) * uStride;
        uint8_t* dv = v + static_cast<ptrdiff_t>(r) * vStride;
        if (2 * r < bars) {
            std::memcpy(du, barU_.data() + shift / 2, static_cast<size_t>(cw));
            std::memcpy(dv, barV_.data() + shift / 2, static_cast<size_t>(cw));
        } else {
            // The ramp is luma only, so its chroma is neutral grey.
            std::memset(du, 128, static_cast<size_t>(cw));
            std::memset(dv, 128, static_cast<size_t>(cw));
        }
    }
    char line[48];
    // The counter wraps every 10^8 frames, and %.12s takes at most the clock's 12 characters.
    const int len = std::snprintf(line, sizeof line, "%0*llu %.12s", kCounterDigits,
                                  static_cast<unsigned long long>(n % 100000000ull), clock);
    // snprintf returns the length it wanted, or a negative value. The clamp keeps the view within
    // the characters actually written to line.
    drawText(std::string_view(line, static_cast<size_t>(std::clamp(len, 0, static_cast<int>(sizeof line) - 1))), 0,
             y, yStride, u, uStride, v, vStride);
    if (!label_.empty()) drawText(label_, 1, y, yStride, u, uStride, v, vStride);
}

void TestPicture::drawText(std::string_view text, int line, uint8_t* y, int yStride, uint8_t* u, int uStride,
                           uint8_t* v, int vStride) const {
    const TextLayout& t = layout_;
    const int top = line == 0 ? 0 : t.y + line * t.lineHeight() - 2 * t.scale;
    // The dark box behind the line, on even coordinates so that its chroma
    // covers it exactly.
    const int boxX1 = std::min(width_, (t.x + static_cast<int>(text.size()) * t.advance() + t.scale + 1) & ~1);
    const int boxY0 = top & ~1;
    // The box ends where the next line's box would start, rounded up to even and cut at the
    // bottom.
    const int boxY1 = std::min(height_, (t.y + (line + 1) * t.lineHeight() - 2 * t.scale + 1) & ~1);
    // The box darkens luma and sets chroma to neutral, so the glyphs below need to write luma
    // only.
    for (int r = boxY0; r < boxY1; ++r) std::memset(y + static_cast<ptrdiff_t>(r) * yStride, kBoxLuma, boxX1);
    for (int r = boxY0 / 2; r < boxY1 / 2; ++r) {
        std::memset(u + static_cast<ptrdiff_t>(r) * uStride, 128, boxX1 / 2);
        std::memset(v + static_cast<ptrdiff_t>(r) * vStride, 128, boxX1 / 2);
    }
    // Glyph rows start at the same baseline for every line, offset by whole line heights.
    const int baseY = t.y + line * t.lineHeight();
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* rows = glyphRows(text[i]);
        const int x0 = t.x + static_cast<int>(i) * t.advance();
        for (int gr = 0; gr < kGlyphRows; ++gr) {
            for (int gc = 0; gc < kGlyphColumns; ++gc) {
                // gc 0 tests mask 0x10 and gc 4 tests mask 0x01, so only the low five bits of each
                // row are drawn.
                if (!(rows[gr] & (0x10 >> gc))) continue;
                const int px = x0 + gc * t.scale, py = baseY + gr * t.scale;
                // Pixels past the right or bottom edge are skipped, so overlong text is clipped
                // rather than wrapped.
                if (px >= width_ || py >= height_) continue;
                // Each set bit becomes a scale x scale block, narrowed where it meets the right
                // edge.
                const int w = std::min(t.scale, width_ - px);
                for (int k = 0; k < t.scale && py + k < height_; ++k)
                    std::memset(y + static_cast<ptrdiff_t>(py + k) * yStride + px, kTextLuma, w);
            }
        }
    }
}

}  // namespace camsim_media
