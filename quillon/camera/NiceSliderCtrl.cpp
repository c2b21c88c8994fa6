/*
 * The player's seek slider. Mouse presses, moves and releases place the thumb under the pointer
 * through MoveThumb, and each change is posted to onScroll as TB_THUMBTRACK. A release after any
 * change also posts TB_THUMBPOSITION. Keyboard and wheel steps come through actionTriggered
 * instead. Every notification goes through Post, which queues the handler call so it runs after
 * the current event returns. m_bDragging and m_bMoved carry the drag state from press to release.
 */
#include "camera/NiceSliderCtrl.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cmath>

CNiceSliderCtrl::CNiceSliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBothSides);
    // Keyboard and wheel steps seek to the slider's own value.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // Only step actions (single, page, to minimum or maximum) notify here; mouse-driven moves
        // notify through the mouse handlers.
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
        // The value is applied after this signal; read it once it is.
        QMetaObject::invokeMethod(this, [this] { Post(TB_THUMBPOSITION, value()); }, Qt::QueuedConnection);
    });
}

// The channel is split into maximum + 1 - minimum steps, and subtracting f keeps f = 1 on maximum.
// With 0..99: f = 0 gives 0.5, so 0; f = 0.5 gives 50; f = 1 gives 99.5, so 99.
int CNiceSliderCtrl::PositionFor(double f, int minimum, int maximum) {
    return static_cast<int>(minimum + (maximum + 1 - minimum) * f + 0.5 - f);
}

bool CNiceSliderCtrl::MoveThumb(const QPoint& point) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const int span = groove.right() - groove.left();
    // A groove of zero width maps every point to the minimum.
    double f = span > 0 ? double(point.x() - groove.left()) / span : 0.0;
    f = std::clamp(f, 0.0, 1.0);
    const int position = std::clamp(PositionFor(f, minimum(), maximum()), minimum(), maximum());
    // An unchanged position returns false, so callers post nothing for it.
    if (position == value()) return false;
    // setValue emits no signals here; the owner hears of the change only through Post.
    blockSignals(true);
    setValue(position);
    blockSignals(false);
    return true;
}

void CNiceSliderCtrl::Post(int code, int position) {
    if (!onScroll) return;
    // The queued call runs the handler that was set when the notification was posted.
    auto handler = onScroll;
    QMetaObject::invokeMethod(this, [handler, code, position] { handler(code, position); }, Qt::QueuedConnection);
}

void CNiceSliderCtrl::mousePressEvent(QMouseEvent* e) {
    // While seeking is off, m_bDragging stays false, so later moves and releases fall through to
    // QSlider.
    if (!m_bSeekEnabled) {
        e->accept();  // ignored entirely
        return;
    }
    m_bDragging = true;
    // Focus lets the keyboard steps that follow reach this slider.
    setFocus();
    if (MoveThumb(e->pos())) {
        m_bMoved = true;
        Post(TB_THUMBTRACK, value());
    }
    e->accept();
}

void CNiceSliderCtrl::mouseMoveEvent(QMouseEvent* e) {
    if (!m_bDragging) return QSlider::mouseMoveEvent(e);
    if (MoveThumb(e->pos())) {
        m_bMoved = true;
        Post(TB_THUMBTRACK, value());
    }
    e->accept();
}

void CNiceSliderCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_bDragging) return QSlider::mouseReleaseEvent(e);
    m_bDragging = false;
    if (MoveThumb(e->pos())) {
        m_bMoved = true;
        Post(TB_THUMBTRACK, value());
    }
    // The final position is posted only if the thumb moved at some point during this press, and
    // the flag is cleared for the next drag.
    if (m_bMoved) {
        Post(TB_THUMBPOSITION, value());
        m_bMoved = false;
    }
    e->accept();
}
