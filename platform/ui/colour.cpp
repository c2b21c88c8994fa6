/*
 * Converts between COLORREF and QColor through their red, green and blue parts. Alpha is dropped,
 * and colours in other specs are converted to RGB first.
 */
#include "platform/ui/colour.h"

namespace platform::ui {

QColor ToQColor(COLORREF c) {
    return QColor(static_cast<int>(GetRValue(c)), static_cast<int>(GetGValue(c)), static_cast<int>(GetBValue(c)));
}

COLORREF FromQColor(const QColor& c) {
    QColor rgb = c.toRgb();
    return RGB(static_cast<unsigned>(rgb.red()), static_cast<unsigned>(rgb.green()), static_cast<unsigned>(rgb.blue()));
}

}  // namespace platform::ui
