/*
 * Runs the camera-list page. A grid of kRows rows mirrors the manager's device slots: column 1
 * shows the name, and the hidden column 2 holds the UID text plus the CDevInfo pointer as item
 * data. Five bitmap buttons add, edit, delete and reorder slots. A click or Enter on a registered
 * row connects that camera and makes it the manager's selection. Timers started in OnInitDialog
 * recheck the output folder, start or reconnect the selected camera, retry storing its vendor and
 * drive the firmware check. Delete and move write to the database before the grid changes.
 */
#include "devicelist/PanelLocalDev.h"

#include "devicelist/firmware_check.h"
#include "core/app_folders.h"

#include "core/app_folders.h"
#include "core/device_info_ops.h"
#include "core/disk_guard.h"
#include "core/output_folders.h"
#include "core/sqlite_db.h"
#include "core/sys_settings.h"
#include "devicelist/DlgDevInfo.h"
#include "devicelist/DlgUpdatingFW.h"
#include "devicelist/firmware_check.h"
#include "devicelist/modal_runner.h"
#include "devicelist/vendor_store.h"
#include "liveview/dev_info.h"
#include "liveview/ioctrl_catalogue.h"
#include "liveview/pan_tilt_holder.h"
#include "liveview/video_wnd.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/ui/message_box.h"
#include "widgets/ButtonPv.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrNoEmptyRow = 153;
constexpr uint32_t kStrConfirmDelete = 157;
constexpr uint32_t kStrVendorRefused = 2018;
constexpr uint32_t kStrDatabaseBusy = 2121;
constexpr uint32_t kStrUnusableOutputRoot = 2000;
constexpr uint32_t kStrTipAdd = 2013;
constexpr uint32_t kStrTipDelete = 2014;
constexpr uint32_t kStrTipEdit = 2015;
constexpr uint32_t kStrTipUp = 2016;
constexpr uint32_t kStrTipDown = 2017;

// The IO-control type SendDeviceInfoRequest sends, with a four-byte zero payload.
constexpr int kDeviceInfoReq = 0x0330;

// firstBitmap is the first of five consecutive bitmap ids, one per button state, as CreateButtons
// passes f through f + 4.
struct ButtonSpec {
    int id;
    unsigned firstBitmap;
    uint32_t tip;
};
// The order must match the pointer array in CreateButtons, since entry i of each names the same
// button.
constexpr ButtonSpec kButtons[] = {
    {CPanelLocalDev::IDC_BTN_ADD, 1594, kStrTipAdd},     {CPanelLocalDev::IDC_BTN_DELETE, 1599, kStrTipDelete},
    {CPanelLocalDev::IDC_BTN_EDIT, 1604, kStrTipEdit},   {CPanelLocalDev::IDC_BTN_UP, 1609, kStrTipUp},
    {CPanelLocalDev::IDC_BTN_DOWN, 1614, kStrTipDown},
};

// A function-local static: one runner for the whole program, empty until SetDevInfoDialogRunner
// installs one.
DevInfoDialogRunner& DevInfoRunner() {
    static DevInfoDialogRunner runner;
    return runner;
}

}  // namespace

// An installed runner handles the request entirely. Otherwise a modal CDlgDevInfo runs, and its
// device pointer and slot are copied back, so the caller learns where the dialog put the camera.
int RunDevInfoDialog(DevInfoDialogRequest& request) {
    if (DevInfoRunner()) return DevInfoRunner()(request);
    CDlgDevInfo dlg(request.parent);
    dlg.m_bAddMode = request.addMode;
    dlg.m_pDevInfo = request.pDevInfo;
    dlg.m_nSlot = request.nSlot;
    dlg.m_pMgr = request.pMgr;
    const int result = devicelist::RunModal(dlg);
    request.pDevInfo = dlg.m_pDevInfo;
    request.nSlot = dlg.m_nSlot;
    return result;
}

// Returns the runner it replaces so a caller can restore it; installing an empty runner brings
// back the real dialog.
DevInfoDialogRunner SetDevInfoDialogRunner(DevInfoDialogRunner runner) {
    DevInfoDialogRunner previous = std::move(DevInfoRunner());
    DevInfoRunner() = std::move(runner);
    return previous;
}

CPanelLocalDev::CPanelLocalDev(QWidget* pParent, CVideoWndMgr* pMgr, QWidget* pView, IListPageHost* pHost)
    : CDialog(IDD, pParent), m_pMgr(pMgr), m_pView(pView), m_pHost(pHost) {
    BindCommand(IDC_BTN_ADD, &CPanelLocalDev::OnTbtnAdd);
    BindCommand(IDC_BTN_DELETE, &CPanelLocalDev::OnTbtnDel);
    BindCommand(IDC_BTN_EDIT, &CPanelLocalDev::OnTbtnModi);
    BindCommand(IDC_BTN_UP, &CPanelLocalDev::OnTbtnUp);
    BindCommand(IDC_BTN_DOWN, &CPanelLocalDev::OnTbtnDown);
    BindNotify(IDC_GRID, NM_CLICK, &CPanelLocalDev::OnGridLClick);
    BindNotify(IDC_GRID, NM_DBLCLK, &CPanelLocalDev::OnGridDBLClick);
    BindNotify(IDC_GRID, NM_RCLICK, &CPanelLocalDev::OnGridRClick);
}

// Timers stop first so no tick arrives during teardown. Clearing the notice stops further boxes
// from being queued for this panel. The buttons were created with new in CreateButtons and are
// owned here.
CPanelLocalDev::~CPanelLocalDev() {
    KillAllTimers();
    SetOutputRootNotice({});
    m_pFwCheck.reset();
    delete m_pDlgUpdatingFW;
    m_pDlgUpdatingFW = nullptr;
    for (CButtonPv** b : {&m_pBtnAdd, &m_pBtnDelete, &m_pBtnEdit, &m_pBtnUp, &m_pBtnDown}) {
        delete *b;
        *b = nullptr;
    }
}

bool CPanelLocalDev::OnInitDialog() {
    CDialog::OnInitDialog();
    SetUpGrid();
    // Whichever thread finds the output root unusable, the box comes here,
    // on the GUI thread and outside the work that found it.
    QPointer<CPanelLocalDev> self(this);
    SetOutputRootNotice([self] {
        // The box is queued on the application object and shown only if the QPointer still sees
        // the panel when the event runs.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    MessageBox(self, LoadStr(kStrUnusableOutputRoot), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
            },
            Qt::QueuedConnection);
    });
    CheckAndCreateOutputDir();
    m_nPassTimerId = SetTimer(kTimerPass, kPassMs);
    m_nReconnectTimerId = SetTimer(kTimerReconnect, kReconnectMs);
    CalculateFreeSpace();
    CreateButtons();
    return true;
}

QRect CPanelLocalDev::GridRect() const {
    QWidget* parent = parentWidget();
    // The parent's area in this panel's coordinates, or the panel's own rectangle when it has no
    // parent.
    QRect r = parent ? QRect(mapFrom(parent, QPoint(0, 0)), parent->size()) : rect();
    // Inset 5 px left, right and bottom, and 50 px at the top. A 300x400 parent at offset (0,0)
    // gives left 5, top 50, width 290 and height 345.
    return r.adjusted(5, 50, -5, -5);
}

void CPanelLocalDev::SetUpGrid() {
    m_Grid = DlgItem<CGridCtrl>(IDC_GRID);
    if (!m_Grid) return;
    m_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Grid->SetRowResize(false);
    m_Grid->SetListMode(true);
    m_Grid->SetSingleRowSelection(true);
    m_Grid->EnableTitleTips(true);
    m_Grid->SetDefCellMargin(2);
    m_Grid->SetBkColor(RGB(255, 255, 255));
    m_Grid->SetGridLines(GVL_VERT);
    m_Grid->setFrameStyle(QFrame::Box | QFrame::Plain);  // a static edge, not the client edge
    // If the grid cannot take kRows rows and four columns, it is left without geometry, widths or
    // selection.
    if (!m_Grid->SetRowCount(kRows) || !m_Grid->SetColumnCount(4)) return;
    const QRect r = GridRect();
    m_Grid->setGeometry(r);
    const int w = r.width();
    // Column 0 gets a fifteenth of the width and column 1 the rest minus 20; for w = 300 that is
    // 20 and 260. Columns 2 and 3 are hidden at width 0, yet column 2's text and data are what
    // IsRowRegistered and RowDevice read.
    m_Grid->SetColumnWidth(0, w / 15);
    m_Grid->SetColumnWidth(1, w - w / 15 - 20);
    m_Grid->SetColumnWidth(2, 0);
    m_Grid->SetColumnWidth(3, 0);
    // Row 0 starts selected across all four columns with focus in column 2, so CurrentRow begins
    // at 0.
    m_Grid->SetSelectedRange(0, 0, 0, 3);
    m_Grid->SetFocusCell(0, 2);
}

void CPanelLocalDev::CreateButtons() {
    CButtonPv** devs[] = {&m_pBtnAdd, &m_pBtnDelete, &m_pBtnEdit, &m_pBtnUp, &m_pBtnDown};
    const QMargins margins(1, 1, 1, 1);
    const COLORREF bk = 0xC8FFFF, fg = 0;
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        auto* b = new CButtonPv;
        // A control AutoLoad cannot take is skipped and its pointer stays null; Button and
        // ApplyButtonStates allow for that.
        if (!b->AutoLoad(kButtons[i].id, this)) {
            delete b;
            continue;
        }
        const unsigned f = kButtons[i].firstBitmap;
        // Five state bitmaps from consecutive ids; for Add these are 1594 through 1598.
        b->SetStateBitmaps(f, f + 1, f + 2, f + 3, f + 4);
        const QString tip = LoadStr(kButtons[i].tip);
        b->SetToolTip(&tip, 30000, 1000, -1, &margins, 300, &bk, &fg);
        *devs[i] = b;
    }
}

CButtonPv* CPanelLocalDev::Button(int id) const {
    switch (id) {
    case IDC_BTN_ADD: return m_pBtnAdd;
    case IDC_BTN_DELETE: return m_pBtnDelete;
    case IDC_BTN_EDIT: return m_pBtnEdit;
    case IDC_BTN_UP: return m_pBtnUp;
    case IDC_BTN_DOWN: return m_pBtnDown;
    default: return nullptr;
    }
}

void CPanelLocalDev::resizeEvent(QResizeEvent* e) {
    CDialog::resizeEvent(e);
    OnSize();
}

void CPanelLocalDev::OnSize() {
    if (m_Grid) m_Grid->setGeometry(GridRect());
}

// The focused row, or -1 when there is no grid.
int CPanelLocalDev::CurrentRow() const { return m_Grid ? m_Grid->GetFocusCell().row : -1; }

CDevInfo* CPanelLocalDev::RowDevice(int row) const {
    // Reads back the pointer SetRow stored as item data in column 2; an emptied row holds null.
    return m_Grid ? reinterpret_cast<CDevInfo*>(m_Grid->GetItemData(row, 2)) : nullptr;
}

// A row counts as registered when its hidden UID text is not empty, whatever its item data holds.
bool CPanelLocalDev::IsRowRegistered(int row) const { return m_Grid && !m_Grid->GetItemText(row, 2).isEmpty(); }

// A null device blanks the name, UID and data, which makes the row empty for GetEmptyRow and
// IsRowRegistered.
void CPanelLocalDev::SetRow(int row, CDevInfo* pDev) {
    if (!m_Grid) return;
    m_Grid->SetItemText(row, 1, pDev ? pDev->GetDevName() : QString());
    m_Grid->SetItemText(row, 2, pDev ? pDev->GetUID() : QString());
    m_Grid->SetItemData(row, 2, reinterpret_cast<LPARAM>(pDev));
    m_Grid->RedrawRow(row);
}

// Writes only rows whose slot has a UID and never clears the others. Edit and Delete are switched
// on only when row 0 is registered, matching the initial focus on row 0.
void CPanelLocalDev::FillDevInfo() {
    if (!m_Grid || !m_pMgr) return;
    for (int i = 0; i < kRows; ++i) m_Grid->SetItemText(i, 0, QString::number(i + 1));
    for (int i = 0; i < kRows; ++i) {
        CDevInfo* s = m_pMgr->GetDevInfoBy(static_cast<unsigned>(i));
        if (!s || s->GetUID().isEmpty()) continue;
        SetRow(i, s);
    }
    m_Grid->Refresh();
    if (IsRowRegistered(0)) {
        m_bEnableEdit = m_bEnableDelete = 1;
        ApplyButtonStates();
    }
}

// Unlike FillDevInfo, this rewrites every row and clears slots that are missing or have no UID.
// Button states then follow the focused row.
void CPanelLocalDev::RefillRows() {
    if (!m_Grid || !m_pMgr) return;
    for (int i = 0; i < kRows; ++i) {
        CDevInfo* s = m_pMgr->GetDevInfoBy(static_cast<unsigned>(i));
        SetRow(i, s && !s->GetUID().isEmpty() ? s : nullptr);
    }
    m_Grid->Refresh();
    UpdateTbtnStatus(CurrentRow());
}

void CPanelLocalDev::ApplyButtonStates() {
    if (m_pBtnAdd) m_pBtnAdd->setEnabled(m_bEnableAdd != 0);
    if (m_pBtnEdit) m_pBtnEdit->setEnabled(m_bEnableEdit != 0);
    if (m_pBtnDelete) m_pBtnDelete->setEnabled(m_bEnableDelete != 0);
    if (m_pBtnUp) m_pBtnUp->setEnabled(m_bEnableUp != 0);
    if (m_pBtnDown) m_pBtnDown->setEnabled(m_bEnableDown != 0);
}

// A negative row disables all five buttons. Otherwise Up and Down are on even at the ends, since
// OnTbtnUp and OnTbtnDown ignore those cases. Edit and Delete are on only for a registered row,
// and Add only for an empty one.
void CPanelLocalDev::UpdateTbtnStatus(int iRow) {
    if (iRow < 0) {
        m_bEnableAdd = m_bEnableEdit = m_bEnableDelete = m_bEnableUp = m_bEnableDown = 0;
    } else {
        m_bEnableUp = m_bEnableDown = 1;
        const bool registered = IsRowRegistered(iRow);
        m_bEnableEdit = m_bEnableDelete = registered ? 1 : 0;
        m_bEnableAdd = registered ? 0 : 1;
    }
    ApplyButtonStates();
}

// The asked row is used when it is empty; otherwise the first empty row from the top. With row 3
// asked and taken, and rows 0 and 5 empty, the result is 0. A full grid gives -1.
int CPanelLocalDev::GetEmptyRow(int iRow) const {
    if (!m_Grid) return -1;
    if (m_Grid->GetItemText(iRow, 2).isEmpty()) return iRow;
    for (int r = 0; r < kRows; ++r)
        if (m_Grid->GetItemText(r, 2).isEmpty()) return r;
    return -1;
}

void CPanelLocalDev::SelectRowOfTile(int idx) {
    if (m_Grid) {
        m_Grid->SetSelectedRange(idx, 0, idx, 3);
        m_Grid->SetFocusCell(idx, 2);
    }
    UpdateTbtnStatus(idx);
}

// Clears focus on every tile, then flags only the tile at index; RepaintView must follow for the
// change to be drawn.
void CPanelLocalDev::FocusTile(int index) {
    if (!m_pMgr) return;
    m_pMgr->KillFocusAllWnd();
    if (CVideoWnd* t = m_pMgr->GetVideoWndBy(static_cast<short>(index))) t->m_bFocused = 1;
}

void CPanelLocalDev::RepaintView() {
    if (m_pView) m_pView->update();
}


void CPanelLocalDev::ShowSurface(int index) {
    if (!m_pMgr) return;
    // A tile without a surface is left as it is.
    if (CVideoWnd* t = m_pMgr->GetVideoWndBy(static_cast<short>(index)); t && t->Surface())
        t->SetOtherVideoAreaSize(0);
}

void CPanelLocalDev::SendDeviceInfoRequest(CDevInfo& dev) {
    const uint8_t zeros[4] = {};
    // Four zero bytes as payload; ConnectVideo and OnPassTimer send it after they start a connect.
    dev.SendIOCtrl(kDeviceInfoReq, zeros, sizeof zeros);
}

// Kills any timer still recorded in storedId before setting a new one, so a re-arm never leaves
// two running; -1 means none.
void CPanelLocalDev::ArmTimer(int id, unsigned ms, int& storedId) {
    if (storedId != -1) {
        KillTimer(storedId);
        storedId = -1;
    }
    storedId = SetTimer(id, ms);
}

void CPanelLocalDev::ConnectVideo(int nIndex) {
    if (!m_pMgr) return;
    CDevInfo* dev = RowDevice(nIndex);
    const bool hasCamera = dev && dev->HasUID();

    // The vendor gate. The look-up closes the database before any box shows.
    bool vendorUnknown = false;
    // Vendor gate. With no stored row the connect goes ahead unchecked. A stored but empty vendor
    // goes ahead and arms the vendor timer to record what the camera reports. A vendor that
    // differs, ignoring case, from the configured word refuses the connect.
    if (hasCamera) {
        const StoredVendor stored = LookUpStoredVendor(dev->GetUID());
        if (stored.rowFound) {
            if (stored.vendor.isEmpty()) {
                vendorUnknown = true;
            } else if (stored.vendor.compare(ConfiguredVendorWord(), Qt::CaseInsensitive) != 0) {
                MessageBox(this, LoadStr(kStrVendorRefused), LoadStr(kStrNote), MB_OK | MB_ICONERROR);
                // The refused row stays current so that Edit and Delete can
                // act on it; the live camera and its tile keep what they had.
                UpdateTbtnStatus(CurrentRow());
                return;
            }
        }
    }

    FocusTile(nIndex);
    RepaintView();
    if (m_pHost) m_pHost->ResetStatus();

    // The exchange publishes the new selection and returns the old one in one step, so the
    // previous camera can be stopped afterwards.
    const int previous = m_pMgr->m_nSelDevIndex.exchange(nIndex);
    m_pMgr->CalcuMode0();

    if (previous != nIndex) {
        HidePanTiltOverlay();  // the arrow moved the camera no longer selected
        // Only a previous camera that is not already disconnected is stopped; rows without a
        // device give null here.
        if (CDevInfo* old = RowDevice(previous); old && !old->IsDisconnected()) {
            old->StopVideo();
            old->DisconnectDev(2);
        }
    }

    if (hasCamera) {
        if (dev->IsDisconnected()) {
            ShowSurface(nIndex);
            dev->m_nChannel = 0;
            dev->ConnectDev(0, true);
        } else {
            // Connected without video (the remote settings connect so) or
            // still connecting: the selection wants its video.
            dev->m_bStartVideoOnConn = true;
            if (dev->IsConnected() && !dev->m_bVideoOn.load()) {
                ShowSurface(nIndex);
                dev->StartVideo();
            }
        }
        // Marking the camera as wanted lets OnReconnectTimer retry it after a drop.
        dev->SetUserConnWantConnected(true);
        SendDeviceInfoRequest(*dev);
        // Re-arming restarts a vendor timer that is still pending rather than adding a second one.
        if (vendorUnknown) ArmTimer(kTimerVendor, kOneShotMs, m_nVendorTimerId);
    }

    // Runs even for a row without a camera; only a null device is ignored by ArmFirmwareCheck.
    ArmFirmwareCheck(dev);
}

void CPanelLocalDev::OnGridLClick(const NotifyInfo& info) {
    const int row = info.item;
    // Button states follow every click, including row -1.
    UpdateTbtnStatus(row);
    if (row < 0 || !m_pMgr) return;
    CDevInfo* dev = RowDevice(row);
    if (!IsRowRegistered(row) || !dev) return;
    const bool selected = row == m_pMgr->m_nSelDevIndex.load();
    const bool withoutVideo = dev->IsConnected() && !dev->m_bVideoOn.load();
    // Re-clicking the selected camera that already shows video does nothing. A disconnected
    // camera, another row, or a connection without video connects.
    if (dev->IsDisconnected() || !selected || withoutVideo) ConnectVideo(row);
}

void CPanelLocalDev::OnGridDBLClick(const NotifyInfo& info) { UpdateTbtnStatus(info.item); }

void CPanelLocalDev::OnGridRClick(const NotifyInfo&) {}

bool CPanelLocalDev::PreTranslateMessage(QObject* target, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !m_pMgr) return CDialog::PreTranslateMessage(target, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int r = CurrentRow();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter connects the focused registered row unless it is already the selection. It is
        // consumed, like Escape, so neither key reaches the dialog's default handling.
        if (r >= 0 && IsRowRegistered(r) && RowDevice(r) && r != m_pMgr->m_nSelDevIndex.load()) ConnectVideo(r);
        return true;
    case Qt::Key_Escape:
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (r < 0) return false;
        // Works out the row the grid will move to, clamped to the ends: Up from row 0 stays at 0,
        // and Down from kRows - 1 stays there.
        const int to = key == Qt::Key_Up ? (r > 0 ? r - 1 : r) : (r < kRows - 1 ? r + 1 : r);
        UpdateTbtnStatus(to);
        FocusTile(to);
        RepaintView();
        return false;  // the grid moves its own selection
    }
    default:
        return CDialog::PreTranslateMessage(target, event);
    }
}

// Runs for every routed command, so it also refreshes state. While the selected camera has video
// and manual recording on, the grid and all buttons are disabled; otherwise the grid is enabled
// and the buttons follow the focused row.
bool CPanelLocalDev::OnCmdMsg(int id, int code, const NotifyInfo& info) {
    if (m_pMgr && m_Grid) {
        const int sel = m_pMgr->m_nSelDevIndex.load();
        // The selection index is range-checked before the slot is looked up, so -1 gives null.
        CDevInfo* s = sel >= 0 && sel < kRows ? m_pMgr->GetDevInfoBy(static_cast<unsigned>(sel)) : nullptr;
        if (s && s->m_bVideoOn.load() && s->m_bManualRec.load()) {
            m_Grid->setEnabled(false);
            m_bEnableAdd = m_bEnableEdit = m_bEnableDelete = m_bEnableUp = m_bEnableDown = 0;
            ApplyButtonStates();
        } else {
            m_Grid->setEnabled(true);
            UpdateTbtnStatus(CurrentRow());
        }
    }
    return CDialog::OnCmdMsg(id, code, info);
}

void CPanelLocalDev::OnTbtnAdd() {
    const int r = GetEmptyRow(CurrentRow());
    if (r == -1) {
        MessageBox(this, LoadStr(kStrNoEmptyRow), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
        return;
    }
    DevInfoDialogRequest req;
    req.addMode = 1;
    req.pDevInfo = nullptr;
    req.nSlot = r;
    req.parent = this;
    req.pMgr = m_pMgr;
    // Any result but IDOK leaves the grid and the selection unchanged.
    if (RunDevInfoDialog(req) != IDOK) return;
    // The dialog may have put the camera into another free row than the
    // one asked for (that row was taken meanwhile).
    const int added = req.pDevInfo && req.nSlot >= 0 && req.nSlot < kRows ? req.nSlot : r;
    if (req.pDevInfo) {
        SetRow(added, req.pDevInfo);
        SelectRowOfTile(added);  // selected as a tile click selects it
    }
    // Runs even when no device came back; ConnectVideo then moves the selection to that row and
    // stops the previous camera without connecting anything.
    ConnectVideo(added);
}

void CPanelLocalDev::OnTbtnModi() {
    const int r = CurrentRow();
    if (r < 0) return;
    CDevInfo* dev = RowDevice(r);
    if (!dev) return;
    DevInfoDialogRequest req;
    req.addMode = 0;
    req.pDevInfo = dev;
    req.parent = this;
    req.pMgr = m_pMgr;
    if (RunDevInfoDialog(req) != IDOK) return;
    dev->m_bPasswordRefused = false;  // edited: the user may have mended it
    // Shows the device pointer the dialog returned, or the original one when it returned null.
    SetRow(r, req.pDevInfo ? req.pDevInfo : dev);
}

void CPanelLocalDev::OnTbtnDel() {
    const int r = CurrentRow();
    if (r < 0) return;
    CDevInfo* dev = RowDevice(r);
    if (!dev) return;
    const QString text = LoadStr(kStrConfirmDelete) + QStringLiteral("(") + dev->GetDevName() + QStringLiteral(")");
    if (MessageBox(this, text, LoadStr(kStrNote), MB_YESNO | MB_ICONINFORMATION) != IDYES) return;

    // The disconnect starts before the database row is touched.
    dev->DisconnectDev(2);
    FocusTile(r);
    RepaintView();
    try {
        // The shared database is opened for this delete and closed on both the success and the
        // failure path.
        g_SQLite3DB.open(CameraDbPath());
        g_SQLite3DB.execDML(QStringLiteral("delete from device_info where dev_uid = ?"), {dev->GetUID()});
    } catch (const CppSQLite3Exception& e) {
        g_SQLite3DB.close();
        // The camera stays; only a database held by another program is
        // worth a word (it passes).
        if (IsDatabaseBusy(e.errorCode()))
            MessageBox(this, LoadStr(kStrDatabaseBusy), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
        return;
    }
    g_SQLite3DB.close();
    // The slot starts over as an empty one; the disconnect still running
    // closes the session it began with.
    dev->AssignCamera(QString(), QString(), QString(), QString());
    // The row is emptied only after the database delete succeeded.
    SetRow(r, nullptr);
    UpdateTbtnStatus(r);
}

void CPanelLocalDev::OnTbtnUp() {
    const int r = CurrentRow();
    // Row 0 cannot move up, and no focus gives -1.
    if (r <= 0) return;
    Move(r, r - 1);
}

void CPanelLocalDev::OnTbtnDown() {
    const int r = CurrentRow();
    // The last row cannot move down.
    if (r < 0 || r >= kRows - 1) return;
    Move(r, r + 1);
}

// Takes a snapshot of every slot's device and tile and swaps entries r and n once the database
// accepts the swap. Both arrays go back to the manager, and both tiles are renumbered. Moving row
// 2 down swaps slots 2 and 3, and a selection on 2 moves to 3.
void CPanelLocalDev::Move(int r, int n) {
    if (!m_pMgr || !m_Grid) return;
    std::array<CDevInfo*, kSlotCount> devs{};
    std::array<CVideoWnd*, kSlotCount> tiles{};
    for (int i = 0; i < kSlotCount; ++i) {
        devs[i] = m_pMgr->GetDevInfoBy(static_cast<unsigned>(i));
        tiles[i] = m_pMgr->GetVideoWndBy(static_cast<short>(i));
    }
    // Stored first: a move the database did not take is not shown, or the
    // list would come back in the old order at the next start.
    const QString movedUid = devs[r] ? devs[r]->GetUID() : QString();
    const QString otherUid = devs[n] ? devs[n]->GetUID() : QString();
    if (!SwapDevOrderInDB(movedUid, r, otherUid, n)) {
        MessageBox(this, LoadStr(kStrDatabaseBusy), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
        return;
    }
    std::swap(devs[r], devs[n]);
    std::swap(tiles[r], tiles[n]);

    SetRow(n, devs[n]);
    SetRow(r, devs[r]);
    m_pMgr->SetDevWndInfos(devs, tiles);

    m_Grid->SetSelectedRange(n, 0, n, 3);
    m_Grid->SetFocusCell(n, 1);

    // The tiles take their new numbers; their focus and status line stay
    // with them and their cameras.
    for (int i : {n, r})
        if (CVideoWnd* t = tiles[i]) t->Renumber(static_cast<short>(i));

    const int sel = m_pMgr->m_nSelDevIndex.load();
    // The selection follows its camera: if it was on either of the two rows, it moves to the
    // other.
    if (sel == r)
        m_pMgr->m_nSelDevIndex = n;
    else if (sel == n)
        m_pMgr->m_nSelDevIndex = r;

    m_pMgr->SetMode(m_pMgr->m_nVWndMode.load());
}

void CPanelLocalDev::OnTimer(int nIDEvent) {
    switch (nIDEvent) {
    case kTimerPass: OnPassTimer(); break;
    case kTimerReconnect: OnReconnectTimer(); break;
    case kTimerVendor: OnVendorTimer(); break;
    // Both firmware timer ids go to the firmware check; unknown ids go to the base dialog.
    case kTimerFwCheck:
    case kTimerCountdown: OnFirmwareTimer(nIDEvent); break;
    default: CDialog::OnTimer(nIDEvent); break;
    }
}

// The check is created on first use. With no update host configured, none is created, and every
// later call returns early as well, because the settings are rebuilt each time.
void CPanelLocalDev::ArmFirmwareCheck(CDevInfo* dev) {
    if (dev == nullptr) return;
    if (!m_pFwCheck) {
        CFirmwareCheck::Settings settings;
        if (settings.http.updateHost.isEmpty()) return;
        settings.dataFolder = g_csAppData;
        m_pFwCheck = std::make_unique<CFirmwareCheck>(this, window(), std::move(settings));
    }
    m_pFwCheck->Arm(dev);
}

void CPanelLocalDev::OnFirmwareTimer(int nIDEvent) {
    if (m_pFwCheck) m_pFwCheck->OnTimer(nIDEvent);
}

void CPanelLocalDev::OnReconnectTimer() {
    if (!m_pMgr) return;
    const int s = m_pMgr->m_nSelDevIndex.load();
    CDevInfo* dev = RowDevice(s);
    // Acts only on the selected registered camera that has dropped while the user still wants it
    // connected.
    if (!IsRowRegistered(s) || !dev || !dev->IsDisconnected() || !dev->IsUserWantConnected()) return;
    // A relay timeout or a refused password ends the retries and clears the wish, so only a new
    // user action connects it again.
    if (dev->IsRelayModeTimeout() || dev->IsPasswordRefused()) {
        dev->m_nReconnCount = 0;
        dev->SetUserConnWantConnected(false);
        return;
    }
    if (m_pHost) {
        // Recording and mute are stopped through the host before each reconnect attempt.
        m_pHost->OnSwichButtonStopRecording();
        m_pHost->OnSwichButtonStopMute();
    }
    if (CVideoWnd* t = m_pMgr->GetVideoWndBy(static_cast<short>(s))) t->ShowSreeen();
    dev->ConnectDev(0, true);
    ++dev->m_nReconnCount;
}

void CPanelLocalDev::OnPassTimer() {
    // The output root and free space are rechecked on every tick, whatever the camera state.
    RecheckOutputRoot();
    CalculateFreeSpace();
    if (!m_pMgr) return;
    const int s = m_pMgr->m_nSelDevIndex.load();
    CDevInfo* dev = RowDevice(s);
    if (!IsRowRegistered(s) || !dev || !dev->IsDisconnected()) return;
    // A camera whose connection the relay limit ended, or that refused the
    // password, waits for the user.
    if (dev->IsRelayModeTimeout() || dev->IsPasswordRefused()) return;
    // Connect-all-at-start runs once per camera per session, guarded by the already-connected
    // flag. The info request and firmware arm are skipped while an existing check cannot arm.
    if (g_objSysSettings.IsConnAllCamsWhenStart() && !dev->IsAlreadyConnWhenStart()) {
        ShowSurface(s);
        dev->ConnectDev(0, true);
        dev->SetAlreadyConnWhenStart(true);
        dev->SetUserConnWantConnected(true);
        if (!m_pFwCheck || m_pFwCheck->CanArm()) {
            SendDeviceInfoRequest(*dev);
            ArmFirmwareCheck(dev);
        }
        return;
    }
    // Otherwise a disconnected camera set to full-time recording, or to scheduled recording inside
    // its schedule, is reconnected on each tick.
    if (dev->m_bFullTimeRec.load()) {
        ShowSurface(s);
        dev->ConnectDev(0, true);
    }
    if (dev->m_bScheduleRec.load() && dev->IsScheduleRecTime()) {
        ShowSurface(s);
        dev->ConnectDev(0, true);
    }
}

// A one-shot timer, killed on entry. It is re-armed until the selected camera, with video on,
// reports a non-empty vendor that StoreReportedVendor accepts.
void CPanelLocalDev::OnVendorTimer() {
    KillTimer(kTimerVendor);
    m_nVendorTimerId = -1;
    bool seen = false;
    if (m_pMgr) {
        CDevInfo* c = m_pMgr->GetDevInfoBy(static_cast<unsigned>(m_pMgr->m_nSelDevIndex.load()));
        if (c && c->m_bVideoOn.load()) {
            const QString vendor = QString::fromStdString(c->DevInfoRecord().Vendor());
            const QString uid = c->GetUID();
            if (!vendor.isEmpty() && !uid.isEmpty()) seen = StoreReportedVendor(uid, vendor);
        }
    }
    if (!seen) ArmTimer(kTimerVendor, kOneShotMs, m_nVendorTimerId);
}
