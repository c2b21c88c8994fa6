// CQuillonView: the program's single view. Its client area is the video
// wall: it embeds the live-view manager and hands it the window's events
// (resizing, painting, clicks on tiles, double-clicks and Esc for full
// screen), starts the control panel's first fill of the camera list after
// its first update, and hosts the pan/tilt overlay and its commands.
//
// The frame (full screen) and the control panel (snapshot, camera-list
// selection, its window) are reached through IFrameLink and IPanelLink,
// which the program sets before OnInitialUpdate; either may stay null.
//
// g_QuillonView is the view while it exists, null before and after.
// Everything here runs on the GUI thread.
#pragma once

#include "liveview/video_wnd_mgr.h"
#include "platform/ui/wnd.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>

class IFrameLink;
class IPanelLink;

class CQuillonView : public QWidget, public platform::ui::CWnd {
    Q_OBJECT

public:
    // The overlay's commands (posted to the view) and the deferred-stop timer.
    static constexpr int kCmdPanTiltRight = 32786;  // the left-edge arrow
    static constexpr int kCmdPanTiltLeft = 32787;   // the right-edge arrow
    static constexpr int kCmdPanTiltUp = 32788;
    static constexpr int kCmdPanTiltDown = 32789;
    static constexpr int kCmdPanTiltStop = 32790;
    static constexpr int kPtzStopTimer = 1001;
    static constexpr unsigned kPtzMinMoveMs = 500;

    // Builds the manager (tiles, slots, callbacks, worker) and then runs
    // OnCreate once: the tiles' surfaces and the pan/tilt overlay.
    explicit CQuillonView(QWidget* parent = nullptr);
    ~CQuillonView() override;

    void SetFrameLink(IFrameLink* frame) { m_pFrame = frame; }
    IFrameLink* GetFrameLink() const { return m_pFrame; }
    void SetPanelLink(IPanelLink* panel);
    IPanelLink* GetPanelLink() const { return m_pCtrlPanel; }

    CVideoWndMgr& GetVideoWndMgr() { return m_objVideoWndMgr; }

    // Posts WM_USER + 1 to the control panel's window (its first fill of the
    // camera list) and keeps the panel and its grid.
    void OnInitialUpdate();

    // The window's handlers, callable as the messages would call them.
    void OnSize(int cx, int cy);
    void OnLButtonDown(unsigned nFlags, const QPoint& point);
    void OnLButtonDblClk(unsigned nFlags, const QPoint& point);
    // True when the click gets default processing (it lies on a tile).
    bool OnRButtonDown(unsigned nFlags, const QPoint& point);
    void OnMouseMove(unsigned nFlags, const QPoint& point);
    void OnTimer(int id) override;

    void OnCommandPanTiltRIGHT();
    void OnCommandPanTiltLEFT();
    void OnCommandPanTiltUP();
    void OnCommandPanTiltDOWN();
    void OnCommandPanTiltSTOP();

    // Esc while full screen leaves full screen; the key is never swallowed.
    bool PreTranslateMessage(QObject* target, QEvent* event) override;

    int m_nPTZStopTimer = 0;
    uint32_t m_dwPTZMoveTick = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void OnCreate();
    void SendPtz(uint8_t code);
    void MovePtz(uint8_t code);

    IFrameLink* m_pFrame = nullptr;
    IPanelLink* m_pCtrlPanel = nullptr;
    CVideoWndMgr m_objVideoWndMgr;
};

extern CQuillonView* g_QuillonView;

// The pan/tilt command of the hover zone under point in a client area
// (32786 left, 32787 right, 32788 top, 32789 bottom, tested in that order),
// 0 outside them.
int PanTiltZoneAt(const QRect& client, const QPoint& point);
