// The main frame: a narrow window of fixed size, with the live view in its
// upper part, the docking page bar with the control panel along its bottom
// edge and a status bar (hidden under this build's fixed profile) below.
// Commands go to the control panel first, then along the frame's route
// (view, document, frame, application).
//
// Sizes are without the window manager's decoration: 400 × 718 while the
// camera list is shown, 400 × 548 while it is hidden; the view above the bar
// stays 400 × 450, the bar is 268 high, or 98 with the list hidden. The
// user can neither resize nor maximise the frame. GUI thread.
#pragma once

#include "devicelist/panel_links.h"
#include "liveview/frame_link.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dock_page_bar.h"
#include "platform/ui/frame_wnd.h"
#include "platform/ui/modal_close.h"

#include <QSize>
#include <QString>

#include <array>
#include <memory>

class CCtrlPanel1;
class CQuillonView;
class QLabel;
class QStatusBar;

// The docking bar of the frame. It cannot be closed, docked or floating;
// m_bCloseGreyed tells whether it is floating (its close is then greyed in
// the platform it was made for; here a floating bar simply has none).
class CMyDockPageBar : public platform::ui::CDockPageBar {
    Q_OBJECT

public:
    explicit CMyDockPageBar(QWidget* parent = nullptr);
    bool Create(const QString& title, QWidget* parent, QSize defaultSize, int id) override;

    int m_bCloseGreyed = 0;

protected:
    void OnWindowPosChanged() override;
};

// The main window's size with the camera list shown or hidden, and the
// docking bar's height for each.
inline constexpr QSize kFrameSizeList{400, 718};
inline constexpr QSize kFrameSizeNoList{400, 548};
inline constexpr int kDockHeightList = 268;
inline constexpr int kDockHeightNoList = 98;
inline constexpr int kViewHeight = 450;
// The bar's own title row: low enough that with the list hidden the panel's
// button row and the list button below it (61 + 5 + 20 pixels) fit in the
// 98-pixel bar.
inline constexpr int kDockTitleRowHeight = 12;

class CCtrlPanel1;

// The dialogs the control panel opens that live above it (the About box),
// and the camera-list file's export and import over the panel's list page.
class CProgramDialogs : public CPanelDialogs {
public:
    void About(QWidget* owner) override;
    void ExportDevices(QWidget* owner) override;
    void ImportDevices(QWidget* owner) override;

    CCtrlPanel1* m_pPanel = nullptr;  // borrowed; set by the frame
};

class CMainFrame : public platform::ui::CFrameWnd, public IFrameLink, public IPanelFrame {
    Q_OBJECT

public:
    enum {
        IDD_CTRLPANEL = 104,
        ID_DOCKPAGEBAR = 1233,
        ID_STATUSBAR = 59393,
        IDI_PANEL = 102,
    };
    static constexpr int kPaneCount = 8;
    static constexpr std::array<int, kPaneCount> kIndicators = {0, 112, 114, 116, 117, 59137, 59138, 59139};

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // PreCreateWindow and OnCreate: builds the view, the status bar, the
    // docking bar and the control panel. False (with CreateError() telling
    // why) when a part fails.
    bool Create();
    const QString& CreateError() const { return createError_; }

    bool OnCmdMsg(int id, int code, const platform::ui::NotifyInfo& info = platform::ui::NotifyInfo()) override;

    // The size limits from ShowList (the window stays where it is).
    void SetWindowNormal();
    // The same, then the frame takes exactly that size, its top-left corner
    // kept, and the docking bar its height.
    void SwitchWindowType();
    // Shows or hides the status bar after CTRL_BIT_HIDE_STATUSBAR.
    void ShowStatusBarByPara() override;

    // The view's first update (the control panel's first fill of the camera
    // list), once the frame is complete.
    void InitialUpdateFrame();

    // The minimum size the frame is held to; the view raises it while full
    // screen. Outside full screen the frame is fixed at this size.
    QSize GetMinTrackSize() const { return m_sizeMinTrack; }
    void SetMinTrackSize(const QSize& size) override;
    static QSize MaxTrackSize() { return kFrameSizeList; }

    // Full screen for the view, through g_objFullScrnHandle.
    bool IsFullScreen() const override;
    void Maximize(QWidget* view) override;
    void Restore() override;
    QSize GetMaxSize() const override;
    // Shows or hides the docking bar (the view hides it in full screen).
    void ShowDockBar(bool show) override;
    bool IsDockBarShown() const;

    // The control panel's side: the bar's docked size, the two forms and the
    // frame's window.
    QSize DockSize() const override;
    void SetDockSize(const QSize& size) override;
    platform::ui::CWnd* FrameWnd() override { return this; }

    QWidget* View() const { return m_pView; }
    CQuillonView* QuillonView() const { return m_pQuillonView; }
    CMyDockPageBar& DockPageBar() { return m_wndDockPageBar; }
    platform::ui::CDialog* CtrlPanel() const { return m_wndCtrlPanel1; }
    QStatusBar* StatusBar() const { return m_wndStatusBar; }
    QString PaneText(int pane) const;
    int PaneWidth(int pane) const;

    // Set by the program's shut-down: the next close asks nothing.
    bool m_bCloseForced = false;

signals:
    // The frame accepted a close (the program ends).
    void closed();

protected:
    // The view of the upper part (a child of the frame) and the control
    // panel (a page of the docking bar, created from its template). The
    // program's own; tests put others in.
    virtual QWidget* CreateView();
    virtual platform::ui::CDialog* CreateControlPanel();

    void closeEvent(QCloseEvent* e) override;

private:
    bool OnCreate();
    void applyFixedSize();
    // The exit confirmation: true when the close may go on.
    bool ConfirmExit();
    // The window manager's close while a modal dialog blocks the frame:
    // asked as any close, it ends the dialogs and then closes the frame.
    void OnCloseWhileBlocked();

    QStatusBar* m_wndStatusBar = nullptr;
    std::array<QLabel*, kPaneCount> panes_{};
    CMyDockPageBar m_wndDockPageBar;
    platform::ui::CDialog* m_wndCtrlPanel1 = nullptr;
    CCtrlPanel1* m_pCtrlPanel = nullptr;  // the same, when it is the program's panel
    QWidget* m_pView = nullptr;
    CQuillonView* m_pQuillonView = nullptr;  // the same, when it is the program's view
    CProgramDialogs m_dialogs;
    QSize m_sizeMinTrack = kFrameSizeList;
    QString createError_;
    std::unique_ptr<platform::ui::BlockedCloseWatch> m_pBlockedClose;
};
