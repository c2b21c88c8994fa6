/*
 * Cuts a window to the non-key pixels of a bitmap and paints that bitmap as the window's picture.
 * SetGUI computes the shape and mask once, and OnPaint only draws the stored copy.
 */
#include "liveview/GuiFace.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

QRegion CGuiFace::ShapeOf(const QImage& source, QPoint keyPixel) {
    // Converting to RGB32 lets each scan line be read as QRgb values, whatever the source format.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    QRegion shape(image.rect());
    if (!image.rect().contains(keyPixel)) return shape;
    // The key pixel's colour bytes only.
    const QRgb key = image.pixel(keyPixel) & 0xFFFFFFu;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < image.width()) {
            if ((row[x] & 0xFFFFFFu) != key) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < image.width() && (row[x] & 0xFFFFFFu) == key) ++x;
            // Removes one region per run, not one per pixel: in a row key, key, other, key, two
            // strips go.
            shape -= QRegion(start, y, x - start, 1);
        }
    }
    return shape;
}

int CGuiFace::SetGUI(QWidget* pWnd, const QPixmap& pbmpBkgd) {
    if (!pWnd || pbmpBkgd.isNull()) return 0;
    m_bmpFace = pbmpBkgd.copy();
    pWnd->resize(m_bmpFace.size());
    m_shape = ShapeOf(m_bmpFace.toImage(), m_ptKey);
    pWnd->setMask(m_shape);
    m_bVirtualDC = true;
    pWnd->repaint();
    return 1;
}

void CGuiFace::OnPaint(QWidget* /*pWnd*/, QPainter& painter) const {
    if (m_bVirtualDC) painter.drawPixmap(0, 0, m_bmpFace);
}
