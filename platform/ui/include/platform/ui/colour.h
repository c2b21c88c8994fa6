// Colour values as the program's callers write them: 0x00BBGGRR (red in the
// low byte), so 0xC8FFFF is a light yellow.
#pragma once

#include <QColor>
#include <cstdint>

namespace platform::ui {

using COLORREF = uint32_t;

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr unsigned GetRValue(COLORREF c) { return c & 0xFFu; }
constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFFu; }
constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFFu; }

// The opaque Qt colour of a colour value (the top byte is ignored).
QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);

}  // namespace platform::ui
