/*
 * Implements an owner-drawn image button. AutoLoad puts it in a dialog control's place and marks
 * it attached. SetStateBitmaps, which works only after that, loads five state bitmaps, sizes the
 * button to the normal one and marks it ready. paintEvent packs pressed, disabled and focus into
 * item-state bits, and DrawItem draws the bitmap that ChooseState picks. The mouse, focus and
 * release handlers keep the hover and capture flags in step, and entering hover re-applies the
 * stored tooltip settings. PreTranslateMessage turns Enter into Space and relays mouse events to
 * the tooltip.
 */
#include "widgets/ButtonPv.h"

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

using namespace platform::ui;

CButtonPv::CButtonPv() : CWnd(this) {
    // Enter is turned into Space here; the dialog must not make this button
    // its default when it has the focus.
    setAutoDefault(false);
    // Tracking lets moves with no button held reach mouseMoveEvent, which is where hover starts.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
}

CButtonPv::~CButtonPv() {
    // Returns 0 and does nothing when there is no tooltip.
    DeleteToolTip();
    m_bCapture = false;
}

int CButtonPv::AutoLoad(unsigned nID, QWidget* pParent) {
    auto* dlg = dynamic_cast<CDialog*>(pParent);
    // On failure the button stays unattached, so SetStateBitmaps and SetToolTip later do nothing.
    if (!dlg || !dlg->SubclassDlgItem(static_cast<int>(nID), this)) return 0;
    m_nCtrlId = nID;
    m_bAttached = 1;
    return 1;
}

void CButtonPv::SetStateBitmaps(unsigned nNormal, unsigned nPressed, unsigned nDisabled, unsigned nHover,
                                unsigned nFocus) {
    // When the button is not attached, m_bReady stays 0 and DrawItem paints nothing.
    if (!m_bAttached) return;
    const unsigned ids[kStateCount] = {nNormal, nPressed, nDisabled, nHover, nFocus};
    for (int i = 0; i < kStateCount; ++i) m_bitmaps[i] = LoadBitmap(ids[i]);
    // The button takes the normal bitmap's size. With a 64 x 32 normal bitmap, every state is
    // drawn clipped to 64 x 32.
    m_sizeBitmap = m_bitmaps[kNormal].size();
    for (int i = 0; i < kStateCount; ++i) m_states[i] = StateBitmap{&m_bitmaps[i], QPoint(0, 0)};
    resize(m_sizeBitmap);  // keeps the top-left corner
    m_bReady = 1;
    update();
}

int CButtonPv::SetToolTip(const QString* strToolString, int nAutoPop, int nInitial, int nReShow,
                          const QMargins* rctMargin, int nMaxWidth, const COLORREF* colorBkgd,
                          const COLORREF* colorText) {
    // A second tooltip is refused until DeleteToolTip runs; null or empty text is refused too.
    if (!m_bAttached || m_pToolTip || !strToolString || strToolString->isEmpty()) return 0;
    auto* tip = new CToolTipCtrl;
    if (!tip->Create(this, TTS_NOPREFIX)) {
        delete tip;
        return 0;
    }
    m_pToolTip = tip;
    m_nAutoPop = nAutoPop;
    m_nInitial = nInitial;
    m_nReShow = nReShow;
    m_rcMargin = rctMargin ? *rctMargin : QMargins();
    m_nMaxWidth = nMaxWidth;
    // A null colour pointer keeps the new control's own colour.
    m_crBkgd = colorBkgd ? *colorBkgd : tip->GetTipBkColor();
    m_crText = colorText ? *colorText : tip->GetTipTextColor();
    // At most 1,023 UTF-16 units, never half a surrogate pair.
    QString text = *strToolString;
    if (text.size() > kMaxToolTipChars) {
        int n = kMaxToolTipChars;
        // For example, with 1,030 units and a high surrogate at index 1,022, n drops to 1,022.
        if (text.at(n - 1).isHighSurrogate()) --n;
        text.truncate(n);
    }
    m_strToolTip = text;
    ResetToolTip();
    return 1;
}

int CButtonPv::DeleteToolTip() {
    if (!m_pToolTip) return 0;
    delete m_pToolTip;
    m_pToolTip = nullptr;
    // Back to the -1 defaults, which ResetToolTip passes on as -1.
    m_nAutoPop = m_nInitial = m_nReShow = -1;
    m_rcMargin = QMargins();
    m_nMaxWidth = -1;
    m_crBkgd = m_crText = 0;
    m_strToolTip.clear();
    return 1;
}

int CButtonPv::ResetToolTip() {
    if (!m_pToolTip) return 0;
    // Each delay travels as a 16-bit value; -1 asks for the control's default.
    auto delay16 = [](int ms) { return static_cast<int16_t>(ms) < 0 ? -1 : static_cast<int>(static_cast<uint16_t>(ms)); };
    m_pToolTip->SetDelayTime(CToolTipCtrl::TTDT_AUTOPOP, delay16(m_nAutoPop));
    m_pToolTip->SetDelayTime(CToolTipCtrl::TTDT_INITIAL, delay16(m_nInitial));
    m_pToolTip->SetDelayTime(CToolTipCtrl::TTDT_RESHOW, delay16(m_nReShow));
    m_pToolTip->SetMargin(m_rcMargin);
    m_pToolTip->SetMaxTipWidth(m_nMaxWidth);
    m_pToolTip->SetTipBkColor(m_crBkgd);
    m_pToolTip->SetTipTextColor(m_crText);
    m_pToolTip->Activate(true);
    // Removing the tool first keeps a single registration, since this runs again on each hover
    // entry and after releases.
    m_pToolTip->DelTool(this);
    return m_pToolTip->AddTool(this, m_strToolTip) ? 1 : 0;
}

CButtonPv::State CButtonPv::ChooseState(unsigned itemState, unsigned action, bool hover) {
    bool selected = itemState & ODS_SELECTED;
    bool disabled = itemState & ODS_DISABLED;
    // When selected and disabled are both set, the state falls through to hover, focus or normal.
    if (selected && !disabled) return kPressed;
    if (disabled && !selected) return kDisabled;
    if (hover) return kHover;
    if ((itemState & ODS_FOCUS) || (action & ODA_FOCUS)) return kFocus;
    return kNormal;
}

void CButtonPv::DrawItem(QPainter& p, unsigned itemState, unsigned action) {
    if (!m_bReady) return;
    // paintEvent always passes ODA_DRAWENTIRE, so this filter only affects direct callers.
    if (!(action & (ODA_DRAWENTIRE | ODA_SELECT | ODA_FOCUS))) return;
    State s = ChooseState(itemState, action, m_bHover != 0);
    // The state is recorded even when its bitmap then draws nothing.
    m_lastDrawn = s;
    const StateBitmap& sb = m_states[s];
    // A bitmap that failed to load draws nothing.
    if (!sb.bitmap || sb.bitmap->isNull()) return;
    p.drawPixmap(QPoint(0, 0), *sb.bitmap, QRect(sb.origin, size()));
}

void CButtonPv::paintEvent(QPaintEvent*) {
    QPainter p(this);
    unsigned state = 0;
    if (isDown()) state |= ODS_SELECTED;
    if (!isEnabled()) state |= ODS_DISABLED;
    if (hasFocus()) state |= ODS_FOCUS;
    DrawItem(p, state, ODA_DRAWENTIRE);
}

void CButtonPv::OnMouseMove(bool inside, Qt::MouseButtons buttons) {
    // Hover starts only while the button's window is active; a move in an inactive window changes
    // nothing.
    if (!m_bHover && inside && window()->isActiveWindow()) {
        m_bHover = 1;
        if (!m_bCapture) {
            ResetToolTip();
            m_bCapture = true;
        }
        update();
    } else if (m_bHover && !inside) {
        m_bHover = 0;
        // While the left button is held outside the button, the capture flag stays set.
        if (!(buttons & Qt::LeftButton)) m_bCapture = false;
        update();
    }
}

void CButtonPv::mouseMoveEvent(QMouseEvent* e) {
    // The position is checked against rect() because moves outside the button still arrive while a
    // button is held.
    OnMouseMove(rect().contains(e->position().toPoint()), e->buttons());
    QPushButton::mouseMoveEvent(e);
}

void CButtonPv::leaveEvent(QEvent* e) {
    // A leave counts as a move outside, using the buttons held at that moment.
    OnMouseMove(false, QGuiApplication::mouseButtons());
    QPushButton::leaveEvent(e);
}

void CButtonPv::mouseReleaseEvent(QMouseEvent* e) {
    // The click handler may delete this button; self turns null then, and no member is touched
    // afterwards.
    QPointer<CButtonPv> self(this);
    // Default handling ends the click's capture (and may run the click's
    // handler, which may change this button's look).
    m_bCapture = false;
    QPushButton::mouseReleaseEvent(e);
    if (!self) return;
    // Still hovering resumes the capture; otherwise the tooltip is re-armed.
    if (m_bHover)
        m_bCapture = true;
    else
        ResetToolTip();
}

void CButtonPv::focusInEvent(QFocusEvent* e) {
    QPushButton::focusInEvent(e);
    update();
}

void CButtonPv::focusOutEvent(QFocusEvent* e) {
    QPushButton::focusOutEvent(e);
    // Losing focus ends hover and capture together.
    if (m_bHover) {
        m_bHover = 0;
        m_bCapture = false;
    }
    update();
}

void CButtonPv::changeEvent(QEvent* e) {
    QPushButton::changeEvent(e);
    // A repaint is needed so the disabled bitmap shows or goes away.
    if (e->type() == QEvent::EnabledChange) update();
}

bool CButtonPv::PreTranslateMessage(QObject* target, QEvent* e) {
    if (target != this) return false;
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            // Enter clicks the focused image button, not the dialog's default.
            QKeyEvent space(e->type(), Qt::Key_Space, k->modifiers(), QStringLiteral(" "), k->isAutoRepeat());
            QCoreApplication::sendEvent(this, &space);
            // Both press and release are converted, so Space gets a matching pair; true swallows
            // the original Enter.
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        // The tooltip sees mouse events for its timing, and false still lets the button handle
        // them.
        if (m_pToolTip) m_pToolTip->RelayEvent(target, e);
        break;
    default:
        break;
    }
    return false;
}
