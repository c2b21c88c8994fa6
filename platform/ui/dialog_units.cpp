/*
 * Converts dialog units to pixels. Base units come from a font's average letter width and line
 * height. Rectangles and sizes are scaled by cx/4 horizontally and cy/8 vertically, with MulDiv
 * rounding. Japanese system faces are mapped to one CJK face.
 */
#include "platform/ui/dialog_units.h"

#include <QFontMetrics>
#include <cstdlib>

namespace platform::ui {

QString MapFontFace(const QString& face) {
    // The program's dialog font and the Japanese system faces it falls back
    // to all become the Japanese face of the CJK fonts.
    static const QString kJapanese[] = {
        QStringLiteral("メイリオ"), QStringLiteral("Meiryo"), QStringLiteral("Meiryo UI"),
        QStringLiteral("MS UI Gothic"), QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS Shell Dlg"),
        QStringLiteral("MS Shell Dlg 2"),
    };
    for (const QString& j : kJapanese)
        if (face.compare(j, Qt::CaseInsensitive) == 0) return QStringLiteral("Noto Sans CJK JP");
    return face;
}

QFont DialogFont(const QString& face, int points) {
    QFont font(MapFontFace(face));
    // Points are converted at 96 pixels per inch, so 9 points gives 12 pixels. Any size of zero or
    // less uses 11 pixels.
    font.setPixelSize(points > 0 ? MulDiv(points, 96, 72) : 11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

BaseUnits DialogBaseUnits(const QFont& font) {
    QFontMetrics fm(font);
    int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    BaseUnits u;
    // Half the average width of the 52 letters, rounded. For example, width 364 gives 364/26 = 14,
    // then (14+1)/2 = 7.
    u.cx = (width / 26 + 1) / 2;
    u.cy = fm.ascent() + fm.descent();
    if (u.cx <= 0) u.cx = 1;
    if (u.cy <= 0) u.cy = 1;
    return u;
}

int MulDiv(int a, int b, int c) {
    // A zero divisor returns -1.
    if (c == 0) return -1;
    long long p = static_cast<long long>(a) * b;
    // Rounds half away from zero. For example, MulDiv(7, 3, 2) is 21/2 = 10.5, which becomes 11;
    // the sign then follows p and c.
    long long q = (std::llabs(p) + std::llabs(static_cast<long long>(c)) / 2) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}

QRect MapDialogRect(const QRect& dlu, BaseUnits u) {
    int left = MulDiv(dlu.left(), u.cx, 4);
    int top = MulDiv(dlu.top(), u.cy, 8);
    // Both edges are mapped and subtracted, so rectangles that touch in dialog units also touch in
    // pixels.
    int right = MulDiv(dlu.left() + dlu.width(), u.cx, 4);
    int bottom = MulDiv(dlu.top() + dlu.height(), u.cy, 8);
    return QRect(left, top, right - left, bottom - top);
}

QSize MapDialogSize(const QSize& dlu, BaseUnits u) {
    return QSize(MulDiv(dlu.width(), u.cx, 4), MulDiv(dlu.height(), u.cy, 8));
}

}  // namespace platform::ui
