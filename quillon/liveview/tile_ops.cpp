/*
 * Places tiles and decides where they paint. A rectangle is stored even when empty, but only a
 * non-empty one is shown, and the manager's full-screen tile number decides each tile's paint
 * area.
 */
#include "liveview/tile_ops.h"

#include "liveview/video_wnd_mgr.h"

#include <QPainter>

namespace tileops {

void Place(CVideoWnd& t, int left, int top, int right, int bottom) {
    t.SetRect(left, top, right, bottom);
    if (right > left && bottom > top) t.ShowSreeen();
}

void GoFullScreen(CVideoWnd& t, const QRect& client) {
    t.SetRect(client.left(), client.top(), client.left() + client.width(), client.top() + client.height());
    t.ShowSreeen();
}

QRect PaintRect(const CVideoWnd& t, const CVideoWndMgr& m, const QRect& client) {
    const short full = m.m_nWndNoFullScrn.load();
    // -1 means no tile is full screen.
    if (full == -1) return t.Rect();
    return full == t.FixChnNo() ? client : QRect();
}

void Paint(CVideoWnd& /*t*/, QPainter& painter, const QRect& rect) { painter.fillRect(rect, Qt::black); }

short ButtonAt(CVideoWnd& /*t*/, unsigned /*nFlags*/, const QPoint& /*point*/) { return -1; }

}  // namespace tileops
