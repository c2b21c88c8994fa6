// The surface static: a child window with its own background brush (and
// optionally its parent's), and the picture it paints scaled into its client
// area. It is the video surface of the stream sink: pictures are published
// from library threads with publishFrame, which schedules a repaint on the GUI
// thread (a newer frame replaces one not yet shown); painting happens only on
// the GUI thread. Whoever publishes from another thread stops doing so before
// the surface is destroyed.
#pragma once

#include "platform/ui/colour.h"

#include <QBrush>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CStaticEx : public QWidget {
    Q_OBJECT

public:
    // pParentBgnBrush is borrowed and must outlive the surface (null: none).
    explicit CStaticEx(platform::ui::COLORREF crBkgnd, const QBrush* pParentBgnBrush = nullptr,
                       QWidget* parent = nullptr);
    ~CStaticEx() override;

    // Any thread. A null frame drops the picture.
    void publishFrame(std::shared_ptr<const QImage> frame);
    void dropPicture() { publishFrame(nullptr); }
    std::shared_ptr<const QImage> picture() const;

    // The size the surface shows in device pixels, as of its last resize or
    // show; 0 x 0 before it was first shown. Any thread: the stream sink
    // converts its pictures to at most this size.
    QSize shownSize() const;

    // A picture painted over the video at `at` (surface coordinates), such
    // as a button the tile offers on its picture; a null pixmap removes it.
    // GUI thread; repaints only when it changes.
    void SetOverlay(const QPixmap& pixmap, const QPoint& at);
    QRect OverlayRect() const { return m_overlay.isNull() ? QRect() : QRect(m_overlayAt, m_overlay.size()); }

    // 1 lets the surface erase its background before painting, 0 keeps what
    // is on screen (video frames cover the whole surface). Set by the stream
    // sink and the tile from any thread.
    std::atomic<int> m_bEraseBkgnd{0};

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    // Erasing: reports done; fills only when erasing is on and there is no
    // picture (outside brush if given, else the own one).
    bool OnEraseBkgnd(QPainter& p, const std::shared_ptr<const QImage>& pic);
    void OnPaint(QPainter& p, const std::shared_ptr<const QImage>& pic);

private:
    mutable std::mutex m_pictureLock;
    std::shared_ptr<const QImage> m_pPicture;
    QPixmap m_overlay;
    QPoint m_overlayAt;
    QBrush m_brBkgnd;
    const QBrush* m_pParentBrush;
    std::atomic<bool> m_bRepaintQueued{false};
    std::atomic<uint64_t> m_shownSize{0};  // width << 32 | height
    void noteShownSize();
};
