#include "platform/ui/wnd.h"

#include "platform/ui/cmd_ui.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cmath>

namespace platform::ui {

namespace {

std::atomic<double> g_timerScale{1.0};

bool isInputEvent(QEvent::Type t) {
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

// What tells one input event from another: Qt hands an event that a widget
// ignored on to its parent (keys as the same object, mouse events as a
// translated copy), and each hand-on passes the application's filters again.
struct InputSignature {
    QEvent::Type type = QEvent::None;
    quint64 timestamp = 0;
    int keyOrButton = 0;
    int modifiers = 0;
    QPointF global;
    bool autoRepeat = false;

    bool operator==(const InputSignature& o) const {
        return type == o.type && timestamp == o.timestamp && keyOrButton == o.keyOrButton &&
               modifiers == o.modifiers && global == o.global && autoRepeat == o.autoRepeat;
    }
};

InputSignature signatureOf(QEvent* e) {
    InputSignature s;
    s.type = e->type();
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(e);
        s.timestamp = k->timestamp();
        s.keyOrButton = k->key();
        s.modifiers = static_cast<int>(k->modifiers());
        s.autoRepeat = k->isAutoRepeat();
    } else {
        auto* m = static_cast<QMouseEvent*>(e);
        s.timestamp = m->timestamp();
        s.keyOrButton = static_cast<int>(m->button()) | (static_cast<int>(m->buttons()) << 8);
        s.modifiers = static_cast<int>(m->modifiers());
        s.global = m->globalPosition();
    }
    return s;
}

// Hands keyboard and mouse events to the PreTranslateMessage of every CWnd
// from the receiving widget up to its top-level window, once per event: the
// hand-on of an ignored event to the parent of the widget that last received
// it is the same event and is let through untouched.
class PreTranslateFilter : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (!isInputEvent(e->type()) || !target->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(target);
        InputSignature sig = signatureOf(e);
        if (lastReceiver_ && widget == lastReceiver_->parentWidget() && sig == last_) {
            lastReceiver_ = widget;
            return false;
        }
        last_ = sig;
        lastReceiver_ = widget;
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            if (CWnd* wnd = CWnd::FromWidget(w))
                if (wnd->PreTranslateMessage(target, e)) return true;
            if (w->isWindow()) break;
        }
        return false;
    }

private:
    InputSignature last_;
    QPointer<QWidget> lastReceiver_;
};

void installFilterOnce() {
    static PreTranslateFilter* filter = nullptr;
    if (filter || !qApp) return;
    filter = new PreTranslateFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

// A timer being killed stops now; its object may be the one whose signal is
// running (KillTimer from OnTimer), so it goes once control returns.
void retire(QTimer* t) {
    t->stop();
    QObject::disconnect(t, nullptr, nullptr, nullptr);
    t->deleteLater();
}

}  // namespace

bool CCmdTarget::OnCmdMsg(int id, int code, const NotifyInfo& info) {
    auto it = commands_.find({id, code});
    if (it == commands_.end()) return false;
    // Copy: the handler may rebind its own entry.
    auto fn = it->second;
    fn(info);
    return true;
}

CWnd::CWnd(QWidget* self) : self_(self) { installFilterOnce(); }

CWnd::~CWnd() { KillAllTimers(); }

CWnd* CWnd::FromWidget(QWidget* w) { return dynamic_cast<CWnd*>(w); }

int CWnd::SetTimer(int id, unsigned ms) {
    QTimer*& t = timers_[id];
    if (!t) {
        t = new QTimer(self_);
        t->setTimerType(Qt::PreciseTimer);
        QObject::connect(t, &QTimer::timeout, self_, [this, id] { OnTimer(id); });
    }
    double scaled = std::max(1.0, std::round(ms * TimerScale()));
    t->start(static_cast<int>(std::min(scaled, 2147483647.0)));
    return id;
}

bool CWnd::KillTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    retire(it->second);
    timers_.erase(it);
    return true;
}

void CWnd::KillAllTimers() {
    for (auto& [id, t] : timers_) retire(t);
    timers_.clear();
}

bool CWnd::HasTimer(int id) const { return timers_.count(id) != 0; }

void CWnd::OnTimer(int) {}

void CWnd::SetTimerScale(double scale) { g_timerScale = scale > 0 ? scale : 1.0; }
double CWnd::TimerScale() { return g_timerScale; }

bool CWnd::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
    // The widget is the context: a message still queued when it is destroyed
    // is dropped with it.
    return QMetaObject::invokeMethod(
        self_,
        [this, msg, wParam, lParam] {
            // The message may end the window's life.
            QPointer<QWidget> self(self_);
            WindowProc(msg, wParam, lParam);
            if (self) CUpdatePass::NoteActivity(self);
        },
        Qt::QueuedConnection);
}

LRESULT CWnd::SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam) { return WindowProc(msg, wParam, lParam); }

LRESULT CWnd::WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        OnCmdMsg(static_cast<int>(LOWORD(wParam)), static_cast<int16_t>(HIWORD(wParam)));
        return 0;
    }
    auto it = messages_.find(msg);
    if (it != messages_.end()) return it->second(wParam, lParam);
    if (msg == WM_CLOSE) OnClose();
    return 0;
}

void CWnd::OnClose() { self_->close(); }

bool CWnd::PreTranslateMessage(QObject*, QEvent*) { return false; }

bool CWnd::SetWindowPos(InsertAfter after, int x, int y, int cx, int cy, unsigned flags) {
    QWidget* w = self_;
    const bool topMostChange = !(flags & SWP_NOZORDER) && (after == HWND_TOPMOST || after == HWND_NOTOPMOST);
    if (topMostChange && !w->isWindow()) return false;
    if (!(flags & SWP_NOMOVE)) w->move(x, y);
    if (!(flags & SWP_NOSIZE)) w->resize(std::max(0, cx), std::max(0, cy));
    if (topMostChange) {
        const bool on = after == HWND_TOPMOST;
        Qt::WindowFlags f = w->windowFlags();
        f.setFlag(Qt::WindowStaysOnTopHint, on);
        // QWidget::setWindowFlags would hide the window and make it anew;
        // the native window takes the hint as it is.
        w->overrideWindowFlags(f);
        if (QWindow* native = w->windowHandle()) native->setFlags(f);
    }
    if (flags & SWP_SHOWWINDOW) w->show();
    if (flags & SWP_HIDEWINDOW) w->hide();
    if (!(flags & SWP_NOZORDER)) {
        if (after == HWND_BOTTOM)
            w->lower();
        else if (after == HWND_TOP || after == HWND_TOPMOST)
            w->raise();
    }
    if (!(flags & SWP_NOACTIVATE) && w->isWindow() && w->isVisible() && !(flags & SWP_HIDEWINDOW)) w->activateWindow();
    return true;
}

bool CWnd::IsTopMost() const { return self_->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void CWnd::SetIcon(const QIcon& icon, bool) { self_->setWindowIcon(icon); }

QIcon CWnd::GetIcon(bool) const { return self_->windowIcon(); }

}  // namespace platform::ui
