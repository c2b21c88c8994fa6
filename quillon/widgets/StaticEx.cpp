#include "widgets/StaticEx.h"

#include <QMetaObject>
#include <QPainter>

CStaticEx::CStaticEx(platform::ui::COLORREF crBkgnd, const QBrush* pParentBgnBrush, QWidget* parent)
    : QWidget(parent), m_brBkgnd(platform::ui::ToQColor(crBkgnd)), m_pParentBrush(pParentBgnBrush) {
    // What is not painted stays as it was: no background of Qt's own.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

CStaticEx::~CStaticEx() = default;

void CStaticEx::publishFrame(std::shared_ptr<const QImage> frame) {
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        m_pPicture = std::move(frame);
    }
    // One queued repaint at a time; it paints whatever is newest by then.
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
    QWidget::showEvent(e);
}

void CStaticEx::paintEvent(QPaintEvent*) {
    std::shared_ptr<const QImage> pic = picture();
    QPainter p(this);
    OnEraseBkgnd(p, pic);
    OnPaint(p, pic);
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
