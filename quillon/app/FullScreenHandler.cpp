/*
 * Covers the screen with the main frame and puts it back afterwards, through the one shared
 * handler g_objFullScrnHandle. ScreenNearest picks the target screen. Maximize saves the frame's
 * geometry, flags and size limits, then makes it frameless and screen-sized. Restore applies what
 * was saved. The saved rectangle doubles as the state: not empty means full screen.
 */
#include "app/FullScreenHandler.h"

#include <QGuiApplication>
#include <QScreen>

#include <limits>

CFullScreenHandler g_objFullScrnHandle;

QScreen* CFullScreenHandler::ScreenNearest(const QRect& r) {
    QScreen* best = nullptr;
    long long bestArea = 0;
    long long bestDistance = std::numeric_limits<long long>::max();
    QScreen* nearest = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const QRect common = g.intersected(r);
        // A screen that does not overlap counts 0, so it is only picked when some overlap beats 0.
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
        const QPoint d = g.center() - r.center();
        // Squared distance is enough for comparing; 1LL keeps the products out of int overflow.
        const long long distance = 1LL * d.x() * d.x() + 1LL * d.y() * d.y();
        if (distance < bestDistance) {
            bestDistance = distance;
            nearest = s;
        }
    }
    if (best) return best;
    if (nearest) return nearest;
    return QGuiApplication::primaryScreen();
}

void CFullScreenHandler::Maximize(QWidget* frame, QWidget* view) {
    if (!frame || !view || IsFullScreen()) return;
    const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    QScreen* screen = ScreenNearest(viewRect);
    if (!screen) return;
    m_rcSaved = frame->geometry();
    // An empty saved rectangle would read as not full screen, so a 1×1 one at the frame's position
    // keeps the state.
    if (m_rcSaved.isEmpty()) m_rcSaved = QRect(frame->pos(), QSize(1, 1));
    savedFlags_ = frame->windowFlags();
    savedMin_ = frame->minimumSize();
    savedMax_ = frame->maximumSize();
    // A fixed-size frame could not grow: its limits are lifted meanwhile.
    frame->setMinimumSize(0, 0);
    frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Frameless alone: the title and button hints would bring the frame back.
    frame->setWindowFlags((savedFlags_ & (Qt::WindowType_Mask | Qt::WindowStaysOnTopHint)) | Qt::FramelessWindowHint);
    frame->setGeometry(screen->geometry());
    frame->show();
    frame->raise();
}

void CFullScreenHandler::Restore(QWidget* frame) {
    if (!frame || !IsFullScreen()) return;
    frame->setWindowFlags(savedFlags_);
    frame->setMinimumSize(savedMin_);
    frame->setMaximumSize(savedMax_);
    frame->setGeometry(m_rcSaved);
    frame->show();
    frame->raise();
    m_rcSaved = QRect();
}

QSize CFullScreenHandler::GetMaxSize() const {
    QScreen* screen = nullptr;
    if (mainWindow_) screen = ScreenNearest(mainWindow_->frameGeometry());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QSize(20, 100);
    // Growing by 10 on each side and 50 above and below turns 1920 × 1080 into 1940 × 1180.
    const QRect g = screen->geometry().adjusted(-10, -50, 10, 50);
    return g.size();
}
