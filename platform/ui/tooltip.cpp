#include "platform/ui/tooltip.h"

#include "platform/ui/dialog_units.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace platform::ui {

namespace {
// Inner padding between the border and the margins, so that text never
// touches the frame.
constexpr int kPadding = 2;
}  // namespace

CToolTipCtrl::CToolTipCtrl() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(label_);
    setFont(DialogFont(QStringLiteral("メイリオ"), 9));
    initialTimer_ = new QTimer(this);
    initialTimer_->setSingleShot(true);
    connect(initialTimer_, &QTimer::timeout, this, &CToolTipCtrl::showTip);
    popTimer_ = new QTimer(this);
    popTimer_->setSingleShot(true);
    connect(popTimer_, &QTimer::timeout, this, &CToolTipCtrl::Pop);
    applyLook();
}

CToolTipCtrl::~CToolTipCtrl() = default;

bool CToolTipCtrl::Create(QWidget* owner, unsigned) {
    if (!owner || owner_) return false;
    owner_ = owner;
    // Owned by the owner, shown as a window of its own.
    setParent(owner, Qt::ToolTip | Qt::FramelessWindowHint);
    return true;
}

int CToolTipCtrl::delay(Delay which) const {
    switch (which) {
    case TTDT_INITIAL: return initial_ < 0 ? kDefaultInitial : initial_;
    case TTDT_AUTOPOP: return autoPop_ < 0 ? kDefaultAutoPop : autoPop_;
    case TTDT_RESHOW: return reshow_ < 0 ? kDefaultReshow : reshow_;
    default: return kDefaultInitial;
    }
}

void CToolTipCtrl::SetDelayTime(Delay which, int ms) {
    // Delays travel as 16-bit values; -1 (0xFFFF) asks for the default.
    int v = (ms < 0 || ms >= 0xFFFF) ? -1 : ms;
    switch (which) {
    case TTDT_INITIAL: initial_ = v; break;
    case TTDT_AUTOPOP: autoPop_ = v; break;
    case TTDT_RESHOW: reshow_ = v; break;
    case TTDT_AUTOMATIC:
        initial_ = v;
        autoPop_ = v < 0 ? -1 : v * 10;
        reshow_ = v < 0 ? -1 : v / 5;
        break;
    }
}

int CToolTipCtrl::GetDelayTime(Delay which) const { return delay(which); }

void CToolTipCtrl::SetMargin(const QMargins& m) {
    margin_ = m;
    applyLook();
}

int CToolTipCtrl::SetMaxTipWidth(int width) {
    int old = maxWidth_;
    maxWidth_ = width < 0 ? -1 : width;
    applyLook();
    return old;
}

void CToolTipCtrl::SetTipBkColor(COLORREF c) {
    bk_ = c;
    applyLook();
}

void CToolTipCtrl::SetTipTextColor(COLORREF c) {
    text_ = c;
    applyLook();
}

void CToolTipCtrl::Activate(bool active) {
    active_ = active;
    if (!active) Pop();
}

void CToolTipCtrl::applyLook() {
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(bk_));
    p.setColor(QPalette::WindowText, ToQColor(text_));
    setPalette(p);
    label_->setPalette(p);
    layout()->setContentsMargins(margin_.left() + 1 + kPadding, margin_.top() + 1 + kPadding,
                                 margin_.right() + 1 + kPadding, margin_.bottom() + 1 + kPadding);
}

bool CToolTipCtrl::AddTool(QWidget* tool, const QString& text) {
    if (!owner_ || !tool) return false;
    DelTool(tool);
    tools_.push_back(Tool{tool, text});
    // The tool's own leave, hide and disable reach the tip whether or not
    // its owner relays them.
    tool->installEventFilter(this);
    return true;
}

void CToolTipCtrl::DelTool(QWidget* tool) {
    // A tool taken out and put back (as owners re-apply their settings)
    // keeps a pending show.
    Pop();
    for (auto it = tools_.begin(); it != tools_.end(); ++it) {
        if (it->widget == tool) {
            tools_.erase(it);
            if (tool && tool != watched_) tool->removeEventFilter(this);
            return;
        }
    }
}

QString CToolTipCtrl::GetToolText(QWidget* tool) const {
    for (const auto& t : tools_)
        if (t.widget == tool) return t.text;
    return QString();
}

const CToolTipCtrl::Tool* CToolTipCtrl::toolAt(const QPoint& global) const {
    for (const auto& t : tools_) {
        if (!t.widget || !t.widget->isVisible()) continue;
        if (t.widget->rect().contains(t.widget->mapFromGlobal(global))) return &t;
    }
    return nullptr;
}

void CToolTipCtrl::watchOwnerWindow() {
    QWidget* window = owner_ ? owner_->window() : nullptr;
    if (window == watched_) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = window;
    if (window) window->installEventFilter(this);
}

bool CToolTipCtrl::ownerBlocked() const {
    // A modal window other than the one the owner sits in.
    QWidget* modal = QApplication::activeModalWidget();
    return modal && owner_ && modal != owner_->window();
}

bool CToolTipCtrl::eventFilter(QObject* watched, QEvent* e) {
    bool cancel = false;
    if (watched == watched_) {
        // The pointer left the window, another window took the focus (a
        // dialog opened over it), a modal window blocks it, or it went.
        switch (e->type()) {
        case QEvent::WindowBlocked:
        case QEvent::WindowDeactivate:
        case QEvent::Leave:
        case QEvent::Hide: cancel = true; break;
        default: break;
        }
    } else if (isToolEvent(watched)) {
        switch (e->type()) {
        case QEvent::Leave:
        case QEvent::Hide: cancel = true; break;
        case QEvent::EnabledChange: cancel = !static_cast<QWidget*>(watched)->isEnabled(); break;
        default: break;
        }
    }
    if (cancel) Cancel();
    return QWidget::eventFilter(watched, e);
}

bool CToolTipCtrl::isToolEvent(QObject* watched) const {
    for (const auto& t : tools_)
        if (t.widget == watched) return true;
    return false;
}

void CToolTipCtrl::Cancel() {
    initialTimer_->stop();
    pending_ = nullptr;
    Pop();
}

void CToolTipCtrl::RelayEvent(QObject*, QEvent* e) {
    if (!owner_ || !active_) return;
    watchOwnerWindow();
    switch (e->type()) {
    case QEvent::MouseMove: {
        lastPos_ = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        const Tool* t = toolAt(lastPos_);
        if (!t) {
            Cancel();
        } else if (!isVisible() && (t->widget != pending_ || !initialTimer_->isActive())) {
            pending_ = t->widget;
            // Coming back soon after a tip went away shows it again sooner.
            bool recent = QDateTime::currentMSecsSinceEpoch() - lastHidden_ < delay(TTDT_INITIAL);
            initialTimer_->start(recent ? delay(TTDT_RESHOW) : delay(TTDT_INITIAL));
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Leave:
        Cancel();
        break;
    default:
        break;
    }
}

void CToolTipCtrl::layOut(const QString& text) {
    label_->setText(text);
    // At its natural width up to the maximum; only a longer text wraps, at
    // the maximum (a wrapping label left to itself picks a narrow box).
    label_->setWordWrap(false);
    label_->setMinimumWidth(0);
    label_->setMaximumWidth(QWIDGETSIZE_MAX);
    const int natural = label_->sizeHint().width();
    if (maxWidth_ > 0 && natural > maxWidth_) {
        label_->setWordWrap(true);
        label_->setFixedWidth(maxWidth_);
    }
    adjustSize();
}

void CToolTipCtrl::showTip() {
    QString text = pending_ ? GetToolText(pending_) : QString();
    if (text.isEmpty() || !active_ || ownerBlocked()) return;
    // As a desktop's tips: only over the active window, and one at a time.
    if (!owner_->window()->isActiveWindow()) return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* other = qobject_cast<CToolTipCtrl*>(w); other && other != this) other->Pop();
    QToolTip::hideText();
    layOut(text);
    QPoint at = lastPos_ + QPoint(2, 20);
    if (QScreen* s = QGuiApplication::screenAt(lastPos_)) {
        QRect avail = s->availableGeometry();
        at.setX(std::min(at.x(), avail.right() - width()));
        if (at.y() + height() > avail.bottom()) at.setY(lastPos_.y() - height() - 4);
    }
    move(at);
    show();
    raise();
    popTimer_->start(delay(TTDT_AUTOPOP));
}

void CToolTipCtrl::Pop() {
    popTimer_->stop();
    if (isVisible()) {
        hide();
        lastHidden_ = QDateTime::currentMSecsSinceEpoch();
    }
}

void CToolTipCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(bk_));
    p.setPen(QColor(118, 118, 118));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace platform::ui
