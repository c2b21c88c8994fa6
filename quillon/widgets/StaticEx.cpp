#include "widgets/StaticEx.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>

#include <chrono>

CStaticEx::CStaticEx(platform::ui::COLORREF crBkgnd, const QBrush* pParentBgnBrush, QWidget* parent)
    : QWidget(parent), m_brBkgnd(platform::ui::ToQColor(crBkgnd)), m_pParentBrush(pParentBgnBrush) {
    // What is not painted stays as it was: no background of Qt's own.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

CStaticEx::~CStaticEx() {
    if (m_beforeDestroy) m_beforeDestroy();
}

void CStaticEx::publishFrame(std::shared_ptr<const QImage> frame) {
    {
        std::unique_lock<std::mutex> lock(m_pictureLock);
        if (!frame) {
            m_waiting.clear();
            m_pPicture = nullptr;
            m_bPainted = false;
            // Room again for a publisher that waits.
            m_pictureTaken.notify_all();
        } else if (QThread::currentThread() == thread()) {
            // No paint can come before this caller returns to the event
            // loop: the newest picture replaces every one not yet painted.
            m_nPicturesReplaced += m_waiting.size() + (m_pPicture && !m_bPainted ? 1 : 0);
            m_waiting.clear();
            m_pPicture = std::move(frame);
            m_bPainted = false;
        } else {
            auto full = [this] { return static_cast<int>(m_waiting.size()) >= kMaxWaiting; };
            if (full()) {
                m_pictureTaken.wait_for(lock, std::chrono::milliseconds(m_maxWaitMs.load()),
                                        [&] { return !full() || !m_bVisible.load(); });
            }
            if (!m_pPicture || m_bPainted) {
                // Nothing waits (the one on screen was painted, or dropped).
                m_pPicture = std::move(frame);
                m_bPainted = false;
            } else {
                if (full()) {
                    m_waiting.pop_back();
                    ++m_nPicturesReplaced;
                }
                m_waiting.push_back(std::move(frame));
            }
        }
    }
    queueRepaint();
}

void CStaticEx::queueRepaint() {
    // One queued repaint at a time; it paints the picture due by then.
    if (!m_bRepaintQueued.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_bRepaintQueued = false;
                update();
            },
            Qt::QueuedConnection);
    }
}

std::shared_ptr<const QImage> CStaticEx::picture() const {
    std::lock_guard<std::mutex> lock(m_pictureLock);
    return m_pPicture;
}

QSize CStaticEx::shownSize() const {
    const uint64_t v = m_shownSize.load();
    return QSize(static_cast<int>(v >> 32), static_cast<int>(v & 0xFFFFFFFFu));
}

void CStaticEx::noteShownSize() {
    const qreal ratio = devicePixelRatioF();
    const auto w = static_cast<uint64_t>(qMax(0, qRound(width() * ratio)));
    const auto h = static_cast<uint64_t>(qMax(0, qRound(height() * ratio)));
    m_shownSize.store((w << 32) | h);
}

void CStaticEx::resizeEvent(QResizeEvent* e) {
    noteShownSize();
    QWidget::resizeEvent(e);
}

void CStaticEx::showEvent(QShowEvent* e) {
    noteShownSize();
    m_bVisible = true;
    QWidget::showEvent(e);
}

void CStaticEx::hideEvent(QHideEvent* e) {
    {
        // A publisher waiting for a paint that will not come goes on.
        std::lock_guard<std::mutex> lock(m_pictureLock);
        m_bVisible = false;
    }
    m_pictureTaken.notify_all();
    QWidget::hideEvent(e);
}

void CStaticEx::paintEvent(QPaintEvent* e) {
    std::shared_ptr<const QImage> pic = picture();
    {
        QPainter p(this);
        OnEraseBkgnd(p, pic);
        OnPaint(p, pic);
    }
    // A paint of part of the surface (the overlay's) has not shown it.
    if (pic && e->region().contains(rect())) painted(pic);
}

void CStaticEx::painted(const std::shared_ptr<const QImage>& pic) {
    bool next = false;
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        if (pic != m_pPicture) return;  // dropped meanwhile
        m_bPainted = true;
        if (!m_waiting.empty()) {
            m_pPicture = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_bPainted = false;
            next = true;
        }
    }
    if (!next) return;
    m_pictureTaken.notify_all();
    queueRepaint();
}

bool CStaticEx::OnEraseBkgnd(QPainter& p, const std::shared_ptr<const QImage>& pic) {
    if (!m_bEraseBkgnd) return true;
    if (!pic) p.fillRect(rect(), m_pParentBrush ? *m_pParentBrush : m_brBkgnd);
    return true;
}

void CStaticEx::OnPaint(QPainter& p, const std::shared_ptr<const QImage>& pic) {
    if (pic && !pic->isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), *pic);
    }
    if (!m_overlay.isNull()) p.drawPixmap(m_overlayAt, m_overlay);
}

void CStaticEx::SetOverlay(const QPixmap& pixmap, const QPoint& at) {
    if (pixmap.cacheKey() == m_overlay.cacheKey() && at == m_overlayAt) return;
    const QRect before = OverlayRect();
    m_overlay = pixmap;
    m_overlayAt = at;
    // Where it was, the next picture (or the erased background) shows again.
    m_bEraseBkgnd = 1;
    update(before.united(OverlayRect()));
}
