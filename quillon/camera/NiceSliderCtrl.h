// The player's seek bar: a click puts the thumb where the mouse is (not a
// page step), dragging follows the mouse, and the owner hears each move as
// a track notification and the end of a drag as a position notification.
// Clicks are taken only while seeking is enabled; the player enables it
// whenever a frame arrives, so a drag right after a seek waits for playback.
#pragma once

#include <QSlider>

#include <atomic>
#include <functional>

constexpr int TB_THUMBPOSITION = 4;
constexpr int TB_THUMBTRACK = 5;

class CNiceSliderCtrl : public QSlider {
public:
    explicit CNiceSliderCtrl(QWidget* parent);

    std::atomic<bool> m_bSeekEnabled{false};
    bool m_bDragging = false;
    bool m_bMoved = false;

    // Receives (code, position), queued to the GUI thread; keyboard and
    // wheel steps arrive as TB_THUMBPOSITION with the slider's new value.
    std::function<void(int code, int position)> onScroll;

    // The position for a point at fraction f of the channel.
    static int PositionFor(double f, int minimum, int maximum);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Moves the thumb to the point; true when its position changed.
    bool MoveThumb(const QPoint& point);
    void Post(int code, int position);
};
