/*
 * Runs the video wall. CQuillonView passes Qt events to its CVideoWndMgr, switches a single tile
 * to full screen through the frame link, and shows the one pan/tilt overlay kept by
 * CPanTiltHolder. Hovering near an edge while the selected camera is connected and of the pan/tilt
 * model shows that edge's arrow. Pressing the arrow posts a move command back here, which sends a
 * PTZ record on the selected slot's P2P handle. Releasing posts stop, which is held back until the
 * move has run for kPtzMinMoveMs.
 */
#include "liveview/QuillonView.h"

#include "core/sys_settings.h"
#include "liveview/DialogPanTilt.h"
#include "liveview/frame_link.h"
#include "liveview/ioctrl_catalogue.h"
#include "liveview/pan_tilt_holder.h"
#include "liveview/panel_link.h"
#include "platform/sys/tick.h"
#include "platform/ui/grid_ctrl.h"
#include "widgets/StaticEx.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

using platform::ui::CWnd;

CQuillonView* g_QuillonView = nullptr;

namespace {

// The overlay appears only for a selected camera whose model equals this text, ignoring case.
constexpr char kPanTiltModel[] = "ZT-MN42";

// The frame's size outside full screen: the camera list shown or hidden.
QSize NormalMinTrackSize() { return QSize(400, g_objSysSettings.ShowList.load() == 0 ? 548 : 718); }

// A hover rectangle and the command its arrow posts when pressed.
struct Zone {
    QRect rect;
    int command;
};

// The four hover zones of a client area, in the order they are tested.
std::array<Zone, 4> HoverZones(const QRect& V) {
    // For an 800x600 area, dx is 40, dy 30, w4 200 and h4 150, so the first zone covers x 40..239
    // and y 150..449.
    const int W = V.width(), H = V.height();
    const int dx = W / 20, dy = H / 20;
    const int w4 = W / 4, w2 = W / 2, h4 = H / 4, h2 = H / 2;
    const int vr = V.left() + W, vb = V.top() + H;
    // span takes exclusive right and bottom edges, while QRect's two-corner form is inclusive,
    // hence the -1.
    auto span = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); };
    return {{
        {span(V.left() + dx, V.top() + h4, V.left() + w4 + dx, V.top() + h2 + h4), CQuillonView::kCmdPanTiltRight},
        {span(vr - w4 - dx, V.top() + h4, vr - dx, V.top() + h2 + h4), CQuillonView::kCmdPanTiltLeft},
        {span(V.left() + w4, V.top() + dy, V.left() + w2 + w4, V.top() + h4 + dy), CQuillonView::kCmdPanTiltUp},
        {span(V.left() + w4, vb - h4 - dy, V.left() + w2 + w4, vb - dy), CQuillonView::kCmdPanTiltDown},
    }};
}

}  // namespace

int PanTiltZoneAt(const QRect& client, const QPoint& point) {
    for (const Zone& z : HoverZones(client))
        if (z.rect.contains(point)) return z.command;
    return 0;
}

CQuillonView::CQuillonView(QWidget* parent) : QWidget(parent), CWnd(this), m_objVideoWndMgr(this, 1) {
    // Qt does not clear the background before paintEvent; every pixel is left to the manager's
    // drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking delivers moves with no button held, which the hover zones depend on.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    BindCommand(kCmdPanTiltRight, &CQuillonView::OnCommandPanTiltRIGHT);
    BindCommand(kCmdPanTiltLeft, &CQuillonView::OnCommandPanTiltLEFT);
    BindCommand(kCmdPanTiltUp, &CQuillonView::OnCommandPanTiltUP);
    BindCommand(kCmdPanTiltDown, &CQuillonView::OnCommandPanTiltDOWN);
    BindCommand(kCmdPanTiltStop, &CQuillonView::OnCommandPanTiltSTOP);
    // Double-clicks the manager receives take the same full-screen toggle as the view's own.
    m_objVideoWndMgr.SetDblClkHandler([this](unsigned flags, QPoint p) { OnLButtonDblClk(flags, p); });
    g_QuillonView = this;
    OnCreate();
}

CQuillonView::~CQuillonView() {
    // Timers, the pending deferred stop among them, are killed before the members go.
    KillAllTimers();
    m_objVideoWndMgr.SetDblClkHandler(nullptr);
    CPanTiltHolder& holder = CPanTiltHolder::Current();
    // Only an overlay parented to this view is deleted; an overlay belonging to another view is
    // left alone.
    if (holder.m_pPanTiltDlg && holder.m_pPanTiltDlg->parentWidget() == this) {
        delete holder.m_pPanTiltDlg;  // clears the holder
    }
    if (g_QuillonView == this) g_QuillonView = nullptr;
}

void CQuillonView::OnCreate() {
    for (int i = 0; i < kSlotCount; ++i) {
        CVideoWnd* t = m_objVideoWndMgr.GetVideoWndBy(static_cast<short>(i));
        if (!t) continue;
        t->OnCreate();
        // Clicks and hover over a picture belong to the wall.
        if (t->Surface()) t->Surface()->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    CPanTiltHolder& holder = CPanTiltHolder::Current();
    delete holder.m_pPanTiltDlg;  // an overlay of an earlier view
    holder.m_pPanTiltDlg = nullptr;
    auto* dlg = new CDialogPanTilt(this, 0);
    if (!dlg->Create()) {
        delete dlg;
        return;
    }
    holder.m_pPanTiltDlg = dlg;
    // Centred, shown once and hidden again right away; it stays hidden until OnMouseMove finds a
    // zone.
    dlg->move((width() - dlg->width()) / 2, (height() - dlg->height()) / 2);
    dlg->show();
    dlg->raise();
    dlg->hide();
}

void CQuillonView::SetPanelLink(IPanelLink* panel) { m_pCtrlPanel = panel; }

void CQuillonView::OnInitialUpdate() {
    if (!m_pCtrlPanel) return;
    CWnd* wnd = m_pCtrlPanel->GetPanelWnd();
    // With no panel window nothing is posted, but the manager is still given the null window.
    if (wnd) wnd->PostMessage(platform::ui::WM_USER + 1, 0, 0);
    m_objVideoWndMgr.SetCtrlPanelWnd(wnd);
}

// --- Window events.

void CQuillonView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_objVideoWndMgr.DrawVWnd(painter);
}

void CQuillonView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize(event->size().width(), event->size().height());
}

void CQuillonView::OnSize(int cx, int cy) {
    // A zero or negative size keeps the previous client rectangle and layout.
    if (cx <= 0 || cy <= 0) return;
    CVideoWndMgr& m = m_objVideoWndMgr;
    m.m_rcClient = QRect(0, 0, cx, cy);
    m.CalcuCurrentMode();
    // The frame's own resize arrives after the toggle: the full-screen tile
    // takes the new client area again and the others stay hidden.
    const short full = m.m_nWndNoFullScrn.load();
    if (full != -1) {
        m.ChgOtherWndSize(1, full);
        if (CVideoWnd* t = m.GetVideoWndBy(full)) t->CreateRgn();
    }
    if (CDialogPanTilt* dlg = CPanTiltHolder::Current().m_pPanTiltDlg) {
        // A shown arrow moves with the picture it steers (full screen and
        // back, any new size): to its edge of the new area; the next mouse
        // move decides again whether it stays. Shown, not visible: the frame
        // may be hidden for a moment while it changes its window flags.
        if (!dlg->isHidden() && dlg->Target() == this) dlg->SetGUI(this, dlg->Command());
        // Raised even while hidden, so its next show lands above the tiles.
        dlg->raise();
    }
}

void CQuillonView::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        OnLButtonDown(0, p);
        event->accept();
    } else if (event->button() == Qt::RightButton) {
        // A right-click on a tile goes on to QWidget's default handling; a click off every tile is
        // consumed here.
        if (OnRButtonDown(0, p))
            QWidget::mousePressEvent(event);
        else
            event->accept();
    } else {
        QWidget::mousePressEvent(event);
    }
}

void CQuillonView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        OnLButtonDblClk(0, event->position().toPoint());
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void CQuillonView::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(0, event->position().toPoint());
    // The base handler ignores the event, so the move also propagates to the parent.
    QWidget::mouseMoveEvent(event);
}

void CQuillonView::OnLButtonDown(unsigned nFlags, const QPoint& point) {
    CVideoWndMgr& m = m_objVideoWndMgr;
    const short idx = m.GetHitWndIndexBy(point);
    if (idx < 0) return;
    // Focus moves only in the wall layout; in full screen the shown tile keeps it, but the grid
    // and buttons still follow idx.
    if (m.m_nWndNoFullScrn.load() == -1) {
        m.SetFocusBy(idx, true);
        update();
    }
    if (m_pCtrlPanel) {
        if (platform::ui::CGridCtrl* grid = m_pCtrlPanel->GetDevGrid()) {
            // Selects columns 0..3 of row idx and puts focus on column 2, taking the grid row to
            // be the slot index.
            grid->SetSelectedRange(idx, 0, idx, 3, false);
            grid->SetFocusCell(idx, 2);
        }
        m_pCtrlPanel->UpdateTbtnStatus(idx);
    }
    CDevInfo* s = m.GetDevInfoBy(static_cast<unsigned>(idx));
    CVideoWnd* t = m.GetVideoWndBy(idx);
    if (s && t) {
        const int state = s->m_nState.load();
        // A tile's snapshot button acts only while its camera is connecting or connected.
        if ((state == DEVSTATE_CONNECTING || state == DEVSTATE_CONNECTED) && t->CheckClickVideoBtn(nFlags, point) == CVideoWnd::kClickSnapshot &&
            m_pCtrlPanel)
            m_pCtrlPanel->OnBnClickedBtnSnapShot();
    }
}

bool CQuillonView::OnRButtonDown(unsigned /*nFlags*/, const QPoint& point) {
    return m_objVideoWndMgr.GetHitWndIndexBy(point) >= 0;
}

void CQuillonView::OnLButtonDblClk(unsigned /*nFlags*/, const QPoint& point) {
    CVideoWndMgr& m = m_objVideoWndMgr;
    const short idx = m.GetHitWndIndexBy(point);
    if (idx < 0 || idx >= kSlotCount) return;
    CVideoWnd* t = m.GetVideoWndBy(idx);
    if (!t) return;
    const bool tileWasFull = m.m_nWndNoFullScrn.load() != -1;
    // Without a frame link, the tile's own full-screen state decides.
    const bool frameWasFull = m_pFrame ? m_pFrame->IsFullScreen() : tileWasFull;

    // Leaving full screen restores the minimum size for the list being shown or hidden, brings the
    // dock back and gives the tile its normal status mode.
    if (frameWasFull) {
        if (m_pFrame) {
            m_pFrame->SetMinTrackSize(NormalMinTrackSize());
            m_pFrame->ShowDockBar(true);
            m_pFrame->Restore();
        }
        t->SetStatus(t->StatusMode());
        update();
    } else {
        if (m_pFrame) {
            m_pFrame->SetMinTrackSize(m_pFrame->GetMaxSize());
            m_pFrame->ShowDockBar(false);
            m_pFrame->Maximize(this);
        }
        t->SetStatus(static_cast<short>(4));
    }

    // The frame and the tile are switched separately, each from its own earlier state.
    if (!tileWasFull) {
        m.SetWndIndexFullScrn(idx);
        m.ChgOtherWndSize(1, idx);
        t->CreateRgn();
    } else {
        m.ChgOtherWndSize(0, idx);
        // -1 is the value tested throughout for no full-screen tile; the mode is recalculated once
        // it is cleared.
        m.m_nWndNoFullScrn = -1;
        m.CalcuCurrentMode();
    }
    update();
}

bool CQuillonView::PreTranslateMessage(QObject* target, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        const bool full = m_pFrame ? m_pFrame->IsFullScreen() : m_objVideoWndMgr.m_nWndNoFullScrn.load() != -1;
        // Reuses the double-click toggle at the cursor's current position in view coordinates.
        if (full) OnLButtonDblClk(1, mapFromGlobal(QCursor::pos()));
    }
    return CWnd::PreTranslateMessage(target, event);
}

// --- Pan/tilt.

void CQuillonView::OnMouseMove(unsigned /*nFlags*/, const QPoint& point) {
    // The overlay steers the selected slot, not the one under the pointer.
    CDevInfo* s = m_objVideoWndMgr.GetDevInfoBy(static_cast<unsigned>(m_objVideoWndMgr.m_nSelDevIndex.load()));
    CDialogPanTilt* dlg = CPanTiltHolder::Current().m_pPanTiltDlg;
    if (!s || !s->IsConnected()) {
        // An arrow left from a connection that ended goes with it.
        HidePanTiltOverlay();
        return;
    }
    if (!dlg) return;
    if (QString::fromStdString(s->DevInfoRecord().Model()).compare(QLatin1String(kPanTiltModel), Qt::CaseInsensitive) != 0) {
        if (dlg->isVisible()) dlg->hide();
        return;
    }
    // An overlay still shown for another target is hidden before this view takes it over.
    if (dlg->Target() != this && dlg->isVisible()) dlg->hide();
    const int command = PanTiltZoneAt(rect(), point);
    if (command == 0) {
        if (dlg->isVisible()) dlg->hide();
        return;
    }
    // A shown arrow stays where it is until the pointer leaves every zone, even if the pointer
    // passes straight into another zone.
    if (dlg->isVisible()) return;
    dlg->SetGUI(this, command);
    dlg->show();
    dlg->raise();
}

void CQuillonView::SendPtz(uint8_t code) {
    CDevInfo* s = m_objVideoWndMgr.GetDevInfoBy(static_cast<unsigned>(m_objVideoWndMgr.m_nSelDevIndex.load()));
    if (!s) return;
    // Needs a UID and a handle for the slot's channel; without them the command is dropped with no
    // report.
    HB_HANDLE h = s->HasUID() ? s->GetP2PHandle(s->m_nChannel.load()) : nullptr;
    if (!h) return;
    const ioctrl::Bytes record = ioctrl::PtzCmd(code);
    apiSendIOCtrl(h, ioctrl::PTZCMD, record.data(), static_cast<uint32_t>(record.size()));
}

void CQuillonView::MovePtz(uint8_t code) {
    if (!m_objVideoWndMgr.GetDevInfoBy(static_cast<unsigned>(m_objVideoWndMgr.m_nSelDevIndex.load()))) return;
    // A new move outlives a stop still waiting for the last one.
    if (m_nPTZStopTimer != 0) {
        KillTimer(m_nPTZStopTimer);
        m_nPTZStopTimer = 0;
    }
    SendPtz(code);
    // OnCommandPanTiltSTOP measures the minimum move time from this tick.
    m_dwPTZMoveTick = platform::TickCount();
}

void CQuillonView::OnCommandPanTiltRIGHT() { MovePtz(6); }
void CQuillonView::OnCommandPanTiltLEFT() { MovePtz(3); }
void CQuillonView::OnCommandPanTiltUP() { MovePtz(1); }
void CQuillonView::OnCommandPanTiltDOWN() { MovePtz(2); }

void CQuillonView::OnCommandPanTiltSTOP() {
    if (!m_objVideoWndMgr.GetDevInfoBy(static_cast<unsigned>(m_objVideoWndMgr.m_nSelDevIndex.load()))) return;
    // A release 200 ms after the press starts a 500 ms timer, so the stop goes out about 700 ms
    // after the move began; a release after 500 ms stops at once.
    if (platform::TicksSince(m_dwPTZMoveTick) < kPtzMinMoveMs) {
        // Only one deferred stop runs at a time, and a second release does not restart it.
        if (m_nPTZStopTimer == 0) m_nPTZStopTimer = SetTimer(kPtzStopTimer, kPtzMinMoveMs);
        return;
    }
    SendPtz(0);
}

void CQuillonView::OnTimer(int id) {
    // Id 0 is excluded so that an unset timer field never matches. The timer is killed before the
    // stop re-runs, so it fires once, and by then the move is old enough for the stop to be sent.
    if (id != 0 && id == m_nPTZStopTimer) {
        KillTimer(id);
        m_nPTZStopTimer = 0;
        OnCommandPanTiltSTOP();
        return;
    }
    CWnd::OnTimer(id);
}
