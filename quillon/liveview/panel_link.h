// IPanelLink: what the view asks of the control panel and its camera list.
// The control panel implements it (its window, its snapshot command, its
// camera-list grid and page); tests use an object that records the calls.
// Everything here runs on the GUI thread.
#pragma once

namespace platform::ui {
class CWnd;
class CGridCtrl;
}  // namespace platform::ui

class IPanelLink {
public:
    virtual ~IPanelLink() = default;

    // The control panel's window: the view posts WM_USER + 1 to it after its
    // first update (the first fill of the camera list), and the manager
    // posts the stop-recording command (32785) to it. May be null.
    virtual platform::ui::CWnd* GetPanelWnd() = 0;
    // The camera-list grid: a click on tile idx selects row idx, columns
    // 0..3, and makes cell (idx, 2) the focus cell. May be null.
    virtual platform::ui::CGridCtrl* GetDevGrid() = 0;
    // After that selection: updates the camera-list page's toolbar buttons
    // for row idx (nothing while the page does not exist).
    virtual void UpdateTbtnStatus(int idx) = 0;
    // The control panel's snapshot command: the snapshot icon of the
    // full-screen tile runs it.
    virtual void OnBnClickedBtnSnapShot() = 0;
};
