// Dialog units and the dialog font.
//
// Templates give sizes and places in dialog units of their font: a
// horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its character height, as the designed-for
// platform measured them (average width = width of "A".."Z" "a".."z" / 26,
// rounded half up; height = ascent + descent).
//
// The face "メイリオ" of the templates is not installed here; it maps to the
// installed Japanese face of fonts-noto-cjk. Point sizes become pixels at the
// 96 dots per inch the templates were laid out for.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

namespace platform::ui {

struct BaseUnits {
    int cx = 0;  // average character width, pixels
    int cy = 0;  // character height, pixels
};

// The installed face that stands in for a template face (unknown faces are
// kept as given, for the font matcher to resolve).
QString MapFontFace(const QString& face);
// The font of a template: mapped face, pixel size of `points` at 96 dpi.
QFont DialogFont(const QString& face, int points);

BaseUnits DialogBaseUnits(const QFont& font);

// Windows' rounding multiply-divide: round(a * b / c), halves away from 0.
int MulDiv(int a, int b, int c);
QRect MapDialogRect(const QRect& dlu, BaseUnits units);
QSize MapDialogSize(const QSize& dlu, BaseUnits units);

}  // namespace platform::ui
