// What a user would see cut or covered in a window, found from the widgets'
// geometry and the metrics of the fonts they paint with: a visible text
// wider or taller than the room its control gives it, a visible control
// reaching outside its window (or the parent that clips it), and two
// visible controls over each other or over a group box's frame line or
// title. Frames drawn behind their siblings (group boxes, tab frames) may
// hold other controls. A list's column is judged by the part of it that
// shows without scrolling sideways.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace fit_check {

// One line per fault, naming the control by its class, its control id (when
// it has one) and its text; empty when the window is sound.
QStringList Problems(const QWidget* window);

// The same, joined for a test's failure message.
QString Report(const QWidget* window);

// The rectangle of `w` in the coordinates of `window`.
QRect RectIn(const QWidget* w, const QWidget* window);

// How many pixels of `a` and `b` differ inside `area` (both the same size).
int DifferingPixels(const QImage& a, const QImage& b, const QRect& area);

}  // namespace fit_check
