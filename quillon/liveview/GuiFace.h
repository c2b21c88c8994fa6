// CGuiFace: a window's face cut out of a bitmap. The colour of the bitmap's
// top-left pixel is the key colour; every pixel of that colour is cut away
// from the window's shape, and the rest of the bitmap is the window's
// picture. GUI thread only.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRegion>

class QPainter;
class QWidget;

class CGuiFace {
public:
    CGuiFace() = default;
    virtual ~CGuiFace() = default;

    // Copies pbmpBkgd as the new face, resizes pWnd to it, shapes pWnd by it
    // and repaints pWnd at once. 1 when it all worked; 0 (the previous face
    // and shape stay) for a null window or an unreadable bitmap.
    int SetGUI(QWidget* pWnd, const QPixmap& pbmpBkgd);
    // Paints the face into pWnd's painter (nothing before the first face).
    void OnPaint(QWidget* pWnd, QPainter& painter) const;

    // The shape of a bitmap: its rectangle less every run of key-colour
    // pixels (colour bytes only; alpha is ignored) row by row.
    static QRegion ShapeOf(const QImage& image, QPoint keyPixel = QPoint(0, 0));

    bool HasFace() const { return m_bVirtualDC; }
    const QRegion& Shape() const { return m_shape; }

private:
    QPixmap m_bmpFace;
    QRegion m_shape;
    QPoint m_ptKey{0, 0};
    bool m_bVirtualDC = false;
};
