// The wall side of the live-view manager: the five layouts on one grid rule,
// focus, the hit test, full-screen bookkeeping and the wall's paint.
#include "liveview/video_wnd_mgr.h"

#include <QMetaObject>
#include <QPainter>
#include <QThread>

namespace {

// Columns and rows of a layout; 0 for a value that is no layout.
int GridSize(int nVWndMode) {
    // Six tiles share the nine-cell 3 x 3 grid with nine tiles; WallLayoutCells merges four of its
    // cells for tile 0.
    switch (nVWndMode) {
        case MODE_1: return 1;
        case MODE_4: return 2;
        case MODE_6:
        case MODE_9: return 3;
        case MODE_16: return 4;
        default: return 0;
    }
}

// The span of column (or row) i of n over a length with cell size `cell`:
// inner boundaries leave two pixels, shifted by `a`; the outer ones reach
// the edges.
std::pair<int, int> Span(int i, int n, int cell, int a, int length) {
    // Worked example: two columns over W = 100 (cell 50, a 0) give column 0 from 0 to 49 and
    // column 1 from 51 to 100; with the right edge excluded, pixels 49 and 50 form the two-pixel
    // gap.
    const int from = i == 0 ? 0 : i * cell + a + 1;
    const int to = i == n - 1 ? length : (i + 1) * cell + a - 1;
    return {from, to};
}

}  // namespace

std::vector<WallCell> WallLayoutCells(int nVWndMode, int W, int H, int nSelDevIndex) {
    std::vector<WallCell> cells;
    const int n = GridSize(nVWndMode);
    if (n == 0 || W <= 0 || H <= 0) return cells;
    if (n == 1) {
        // A selected index outside 0..15 yields a cell with no tile, which ApplyLayout paints
        // black.
        const int tile = nSelDevIndex >= 0 && nSelDevIndex < kSlotCount ? nSelDevIndex : -1;
        cells.push_back({tile, 0, 0, W - 1, H - 1});
        return cells;
    }
    const int cw = W / n, ch = H / n;
    // Taken from the width for both directions, as the layouts always did.
    const int a = n >= 3 && W % n == n - 1 ? 1 : 0;
    auto cell = [&](int tile, int c0, int r0, int c1, int r1) {
        WallCell out;
        // A tile number at or past kSlotCount becomes a cell without a tile instead of indexing
        // past the arrays.
        out.tile = tile < kSlotCount ? tile : -1;
        out.left = Span(c0, n, cw, a, W).first;
        out.top = Span(r0, n, ch, a, H).first;
        out.right = Span(c1, n, cw, a, W).second;
        out.bottom = Span(r1, n, ch, a, H).second;
        return out;
    };
    // Tile 0 spans columns 0-1 and rows 0-1, tiles 1 and 2 stack in column 2, and tiles 3 to 5
    // fill the bottom row.
    if (nVWndMode == MODE_6) {
        cells.push_back(cell(0, 0, 0, 1, 1));
        cells.push_back(cell(1, 2, 0, 2, 0));
        cells.push_back(cell(2, 2, 1, 2, 1));
        for (int c = 0; c < 3; ++c) cells.push_back(cell(3 + c, c, 2, c, 2));
        return cells;
    }
    // Row-major order: tile k sits in column k % n and row k / n, so with 16 tiles, tile 5 is in
    // column 1, row 1.
    for (int k = 0; k < n * n; ++k) cells.push_back(cell(k, k % n, k / n, k % n, k / n));
    return cells;
}

QColor CVideoWndMgr::BackgroundColour() { return QColor(24, 100, 104); }

void CVideoWndMgr::VideoWndRectNull(int /*nVWndMode*/, int /*nPage*/) {
    for (auto& p : m_arrVideoWnd)
        if (CVideoWnd* t = p.load()) t->SetRect(0, 0, 0, 0);
}

void CVideoWndMgr::ApplyLayout(int nVWndMode) {
    // Before the view knows its size there is no wall to lay out: the tiles
    // keep what they have.
    if (GridSize(nVWndMode) == 0 || m_rcClient.isEmpty()) return;
    m_rgnBackground = QRegion();
    m_rgnNoTile = QRegion();
    // Every rectangle is cleared first, so tiles missing from the new layout keep empty rectangles
    // and DrawVWnd skips them.
    VideoWndRectNull(nVWndMode, 0);
    const int W = m_rcClient.width(), H = m_rcClient.height();
    QRegion placed;
    for (const WallCell& c : WallLayoutCells(nVWndMode, W, H, m_nSelDevIndex.load())) {
        // WallCell excludes its right and bottom edges, while this QRect constructor includes both
        // corners, hence the - 1.
        const QRect rc(QPoint(c.left, c.top), QPoint(c.right - 1, c.bottom - 1));
        // A cell with no tile number, or whose slot currently holds no tile, goes into the no-tile
        // region.
        CVideoWnd* t = c.tile >= 0 ? m_arrVideoWnd[c.tile].load() : nullptr;
        if (!t) {
            m_rgnNoTile += rc;
            continue;
        }
        t->SetRect(c.left, c.top, c.right, c.bottom);
        t->SetStatus(static_cast<short>(nVWndMode));
        placed += rc;
    }
    // The background is whatever the cells leave uncovered: the gaps, plus the one-pixel edge in
    // the one-tile layout.
    m_rgnBackground = QRegion(QRect(0, 0, W, H)) - placed - m_rgnNoTile;
}

void CVideoWndMgr::CalcuMode0() { ApplyLayout(MODE_1); }
void CVideoWndMgr::CalcuMode1() { ApplyLayout(MODE_4); }
void CVideoWndMgr::CalcuMode2() { ApplyLayout(MODE_6); }
void CVideoWndMgr::CalcuMode3() { ApplyLayout(MODE_9); }
void CVideoWndMgr::CalcuMode4() { ApplyLayout(MODE_16); }
void CVideoWndMgr::CalcuCurrentMode() { ApplyLayout(m_nVWndMode.load()); }

void CVideoWndMgr::SetMode(int nVWndMode) {
    // The queue context lives on the thread that built the manager, so this check tells the GUI
    // thread apart from the library's threads.
    if (QThread::currentThread() == m_queueContext.thread()) {
        SetModeNow(nVWndMode);
        return;
    }
    QMetaObject::invokeMethod(&m_queueContext, [this, nVWndMode] { SetModeNow(nVWndMode); }, Qt::QueuedConnection);
}

void CVideoWndMgr::SetModeNow(int nVWndMode) {
    if (m_nWndNoFullScrn.load() != -1 && m_fnDblClk) m_fnDblClk(0, QPoint(100, 100));
    ApplyLayout(nVWndMode);
    const int before = m_nVWndMode.load();
    // Only a shrink can hide tiles. Worked example: going from 9 to 4 clears tiles 8 down to 4,
    // and if any of them had the focus, tile 3 takes it.
    if (nVWndMode < before && nVWndMode >= 1) {
        bool hadFocus = false;
        // The std::min keeps the loop inside the 16 slots when the stored layout value is larger.
        for (int i = std::min(before, kSlotCount) - 1; i >= nVWndMode; --i) {
            CVideoWnd* t = m_arrVideoWnd[i].load();
            if (t && t->m_bFocused.exchange(0)) hadFocus = true;
        }
        if (hadFocus)
            if (CVideoWnd* t = m_arrVideoWnd[nVWndMode - 1].load()) t->m_bFocused = 1;
    }
    // The new value is stored after the loop above, because the loop needs the old value to know
    // which tiles disappear.
    m_nVWndMode = nVWndMode;
    if (m_pView) m_pView->update();
}

short CVideoWndMgr::SetFocusBy(short nCurWndIndex, bool /*bDoTalkSound*/) {
    short before = -1;
    for (int i = 0; i < kSlotCount; ++i) {
        CVideoWnd* t = m_arrVideoWnd[i].load();
        if (!t) continue;
        // The loop visits every tile, so a later focused tile overwrites an earlier one, and the
        // return value is the highest focused index.
        if (t->m_bFocused.load()) before = static_cast<short>(i);
        t->m_bFocused = i == nCurWndIndex ? 1 : 0;
    }
    return before;
}

void CVideoWndMgr::KillFocusAllWnd() {
    for (auto& p : m_arrVideoWnd)
        if (CVideoWnd* t = p.load()) t->m_bFocused = 0;
}

short CVideoWndMgr::GetFocusWndIndex() const {
    const short full = m_nWndNoFullScrn.load();
    if (full != -1) return full;
    for (int i = 0; i < kSlotCount; ++i) {
        CVideoWnd* t = m_arrVideoWnd[i].load();
        if (t && t->m_bFocused.load()) return static_cast<short>(i);
    }
    return -1;
}

CVideoWnd* CVideoWndMgr::GetVideoWndFocused() const {
    for (auto& p : m_arrVideoWnd) {
        CVideoWnd* t = p.load();
        if (t && t->m_bFocused.load()) return t;
    }
    return nullptr;
}

short CVideoWndMgr::GetHitWndIndexBy(const QPoint& point) const {
    const short full = m_nWndNoFullScrn.load();
    if (full != -1) return full;
    for (int i = 0; i < kSlotCount; ++i) {
        CVideoWnd* t = m_arrVideoWnd[i].load();
        if (t && t->Rect().contains(point)) return static_cast<short>(i);
    }
    return -1;
}

void CVideoWndMgr::SetWndIndexFullScrn(short nWndNoFullScrn) {
    m_nWndNoFullScrn = nWndNoFullScrn;
    // Only leaving full screen lays the wall out again; entering it just records the tile.
    if (nWndNoFullScrn == -1) CalcuCurrentMode();
}

void CVideoWndMgr::ChgOtherWndSize(short nOpType, short nWndIndexExcluded) {
    // Every other op type returns here, before any tile is touched.
    if (nOpType != 0 && nOpType != 1) return;
    for (int i = 0; i < kSlotCount; ++i) {
        if (i == nWndIndexExcluded) continue;
        CVideoWnd* t = m_arrVideoWnd[i].load();
        if (!t) continue;
        // Back from full screen, a blanked tile keeps its state text in sight.
        if (nOpType == 0)
            t->ReplaceSurface();
        else
            t->SetOtherVideoAreaSize(1);
    }
}

void CVideoWndMgr::DrawVWnd(QPainter& painter) {
    // Background and no-tile regions are painted first, and the tiles then draw over them.
    for (const QRect& r : m_rgnBackground) painter.fillRect(r, m_brBackground);
    for (const QRect& r : m_rgnNoTile) painter.fillRect(r, m_brBlack);
    for (auto& p : m_arrVideoWnd) {
        CVideoWnd* t = p.load();
        if (!t) continue;
        // A tile whose rectangle is empty has been taken off the wall, so it is not drawn.
        if (!t->GetRect().isEmpty()) t->DrawVWnd(painter);
    }
}
