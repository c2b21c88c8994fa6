// What the wall asks of a tile, in one place: placing it, its full-screen
// geometry, the rectangle it paints in, painting it and its button under a
// point.
#pragma once

#include "liveview/video_wnd.h"

#include <QPoint>
#include <QRect>

class QPainter;
class CVideoWndMgr;

namespace tileops {

// Gives the tile its rectangle in the wall (right and bottom excluded).
void Place(CVideoWnd& t, int left, int top, int right, int bottom);
// The full-screen tile takes the view's whole client area.
void GoFullScreen(CVideoWnd& t, const QRect& client);
// Where the tile paints: its rectangle, the client area while it is the
// full-screen tile, nothing while another tile is.
QRect PaintRect(const CVideoWnd& t, const CVideoWndMgr& m, const QRect& client);
void Paint(CVideoWnd& t, QPainter& painter, const QRect& rect);
// 3 for the snapshot icon of the full-screen tile, else -1.
short ButtonAt(CVideoWnd& t, unsigned nFlags, const QPoint& point);

}  // namespace tileops
