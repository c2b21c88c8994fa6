// The simulator's moving test picture in 8-bit 4:2:0 planes: colour bars
// that scroll to the left over a grained luma ramp that scrolls to the right, with a
// dark box in the top left corner that carries the frame counter and the
// wall-clock time ("00000042 13:05:09.250") and, on a second line, an
// optional label. The text is drawn with a built-in 5 x 7 font scaled up so
// that it stays readable after lossy coding and in a screenshot.
//
// The background is built once per size; a frame costs one row copy per row
// plus the text, so many cameras can draw full-size pictures in real time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace camsim_media {

// The font: 7 rows of 5 bits (bit 4 = leftmost column) for the digits,
// A-Z, ':', '.', '-', '_' and the space; other characters draw as a space.
constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
const uint8_t* glyphRows(char c);

// Where the text goes in a picture of the given size: the top left corner
// of the first character, the size of one font pixel in picture pixels and
// the distance from one character to the next and one line to the next.
struct TextLayout {
    int x = 0;
    int y = 0;
    int scale = 1;
    int advance() const { return (kGlyphColumns + 1) * scale; }
    int lineHeight() const { return (kGlyphRows + 3) * scale; }
};
TextLayout textLayout(int width, int height);

// Digits of the frame counter at the start of the first line.
constexpr int kCounterDigits = 8;

// Luma of the text and of the box behind it.
constexpr uint8_t kTextLuma = 235;
constexpr uint8_t kBoxLuma = 16;

class TestPicture {
public:
    TestPicture(int width, int height, std::string label = {});

    int width() const { return width_; }
    int height() const { return height_; }

    // Draws frame n (its counter and the scroll position come from n) with
    // the clock text into planes with the given strides. clock is the
    // "HH:MM:SS.mmm" text.
    void draw(uint64_t n, const char* clock, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
              int vStride) const;

    // "HH:MM:SS.mmm" of the local wall-clock time now.
    static std::string clockText();

private:
    void drawText(std::string_view text, int line, uint8_t* y, int yStride, uint8_t* u, int uStride,
                  uint8_t* v, int vStride) const;

    int width_, height_;
    std::string label_;
    TextLayout layout_;
    // One period of the bar row and of every (grained) ramp row, twice over
    // so that a scrolled row is a single copy.
    std::vector<uint8_t> barY_, barU_, barV_, rampY_;
};

}  // namespace camsim_media
