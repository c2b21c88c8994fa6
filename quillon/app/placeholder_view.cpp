/*
 * Fills the view with black: auto-fill makes the palette's window colour paint.
 */
#include "app/placeholder_view.h"

#include <QPalette>

CPlaceholderView::CPlaceholderView(QWidget* parent) : QWidget(parent), CWnd(this) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
}
