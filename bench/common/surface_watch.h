// What the live benchmarks watch on a tile's video surface: the pictures it
// paints, seen from outside with an event filter on its paint events, and
// the GUI event loop run for a while or until one such paint.
#pragma once

#include "widgets/StaticEx.h"

#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace benchsupport {

// Runs the GUI event loop (no polling) for a while.
inline void RunLoop(std::chrono::milliseconds ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the GUI event loop until done() holds, checking every few
// milliseconds, or until the time is up; whether done() held.
template <class Done>
bool RunLoopUntil(Done&& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        RunLoop(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts the pictures a surface paints (a paint showing another picture
// than the paint before).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(CStaticEx* surface) : surface_(surface) { surface->installEventFilter(this); }
    long painted = 0;
    std::chrono::steady_clock::time_point firstPaint{};  // of the first picture counted

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            auto pic = surface_->picture();
            if (pic && pic.get() != last_) {
                last_ = pic.get();
                if (painted++ == 0) firstPaint = std::chrono::steady_clock::now();
            }
        }
        return false;
    }

private:
    CStaticEx* surface_;
    const QImage* last_ = nullptr;
};

// The moment a surface first paints a picture other than the one it held
// when the watch began. The old picture is kept referenced meanwhile, so a
// new picture can never be a recycled copy of it at the same address.
class FirstNewPicture : public QObject {
public:
    explicit FirstNewPicture(CStaticEx* surface) : surface_(surface), before_(surface->picture()) {
        surface->installEventFilter(this);
    }
    ~FirstNewPicture() override { surface_->removeEventFilter(this); }

    // Runs the event loop until the paint came or the time is up; whether it
    // came.
    bool wait(std::chrono::milliseconds timeout) {
        if (painted_) return true;
        QEventLoop loop;
        loop_ = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
        loop_ = nullptr;
        return painted_;
    }
    bool painted() const { return painted_; }
    std::chrono::steady_clock::time_point paintedAt() const { return at_; }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (painted_ || e->type() != QEvent::Paint) return false;
        // The picture this paint shows is the one the surface holds now.
        auto pic = surface_->picture();
        if (pic && pic != before_) {
            at_ = std::chrono::steady_clock::now();
            painted_ = true;
            if (loop_) loop_->quit();
        }
        return false;
    }

private:
    CStaticEx* surface_;
    std::shared_ptr<const QImage> before_;
    bool painted_ = false;
    std::chrono::steady_clock::time_point at_;
    QEventLoop* loop_ = nullptr;
};

}  // namespace benchsupport
