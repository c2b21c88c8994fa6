#include "platform/ui/wnd.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <cmath>

namespace platform::ui {

namespace {

std::atomic<double> g_timerScale{1.0};

// Hands keyboard and mouse events to the PreTranslateMessage of every CWnd
// from the receiving widget up to its top-level window.
class PreTranslateFilter : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            break;
        default:
            return false;
        }
        if (!target->isWidgetType()) return false;
        for (QWidget* w = static_cast<QWidget*>(target); w; w = w->parentWidget()) {
            if (CWnd* wnd = CWnd::FromWidget(w))
                if (wnd->PreTranslateMessage(target, e)) return true;
            if (w->isWindow()) break;
        }
        return false;
    }
};

void installFilterOnce() {
    static PreTranslateFilter* filter = nullptr;
    if (filter || !qApp) return;
    filter = new PreTranslateFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

}  // namespace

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
    delete it->second;
    timers_.erase(it);
    return true;
}

void CWnd::KillAllTimers() {
    for (auto& [id, t] : timers_) delete t;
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
        self_, [this, msg, wParam, lParam] { WindowProc(msg, wParam, lParam); }, Qt::QueuedConnection);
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

bool CWnd::OnCmdMsg(int id, int code, int item) {
    auto it = commands_.find({id, code});
    if (it == commands_.end()) return false;
    // Copy: the handler may rebind its own entry.
    auto fn = it->second;
    fn(item);
    return true;
}

void CWnd::OnClose() { self_->close(); }

bool CWnd::PreTranslateMessage(QObject*, QEvent*) { return false; }

}  // namespace platform::ui
