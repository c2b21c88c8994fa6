// What the control panel needs of the pieces around it, each behind a small
// interface so that the panel stands in a test frame with recorded dialogs:
//
// - IPanelFrame: the main frame that docks the panel (the dock's height, the
//   frame's short and tall forms, its top-most state);
// - IPanelDialogs: the modal dialogs and the notice pop-up the panel opens;
//   CPanelDialogs runs the ones that exist below the panel and leaves the
//   others to the program, which overrides them;
// - IListPage: the camera-list page the panel hosts in its tab frame.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QSize>
#include <QString>

class QWidget;
class SysSettingsHost;
class CVideoWndMgr;

namespace platform::ui {
class CWnd;
class CDialog;
class CGridCtrl;
}  // namespace platform::ui

class IPanelFrame {
public:
    virtual ~IPanelFrame() = default;

    // The docked size of the bar that holds the panel (width, height).
    virtual QSize DockSize() const = 0;
    virtual void SetDockSize(const QSize& size) = 0;
    // Switches the frame to the form that ShowList asks for: 400 x 548 with
    // the list hidden, 400 x 718 with it shown; the top-left stays.
    virtual void SwitchWindowType() = 0;
    // The frame's window, made top-most or not top-most in place.
    virtual platform::ui::CWnd* FrameWnd() = 0;
    // Shows or hides the status bar as CTRL_BIT_HIDE_STATUSBAR says.
    virtual void ShowStatusBarByPara() = 0;
};

class IPanelDialogs {
public:
    virtual ~IPanelDialogs() = default;

    // The notice pop-up with text for a number of seconds (modal).
    virtual void Notice(QWidget* owner, const QString& text, unsigned seconds) = 0;
    virtual void About(QWidget* owner) = 0;
    // The system settings; after Save the dialog has host reload what
    // depends on them.
    virtual void SysSettings(QWidget* owner, SysSettingsHost* host) = 0;
    virtual void LanSearch(QWidget* owner) = 0;
    // The SD-card event dialog for the camera of that name.
    virtual void EventPlay(QWidget* owner, const QString& devName) = 0;
    // The local recording player and the local event list (mode 1: the
    // whole list), their camera filters from the live view's slots (none
    // without a live view).
    virtual void VideoPlay(QWidget* owner, CVideoWndMgr* liveView) = 0;
    virtual void ListEvent(QWidget* owner, int mode, CVideoWndMgr* liveView) = 0;
    // Camera-list CSV export and import.
    virtual void ExportDevices(QWidget* owner) = 0;
    virtual void ImportDevices(QWidget* owner) = 0;
};

// Runs the notice pop-up, the system settings, the local recording player
// and the local event list; the other dialogs live above the panel or come
// later and do nothing here until a subclass offers them.
class CPanelDialogs : public IPanelDialogs {
public:
    void Notice(QWidget* owner, const QString& text, unsigned seconds) override;
    void About(QWidget*) override {}
    void SysSettings(QWidget* owner, SysSettingsHost* host) override;
    void LanSearch(QWidget* owner) override;
    // The SD-card events of the named camera, among the live view's slots
    // (none without a view).
    void EventPlay(QWidget* owner, const QString& devName) override;
    void VideoPlay(QWidget* owner, CVideoWndMgr* liveView) override;
    void ListEvent(QWidget* owner, int mode, CVideoWndMgr* liveView) override;
    void ExportDevices(QWidget*) override {}
    void ImportDevices(QWidget*) override {}
};

namespace devicelist {
class CameraListPage;
}

// The camera-list page as the panel drives it: created as a child of the
// tab frame, filled once after the view's first update, its first timer pass
// run, its grid lent to the view, and offered every command first.
class IListPage {
public:
    virtual ~IListPage() = default;

    // The page's window (created by the implementation as a child of parent).
    virtual platform::ui::CDialog* Page() = 0;
    virtual void FillDevInfo() = 0;
    virtual void OnTimer(int id) = 0;
    // The camera-list grid (control 156); null when the page has none.
    virtual platform::ui::CGridCtrl* Grid() = 0;
    virtual void UpdateTbtnStatus(int row) = 0;
    // The page as the camera-list file's export and import see it; null
    // when the page has no cameras to offer.
    virtual devicelist::CameraListPage* CsvPage() { return nullptr; }
};
