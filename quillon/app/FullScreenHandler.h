// Full screen of the main frame: the frame itself is moved and sized to the
// rectangle of the screen nearest the view, without its decoration, and put
// back exactly (geometry, window flags and size limits) by Restore. It does
// not go through the window manager's full-screen state, so it works without
// a window manager too. The view decides when to enter and leave full screen
// and tests IsFullScreen (the saved rectangle is not empty) for the state.
// GUI thread.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

class QScreen;

class CFullScreenHandler {
public:
    // Saves the frame's rectangle, flags and limits, then covers the screen
    // nearest the view's rectangle with the frame. Nothing when either is
    // null, or when the frame is full screen already.
    void Maximize(QWidget* frame, QWidget* view);
    // Puts the frame back at the saved rectangle with its flags and limits,
    // shows it on top, and empties the saved rectangle. Nothing when the
    // frame is not full screen.
    void Restore(QWidget* frame);
    // The size of the screen nearest the main window (SetMainWindow, else
    // the primary screen), 20 pixels wider and 100 higher.
    QSize GetMaxSize() const;

    bool IsFullScreen() const { return !m_rcSaved.isEmpty(); }
    QRect SavedRect() const { return m_rcSaved; }
    void SetMainWindow(QWidget* w) { mainWindow_ = w; }

    // The screen a global rectangle overlaps most, else the one nearest its
    // centre, else the primary one.
    static QScreen* ScreenNearest(const QRect& globalRect);

private:
    QRect m_rcSaved;
    Qt::WindowFlags savedFlags_;
    QSize savedMin_, savedMax_;
    QWidget* mainWindow_ = nullptr;
};

extern CFullScreenHandler g_objFullScrnHandle;
