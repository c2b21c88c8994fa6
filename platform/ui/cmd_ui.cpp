/*
 * Keeps controls' enabled, checked and text state current by asking a command target.
 * UpdateDialogControls sends CN_UPDATE_COMMAND_UI to the target for every control with an id under
 * a window. Each call carries a CCmdUI that applies the handler's calls to the widget. CUpdatePass
 * runs this on its window on a timer, and also soon after key, mouse or wheel input in that
 * window, which it sees through an application-wide event filter. Requests are merged into one
 * pass per event-loop turn.
 */
#include "platform/ui/cmd_ui.h"

#include "platform/ui/controls.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace platform::ui {

// m_bHandled records that some handler answered; each setter applies to the menu action, the
// widget, or both, whichever is set.
void CCmdUI::Enable(bool on) {
    m_bHandled = true;
    if (m_pItem) m_pItem->setEnabled(on);
    if (m_pOther) m_pOther->setEnabled(on);
}

void CCmdUI::SetCheck(int check) {
    m_bHandled = true;
    if (m_pItem) {
        m_pItem->setCheckable(true);
        m_pItem->setChecked(check != 0);
    }
    if (m_pOther) SetWidgetCheck(m_pOther, check);
}

void CCmdUI::SetText(const QString& text) {
    m_bHandled = true;
    if (m_pItem) m_pItem->setText(text);
    if (m_pOther) SetWidgetText(m_pOther, text);
}

void UpdateDialogControls(CCmdTarget* target, QWidget* root) {
    if (!target || !root) return;
    // Collect first: a handler may add or remove controls.
    QList<QPointer<QWidget>> controls;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (ControlId(w) < 0) continue;
        bool inOtherWindow = false;
        // Controls inside a nested top-level window, such as a child dialog, are left to that
        // window.
        for (QWidget* p = w; p && p != root; p = p->parentWidget())
            if (p->isWindow()) {
                inOtherWindow = true;
                break;
            }
        if (!inOtherWindow) controls.append(w);
    }
    for (const QPointer<QWidget>& w : controls) {
        // The QPointer is null when an earlier handler deleted the widget.
        if (!w) continue;
        CCmdUI ui(ControlId(w), w);
        target->OnCmdMsg(ui.m_nID, CN_UPDATE_COMMAND_UI, NotifyInfo(&ui));
    }
}

CUpdatePass::CUpdatePass(QWidget* window, CCmdTarget* target) : QObject(window), window_(window), target_(target) {
    // Of finds the pass by this object name.
    setObjectName(QStringLiteral("platformUpdatePass"));
    interval_ = new QTimer(this);
    connect(interval_, &QTimer::timeout, this, &CUpdatePass::RunNow);
    interval_->start(kUpdateIntervalMs);
    if (qApp) qApp->installEventFilter(this);
}

CUpdatePass::~CUpdatePass() {
    if (qApp) qApp->removeEventFilter(this);
}

void CUpdatePass::Request() {
    // pending_ merges all requests made before the queued call runs into one pass. A request made
    // during a pass is dropped.
    if (pending_ || running_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A timer pass may run first and clear pending_, and then this queued call does nothing.
        if (pending_) RunNow();
    });
}

void CUpdatePass::RunNow() {
    pending_ = false;
    // running_ blocks re-entry if a handler spins the event loop.
    if (running_ || !window_) return;
    running_ = true;
    ++passes_;
    UpdateDialogControls(target_, window_);
    running_ = false;
    // The period counts from the last pass.
    interval_->start(kUpdateIntervalMs);
}

CUpdatePass* CUpdatePass::Of(QWidget* w) {
    // Only direct children of the top-level window are searched, where the constructor places the
    // pass.
    QWidget* window = w ? w->window() : nullptr;
    return window ? window->findChild<CUpdatePass*>(QStringLiteral("platformUpdatePass"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void CUpdatePass::NoteActivity(QWidget* w) {
    if (CUpdatePass* p = Of(w)) p->Request();
}

bool CUpdatePass::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        if (watched->isWidgetType() && window_ && static_cast<QWidget*>(watched)->window() == window_) Request();
        break;
    default:
        break;
    }
    // Returning false passes every event on: the filter only watches.
    return false;
}

}  // namespace platform::ui
