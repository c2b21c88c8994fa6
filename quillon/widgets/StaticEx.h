// The surface static: a child window with its own background brush (and
// optionally its parent's), and the picture it paints scaled into its client
// area. It is the video surface of the stream sink: pictures are published
// from library threads with publishFrame and painted on the GUI thread, each
// one, in the order they came. A few may wait for their paint; a publisher on
// another thread that finds them waiting waits too while the surface is
// visible, as a sink that drew on its own thread would be held up by the
// drawing, so no picture is lost to a GUI that is briefly behind. On the GUI
// thread itself the newest picture replaces those not yet painted. Whoever
// publishes from another thread stops doing so before the surface is
// destroyed.
#pragma once

#include "platform/ui/colour.h"

#include <QBrush>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CStaticEx : public QWidget {
    Q_OBJECT

public:
    // pParentBgnBrush is borrowed and must outlive the surface (null: none).
    explicit CStaticEx(platform::ui::COLORREF crBkgnd, const QBrush* pParentBgnBrush = nullptr,
                       QWidget* parent = nullptr);
    ~CStaticEx() override;

    // Pictures that may wait for their paint behind the one on screen.
    static constexpr int kMaxWaiting = 2;
    // How long a publisher waits at most for the GUI to paint one of them
    // (a GUI thread that is itself waiting for the publisher's thread, in a
    // disconnect, holds it no longer); after that, and at once while the
    // surface is hidden, the newest waiting picture is replaced.
    static constexpr int kMaxWaitMs = 100;
    // Another limit for this surface (tests). Any thread.
    void SetMaxWait(std::chrono::milliseconds limit) { m_maxWaitMs = static_cast<int>(limit.count()); }

    // Any thread. A null frame drops the picture and every waiting one.
    void publishFrame(std::shared_ptr<const QImage> frame);
    // Called first in the destructor, on the GUI thread, while the surface
    // is still whole: a publisher that may be handing over a picture from
    // another thread ends that there. GUI thread; empty for none.
    void SetBeforeDestroy(std::function<void()> beforeDestroy) { m_beforeDestroy = std::move(beforeDestroy); }
    void dropPicture() { publishFrame(nullptr); }
    // The picture the surface paints now: the one on screen, or the next
    // one once that was painted.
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

    // Pictures replaced by a newer one before they were painted (for tests
    // and benchmarks); dropping the picture does not count.
    std::atomic<uint64_t> m_nPicturesReplaced{0};

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    // Erasing: reports done; fills only when erasing is on and there is no
    // picture (outside brush if given, else the own one).
    bool OnEraseBkgnd(QPainter& p, const std::shared_ptr<const QImage>& pic);
    void OnPaint(QPainter& p, const std::shared_ptr<const QImage>& pic);

private:
    // After a paint of `painted`: the next waiting picture takes its place.
    void painted(const std::shared_ptr<const QImage>& painted);
    void queueRepaint();

    mutable std::mutex m_pictureLock;
    std::condition_variable m_pictureTaken;  // a waiting picture moved up, or none may wait now
    std::shared_ptr<const QImage> m_pPicture;
    bool m_bPainted = false;  // m_pPicture was painted
    std::deque<std::shared_ptr<const QImage>> m_waiting;
    std::atomic<bool> m_bVisible{false};
    std::atomic<int> m_maxWaitMs{kMaxWaitMs};
    QPixmap m_overlay;
    QPoint m_overlayAt;
    QBrush m_brBkgnd;
    const QBrush* m_pParentBrush;
    std::atomic<bool> m_bRepaintQueued{false};
    std::function<void()> m_beforeDestroy;
    std::atomic<uint64_t> m_shownSize{0};  // width << 32 | height
    void noteShownSize();
};
