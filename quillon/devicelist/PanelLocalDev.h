// CPanelLocalDev: the registered-camera list, a page of the control panel
// (dialog 257): a 16-row grid whose row r is camera slot r of the live-view
// manager, five image buttons (add, delete, edit, up, down) and the
// connection policy of the program:
//
// - one camera is live at a time: selecting a row connects its camera and
//   disconnects the camera of the row selected before;
// - a camera whose stored vendor differs from the configured vendor word
//   ([camera_list] vendor of the deployment configuration, default "tovrik",
//   compared ignoring case) is refused;
// - the selected camera is reconnected every 8 seconds (timer 1235) while the
//   user wants it, unless the relay-mode viewing limit ended its connection;
// - a 60-second pass (timer 1234) checks the free space and connects the
//   selected, disconnected camera once at start or when its recording plan
//   wants it;
// - the vendor the camera reports is stored into its row once (timer 4001).
//
// The control panel that hosts the page is reached through IListPageHost;
// the registration dialog (CDlgDevInfo) through RunDevInfoDialog, a seam
// tests answer.
// Everything runs on the GUI thread.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/grid_ctrl.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>

class CButtonPv;
class CDevInfo;
class CDlgUpdatingFW;
class CFirmwareCheck;
class CVideoWndMgr;

// What the page asks of the control panel that hosts it.
class IListPageHost {
public:
    virtual ~IListPageHost() = default;
    // Ends the record request and the audio of the camera selected so far.
    virtual void ResetStatus() = 0;
    // The record button back to its idle look, the mute button to speaker off.
    virtual void OnSwichButtonStopRecording() = 0;
    virtual void OnSwichButtonStopMute() = 0;
};

// The registration dialog as the page runs it: add mode with no camera and
// the row meant for it, or modify mode on the row's camera. After IDOK,
// pDevInfo is the camera stored (add: null when nothing was stored) and, in
// add mode, nSlot the row that got it.
struct DevInfoDialogRequest {
    int addMode = 1;
    CDevInfo* pDevInfo = nullptr;
    int nSlot = 0;
    QWidget* parent = nullptr;
    CVideoWndMgr* pMgr = nullptr;
};
using DevInfoDialogRunner = std::function<int(DevInfoDialogRequest&)>;
// Runs the registration dialog (or the runner put in place); IDOK or IDCANCEL.
int RunDevInfoDialog(DevInfoDialogRequest& request);
// Puts a runner in place (an empty one restores the dialog); returns the
// previous one.
DevInfoDialogRunner SetDevInfoDialogRunner(DevInfoDialogRunner runner);

class CPanelLocalDev : public platform::ui::CDialog {
public:
    enum {
        IDD = 257,
        IDC_GRID = 156,
        IDC_BTN_ADD = 1524,
        IDC_BTN_DELETE = 1525,
        IDC_BTN_EDIT = 1526,
        IDC_BTN_UP = 1527,
        IDC_BTN_DOWN = 1528,
    };
    // Window timers of the page.
    static constexpr int kTimerPass = 1234;       // 60 s: free space, start and plan connects
    static constexpr int kTimerReconnect = 1235;  // 8 s: reconnect of the selected camera
    static constexpr int kTimerVendor = 4001;     // one-shot 2 s: vendor store
    static constexpr int kTimerFwCheck = 4002;    // one-shot 2 s: firmware check
    static constexpr int kTimerCountdown = 4003;  // 1 s: firmware countdown
    static constexpr unsigned kPassMs = 60000, kReconnectMs = 8000, kOneShotMs = 2000;
    static constexpr int kRows = 16;

    // pParent: the panel's tab frame; pMgr: the live-view manager whose slots
    // and tiles the rows show; pView: the view that paints the wall (may be
    // null); pHost: the control panel (may be null).
    CPanelLocalDev(QWidget* pParent, CVideoWndMgr* pMgr, QWidget* pView, IListPageHost* pHost);
    ~CPanelLocalDev() override;

    // Creates the page inside its parent (OnInitDialog runs).
    bool Create() { return CDialog::Create(parentWidget()); }

    bool OnInitDialog() override;
    void FillDevInfo();
    // Every row from its slot again, the rows of empty slots cleared, and
    // the buttons for the current row (after the slots were replaced).
    void RefillRows();
    void OnTimer(int nIDEvent) override;
    void UpdateTbtnStatus(int iRow);
    int GetEmptyRow(int iRow) const;
    void ConnectVideo(int nIndex);

    // A tile click's row selection (the view, through the panel): row idx
    // columns 0-3 selected, focus cell (idx, 2), then the buttons for idx.
    void SelectRowOfTile(int idx);

    void OnGridLClick(const platform::ui::NotifyInfo& info);
    void OnGridDBLClick(const platform::ui::NotifyInfo& info);
    void OnGridRClick(const platform::ui::NotifyInfo& info);
    void OnTbtnAdd();
    void OnTbtnDel();
    void OnTbtnModi();
    void OnTbtnUp();
    void OnTbtnDown();
    void OnSize();

    bool PreTranslateMessage(QObject* target, QEvent* event) override;
    // The record lock-out, then the page's own handlers.
    bool OnCmdMsg(int id, int code, const platform::ui::NotifyInfo& info = platform::ui::NotifyInfo()) override;

    platform::ui::CGridCtrl* GetGrid() const { return m_Grid; }
    CButtonPv* Button(int id) const;
    // The grid's current row (its focus cell's row), -1 for none.
    int CurrentRow() const;
    // The camera a row carries as item data (null for none).
    CDevInfo* RowDevice(int row) const;
    bool IsRowRegistered(int row) const;

    // Enable flags of the five buttons, as UpdateTbtnStatus sets them.
    int m_bEnableAdd = 0, m_bEnableEdit = 0, m_bEnableDelete = 0, m_bEnableUp = 0, m_bEnableDown = 0;
    int m_nPassTimerId = 0, m_nReconnectTimerId = 0;

    // The firmware check and its countdown (timers 4002 and 4003).
    int m_nVendorTimerId = -1;
    int m_nFwCheckTimerId = -1;
    int m_nCountdownTimerId = -1;
    CDlgUpdatingFW* m_pDlgUpdatingFW = nullptr;
    unsigned m_nCountdown = 200;

    // The firmware check of the selected camera (made at its first arming).
    std::unique_ptr<CFirmwareCheck> m_pFwCheck;

protected:
    // Arms the firmware check for the camera (where a selection and the
    // start-up pass arm timer 4002). Only with an update server configured:
    // without one the check could only end before asking anyone.
    void ArmFirmwareCheck(CDevInfo* dev);
    // The firmware timers' work: 4002 (the check) and 4003 (the countdown).
    virtual void OnFirmwareTimer(int nIDEvent);
    void resizeEvent(QResizeEvent* e) override;

private:
    void SetUpGrid();
    QRect GridRect() const;
    void CreateButtons();
    void ApplyButtonStates();
    // Stops timer id when its stored id is not -1, then starts it again.
    void ArmTimer(int id, unsigned ms, int& storedId);
    void SetRow(int row, CDevInfo* pDev);
    void FocusTile(int index);
    void RepaintView();
    void OnPassTimer();
    void OnReconnectTimer();
    void OnVendorTimer();
    void SendDeviceInfoRequest(CDevInfo& dev);
    void ShowSurface(int index);
    void Move(int r, int n);

    CVideoWndMgr* m_pMgr;
    QWidget* m_pView;
    IListPageHost* m_pHost;
    platform::ui::CGridCtrl* m_Grid = nullptr;
    CButtonPv* m_pBtnAdd = nullptr;
    CButtonPv* m_pBtnDelete = nullptr;
    CButtonPv* m_pBtnEdit = nullptr;
    CButtonPv* m_pBtnUp = nullptr;
    CButtonPv* m_pBtnDown = nullptr;
};
