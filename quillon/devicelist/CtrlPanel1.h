// CCtrlPanel1: the control panel, the dock page (template 104) that the main
// frame shows as "パネル". A row of image buttons acts on the selected camera
// (the slot at the manager's m_nSelDevIndex and its tile): snapshot, snapshot
// folder, mute and the SD-card events; a wide button shows or hides the
// camera list, which sits in the tab frame 32116. Manual recording, local
// playback, the system settings, the split layouts, LAN search, About,
// camera-list export and import and a pop-up menu are created hidden and
// disabled; their commands stay bound and can be sent by id.
//
// The panel is the window of the view's WM_USER + 1 (the first fill of the
// camera list) and of the manager's command 32785 (low disk space ended a
// requested recording), which the manager posts from a frame thread and the
// panel handles on the GUI thread.
//
//   CCtrlPanel1 panel(dock);
//   panel.SetFrame(&frame);                      // dock height, forms, top-most
//   panel.SetLiveView(&mgr, view);               // selected camera and its tile
//   panel.Create(dock);                          // OnInitDialog
//   mgr.SetCtrlPanelWnd(&panel);
//
// The panel is the system settings dialog's host: after a Save it reloads
// what depends on the settings.
//
// Everything runs on the GUI thread except PostMessage.
#pragma once

#include "core/DlgSysSettings.h"
#include "devicelist/PanelLocalDev.h"
#include "devicelist/panel_links.h"
#include "liveview/panel_link.h"
#include "platform/ui/dialog.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CButtonPv;
class CDevInfo;
class CKitButton;
class CPanelInternetDev;
class CVideoWnd;
class CVideoWndMgr;
class QTabWidget;

class CCtrlPanel1 : public platform::ui::CDialog, public IPanelLink, public IListPageHost, public SysSettingsHost {
    Q_OBJECT

public:
    enum {
        IDD = 104,
        IDC_BTN_SNAPSHOT = 1515,
        IDC_BTN_SNAPVIEW = 1516,
        IDC_BTN_VIDEOSHOW = 1517,
        IDC_BTN_VIDEORECORD = 1518,
        IDC_BTN_MUTE = 1519,
        IDC_BTN_SETTING = 1520,
        IDC_BTN_EVENT = 1521,
        IDC_BTN_TOPMOST = 1522,
        IDC_BTN_LIST = 1523,
        IDC_TAB_PAGES = 32116,
        IDC_CHECK_SPLIT4 = 200,
        IDC_CHECK_SPLIT6 = 202,
        IDC_CHECK_SPLIT9 = 204,
        IDC_CHECK_SPLIT16 = 130,
        IDC_BTN_IMPORT = 1277,
        IDC_BTN_EXPORT = 1275,
        IDC_BTN_ABOUT = 162,
        IDC_BTN_LANSEARCH = 118,
        IDC_GROUP_DISPLAY = 1253,
        IDC_GROUP_MAIN = 1214,
        IDC_GROUP_IPCAM = 181,
        IDC_BTN_MENU = 186,
        IDC_BTN_PARA = 120,
        IDM_POPUP = 300,
        ID_MI_HIST_RECORD = 321,
        ID_MI_HIST_SNAP = 322,
        ID_POPUP_EVENTLIST = 32779,
        ID_POPUP_REMOTE_EVENTLIST = 32783,
        ID_STOP_RECORDING_BUTTON = 32785,
        kListPageTemplate = 257,
        kFirstTimerPass = 1234,
        // The dock's height changes by this much with the list.
        kListHeight = 170,
    };
    // The button spacing of the visible row and below it.
    static constexpr int kButtonGap = 5;

    // Makes the camera-list page as a child of the tab frame.
    using ListPageFactory = std::function<std::unique_ptr<IListPage>(QWidget* tabFrame)>;

    explicit CCtrlPanel1(QWidget* pParent = nullptr);
    ~CCtrlPanel1() override;

    // Links, set before Create. Without a frame the dock and frame steps are
    // left out; without dialogs, CPanelDialogs runs; without a factory the
    // camera list (CPanelLocalDev) of the live view is made, or, while there
    // is no live view, a plain page with a grid.
    void SetFrame(IPanelFrame* frame) { m_pFrame = frame; }
    void SetDialogs(IPanelDialogs* dialogs) { m_pDialogs = dialogs; }
    void SetListPageFactory(ListPageFactory f) { m_listPageFactory = std::move(f); }
    // The live view: the manager whose selected slot the buttons act on, and
    // the view that shows its tiles (repainted after a mute change). Without
    // one, the program's view (g_QuillonView) and its manager, while it exists.
    void SetLiveView(CVideoWndMgr* mgr, QWidget* view);

    bool OnInitDialog() override;
    void OnDestroy() override;
    bool OnCmdMsg(int id, int code, const platform::ui::NotifyInfo& info = platform::ui::NotifyInfo()) override;
    bool PreTranslateMessage(QObject* target, QEvent* event) override;

    void InitTabPages();
    void TabSwitch(int nTab);
    void LoadUIString();
    void SetButtonState();
    void OnSize(int nType, int cx, int cy);
    platform::ui::LRESULT OnFillDevInfo(platform::ui::WPARAM wParam, platform::ui::LPARAM lParam);
    void OnTcnSelchangeTab1();

    // What a Save of the system settings changes (SysSettingsHost): the
    // recording length in every slot of the live view, the panel's texts in
    // the stored language, the frame's status bar.
    void ReloadRecFileMaxTime() override;
    void ReloadPanelTexts() override { LoadUIString(); }
    void ShowStatusBarByPara() override;

    // The camera list's side (IListPageHost).
    void ResetStatus() override;
    void OnSwichButtonStopRecording() override;
    void OnSwichButtonStopMute() override;

    // The view's side: the panel's window, the grid, the list page's
    // toolbar for a row and the snapshot command.
    platform::ui::CWnd* GetPanelWnd() override { return this; }
    platform::ui::CGridCtrl* GetDevGrid() override { return m_pGridDevList; }
    void UpdateTbtnStatus(int idx) override;

    void OnBnClickedBtnSnapShot() override;
    void OnBnClickedBtnSnapView();
    void OnBnClickedBtnVideoRecord();
    void OnBnClickedBtnVideoShow();
    void OnBnClickedBtnMute();
    void OnBnClickedBtnEvent();
    void OnBnClickedBtnSetting();
    void OnBnClickedBtnList();
    void OnBnClickedCheck1();
    void OnBnClickedCheck2();
    void OnBnClickedCheck3();
    void OnBnClickedCheck4();
    void OnBnClickedBtnExport();
    void OnBnClickedBtnImport();
    void OnBnClickedAbout();
    void OnBnClickedMiLansearch();
    void OnBnClickedMiPara();
    void OnMiHistRecord();
    void OnMiHistSnap();
    void OnPopupEventlist();
    void OnPopupRemoteEventlist();
    void SyncGridFocusForVWnd(int nMode);

    // The panel's parts, for the frame, the view and tests.
    CButtonPv* Button(int id) const;
    CKitButton* KitButton(int id) const;
    QTabWidget* TabPages() const;
    IListPage* ListPage() const { return m_pPageLocalDev.get(); }
    CPanelInternetDev* InternetPage() const { return m_pPageInternetDev; }
    int CurTab() const { return m_nCurTab; }
    // The first bitmap id of the look a stateful button shows now.
    unsigned RecordLook() const { return m_nRecordLook; }
    unsigned MuteLook() const { return m_nMuteLook; }
    unsigned ListLook() const { return m_nListLook; }

    // The camera-list grid (control 156 of the list page); null until
    // InitTabPages.
    platform::ui::CGridCtrl* m_pGridDevList = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // The selected camera and its tile; null when there is no view, the
    // index is 16 or more, or the slot is missing.
    CDevInfo* SelectedDev(CVideoWnd** tile = nullptr) const;
    CVideoWndMgr* Manager() const;
    void InitUI();
    void CreateImageButtons();
    // Gives a stateful button one of its looks: five bitmaps from first and
    // the tooltip of tipId (none when that string is empty).
    void SetLook(CButtonPv* b, unsigned first, unsigned tipId);
    void SetListShown(bool shown);
    void SplitClicked(int id, int mode);
    void ApplyTopMost();
    // Stops the selected camera's audio for a modal dialog; true when it was on.
    bool PauseAudio(CDevInfo* dev, CVideoWnd* tile);
    void RepaintView(bool erase);
    IPanelDialogs& Dialogs();
    // Whether the recording folder takes a new file (created exclusively
    // under a name of its own, then removed).
    static bool FolderTakesFiles(const QString& folder);

    IPanelFrame* m_pFrame = nullptr;
    IPanelDialogs* m_pDialogs = nullptr;
    CPanelDialogs m_defaultDialogs;
    ListPageFactory m_listPageFactory;
    CVideoWndMgr* m_pMgr = nullptr;
    QPointer<QWidget> m_pView;

    // The ten kit buttons, in the order 118, 120, 186, 162, 200, 202, 204,
    // 130, 1275, 1277.
    CKitButton* m_btnLanSearch = nullptr;
    CKitButton* m_btnPara = nullptr;
    CKitButton* m_btnMenu = nullptr;
    CKitButton* m_btnAbout = nullptr;
    CKitButton* m_chkSplit4 = nullptr;
    CKitButton* m_chkSplit6 = nullptr;
    CKitButton* m_chkSplit9 = nullptr;
    CKitButton* m_chkSplit16 = nullptr;
    CKitButton* m_btnExport = nullptr;
    CKitButton* m_btnImport = nullptr;

    std::unique_ptr<IListPage> m_pPageLocalDev;
    CPanelInternetDev* m_pPageInternetDev = nullptr;
    int m_nCurTab = 0;

    CButtonPv* m_pBtnSnapShot = nullptr;
    CButtonPv* m_pBtnSnapView = nullptr;
    CButtonPv* m_pBtnVideoRecord = nullptr;
    CButtonPv* m_pBtnVideoShow = nullptr;
    CButtonPv* m_pBtnMute = nullptr;
    CButtonPv* m_pBtnEvent = nullptr;
    CButtonPv* m_pBtnSetting = nullptr;
    CButtonPv* m_pBtnList = nullptr;

    unsigned m_nRecordLook = 0;
    unsigned m_nMuteLook = 0;
    unsigned m_nListLook = 0;
};

// CCtrlPanel2: a dialog the main frame holds and never creates as a window.
class CCtrlPanel2 : public platform::ui::CDialog {
    Q_OBJECT

public:
    enum { IDD = 106 };
    explicit CCtrlPanel2(QWidget* pParent = nullptr) : CDialog(IDD, pParent) {}
};
