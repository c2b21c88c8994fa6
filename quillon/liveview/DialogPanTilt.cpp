#include "liveview/DialogPanTilt.h"

#include "liveview/pan_tilt_holder.h"
#include "liveview/video_wnd.h"
#include "platform/ui/resources.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using platform::ui::CWnd;

CDialogPanTilt::CDialogPanTilt(QWidget* pParent, int bModal_)
    : CDialog(kTemplateId, pParent), bModal(bModal_), m_pParent(pParent) {
    // The tile's relay limit finds the overlay among the view's children.
    setObjectName(QString::fromLatin1(CVideoWnd::kPanTiltObjectName));
}

CDialogPanTilt::~CDialogPanTilt() {
    CPanTiltHolder& holder = CPanTiltHolder::Current();
    if (holder.m_pPanTiltDlg == this) holder.m_pPanTiltDlg = nullptr;
}

bool CDialogPanTilt::Create(const char* /*lpszTemplateName*/, QWidget* /*pParentWnd*/) {
    // A child of the view (its template says so): placed in the view's
    // coordinates, over the surfaces, never a window of its own.
    if (!CDialog::Create(m_pParent)) return false;
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    return true;
}

bool CDialogPanTilt::OnInitDialog() {
    // The face decides the size, not the template.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_objFace.SetGUI(this, platform::ui::LoadBitmap(BitmapIdFor(kFirstCommand)));
    return true;
}

unsigned CDialogPanTilt::BitmapIdFor(int nPT) {
    switch (nPT) {
        case 32786: return 1623;
        case 32787: return 1624;
        case 32788: return 1625;
        case 32789: return 1626;
        default: return 0;
    }
}

QPoint CDialogPanTilt::PlaceFor(int nPT, const QRect& T, const QSize& c) {
    const int W = T.width(), H = T.height();
    const int right = T.left() + W, bottom = T.top() + H;
    switch (nPT) {
        case 32786: return {T.left() + W / 20, T.top() + H / 2 - c.height() / 2};
        case 32787: return {right - c.width() - W / 20, T.top() + H / 2 - c.height() / 2};
        case 32788: return {T.left() + W / 2 - c.width() / 2, T.top() + H / 20};
        case 32789: return {T.left() + W / 2 - c.width() / 2, bottom - c.height() - H / 20};
        default: return T.topLeft();
    }
}

void CDialogPanTilt::SetGUI(CWnd* target, int command) {
    pTarget = target;
    m_pTargetWidget = target ? target->Widget() : nullptr;
    nPT = command;
    if (unsigned id = BitmapIdFor(command)) m_objFace.SetGUI(this, platform::ui::LoadBitmap(id));
    QWidget* t = m_pTargetWidget.data();
    QWidget* parent = parentWidget();
    if (!t || !parent) return;
    // The target's rectangle where the overlay lives (its parent's frame).
    const QRect T(t == parent ? QPoint(0, 0) : t->mapTo(parent, QPoint(0, 0)), t->size());
    move(PlaceFor(command, T, size()));
    update();
}

void CDialogPanTilt::PostToTarget(int id) {
    if (pTarget && m_pTargetWidget)
        pTarget->PostMessage(platform::ui::WM_COMMAND, platform::ui::MAKEWPARAM(static_cast<unsigned>(id), 0),
                             reinterpret_cast<platform::ui::LPARAM>(this));
}

void CDialogPanTilt::paintEvent(QPaintEvent*) {
    if (isMinimized()) return;
    QPainter painter(this);
    m_objFace.OnPaint(this, painter);
}

void CDialogPanTilt::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return CDialog::mousePressEvent(event);
    m_bPressed = true;
    PostToTarget(nPT);
    event->accept();
}

void CDialogPanTilt::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a quick pair is a press like the first.
    mousePressEvent(event);
}

void CDialogPanTilt::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return CDialog::mouseReleaseEvent(event);
    // Wherever the pointer is now: a camera must never keep moving.
    m_bPressed = false;
    PostToTarget(kStopCommand);
    event->accept();
}

void CDialogPanTilt::hideEvent(QHideEvent* event) {
    if (m_bPressed) {
        m_bPressed = false;
        PostToTarget(kStopCommand);
    }
    CDialog::hideEvent(event);
}

bool CDialogPanTilt::PreTranslateMessage(QObject* target, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Esc must not end the overlay like a dialog. The view is our parent,
        // so the key reaches its own pre-translation next anyway; a target
        // elsewhere is asked here.
        QWidget* t = m_pTargetWidget.data();
        if (pTarget && t && !t->isAncestorOf(this)) return pTarget->PreTranslateMessage(target, event);
        return false;
    }
    return CDialog::PreTranslateMessage(target, event);
}
