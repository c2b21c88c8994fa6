// IFrameLink: what the view asks of the main frame for full screen. The view
// decides when a tile goes full screen; the frame covers the screen, hides or
// shows its docking bar and puts its exact geometry and size limits back.
// The program's main frame implements it; tests use a plain host window.
// Everything here runs on the GUI thread.
#pragma once

#include <QSize>

class QWidget;

class IFrameLink {
public:
    virtual ~IFrameLink() = default;

    // True between Maximize and Restore (the frame holds a saved geometry).
    virtual bool IsFullScreen() const = 0;
    // Saves the frame's geometry and size limits, lifts the fixed size and
    // makes the frame cover the screen that shows `view` (frameless, without
    // the window manager's full-screen state). Nothing when view is null.
    virtual void Maximize(QWidget* view) = 0;
    // Puts back exactly the geometry and limits saved by Maximize and raises
    // the frame; the saved geometry is empty afterwards. Nothing when the
    // frame is not full screen.
    virtual void Restore() = 0;
    // Shows or hides the docking bar that holds the control panel.
    virtual void ShowDockBar(bool show) = 0;
    // The smallest size the frame may take (400 x 548 or 400 x 718 outside
    // full screen; the screen's size while full screen).
    virtual void SetMinTrackSize(const QSize& size) = 0;
    // The full-screen size limit: the frame's screen grown by 10 pixels left
    // and right and by 50 at the top and bottom.
    virtual QSize GetMaxSize() const = 0;
};
