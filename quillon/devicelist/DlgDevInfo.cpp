/*
 * Implements the camera registration dialog. OnInitDialog fills in the titles, loads the
 * searched-camera list from the stored search file, and fills the edits from the members or the
 * slot. Save runs CheckBeforeSave and ReadFields, then SaveNew or SaveChanged according to
 * m_bAddMode. Each save path opens g_SQLite3DB, checks for a duplicate and writes the row with the
 * password passed through ProtectedOrThrow. It closes the database whether or not that succeeded,
 * and only then touches the camera slot, so a failed or duplicate save leaves the slot as it was.
 * SaveChanged skips the database for the command-line camera. The remote-settings and
 * device-information buttons connect the slot when needed and then run their dialogs modally on
 * that same slot.
 */
#include "devicelist/DlgDevInfo.h"

#include "devicelist/recording_plan.h"

#include "camera/DlgDevSchRec.h"
#include "camera/DlgRemoteInfo.h"
#include "camera/DlgRemoteSettings.h"
#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "core/string_funcs.h"
#include "core/sys_settings.h"
#include "devicelist/device_name_rules.h"
#include "devicelist/lan_search.h"
#include "devicelist/modal_runner.h"
#include "liveview/dev_info.h"
#include "liveview/ioctrl_catalogue.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "widgets/DlgFlash.h"

#include <QLineEdit>

#include <algorithm>

using namespace platform::ui;

namespace {

// String-table ids passed to LoadStr for the dialog's message boxes and column titles.
constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrEnterPassword = 107;
constexpr uint32_t kStrColumns = 131;
constexpr uint32_t kStrEnterName = 143;
constexpr uint32_t kStrEnterUid = 145;
constexpr uint32_t kStrUidLength = 148;
constexpr uint32_t kStrNoFreeSlot = 153;
constexpr uint32_t kStrExists = 155;
constexpr uint32_t kStrSettingFailed = 161;
constexpr uint32_t kStrDatabaseBusy = 2121;
constexpr uint32_t kStrConnecting = 1184;
constexpr uint32_t kStrConnectFailed = 1186;
constexpr uint32_t kStrNotStored = 2150;

// The view account written with every camera, both into its device_info row and into its slot; the
// dialog never asks the user for it.
const QString kViewAccount = QStringLiteral("admin");

// The device's row exists with exactly this value in column (a
// case-sensitive comparison, as SQLite compares text).
bool RowExists(CppSQLite3DB& db, const char* column, const QString& value) {
    // The column name is formatted into the SQL text and only the value is bound as a parameter;
    // the calls below pass fixed column names.
    CppSQLite3Query q = db.execQuery(
        QStringLiteral("select count(*) from device_info where %1 = ?").arg(QLatin1String(column)), {value});
    // count(*) yields a single row; eof is still checked before reading its first field.
    return !q.eof() && q.fieldValue(0).toInt() > 0;
}

QString ProtectedOrThrow(const QString& password) {
    const std::optional<QString> stored = ProtectStoredPassword(password);
    // Never stored in clear.
    if (!stored) throw CppSQLite3Exception(-1, QStringLiteral("password protection unavailable"));
    return *stored;
}

// The row (0..15) of a slot in the manager's current order, -1 if none.
int RowOf(const CVideoWndMgr& mgr, const CDevInfo* slot) {
    // Compares slots by pointer across the manager's rows 0..kSlotCount-1. A slot the manager
    // hands out under no row gives -1, which SaveNew reports as no free slot.
    for (int i = 0; i < kSlotCount; ++i)
        if (mgr.GetDevInfoBy(static_cast<unsigned>(i)) == slot) return i;
    return -1;
}

}  // namespace

CDlgDevInfo::CDlgDevInfo(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_SAVE, &CDlgDevInfo::OnBnClickedBtn1);
    BindCommand(IDC_BTN_CANCEL, &CDlgDevInfo::OnBnClickedBtn2);
    BindCommand(IDC_BTN_SCHEDULE, &CDlgDevInfo::OnBnClickedBtn3);
    BindCommand(IDC_BTN_REMOTE_SETTINGS, &CDlgDevInfo::OnBnClickedBtn4);
    BindCommand(IDC_BTN_REMOTE_INFO, &CDlgDevInfo::OnBnClickedBtn5);
    BindCommand(IDC_BTN_SEARCH, &CDlgDevInfo::OnBnClickedSearch);
    BindNotify(IDC_LIST_SEARCHED, NM_DBLCLK, &CDlgDevInfo::OnNMDblclkList2);
}

bool CDlgDevInfo::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    SetupColumns();
    FillDevSearchedToListCtrl();
    if (auto* pw = DlgItem<QLineEdit>(IDC_EDIT_PASSWD)) {
        // Read from the template before UpdateFields calls ShowPassword, which may raise
        // maxLength. Read afterwards, a long stored password would become the typing limit.
        m_nPasswordTypingLimit = pw->maxLength();
        // Each edit lowers the room again, down to the typing limit: a
        // longer stored password can be shortened, never lengthened.
        connect(pw, &QLineEdit::textEdited, pw, [pw, limit = m_nPasswordTypingLimit](const QString& text) {
            // Example with a limit of 16: a 40-character stored password is shown with room for
            // 40. Deleting down to 30 characters lowers the room to 30, and clearing the field
            // brings it back to 16.
            pw->setMaxLength(std::max(limit, static_cast<int>(text.size())));
        });
    }
    // In add mode no slot holds the camera yet, so the buttons that act on a slot's camera are
    // disabled.
    if (m_bAddMode) {
        EnableDlgItem(IDC_BTN_SCHEDULE, false);
        EnableDlgItem(IDC_BTN_REMOTE_SETTINGS, false);
        EnableDlgItem(IDC_BTN_REMOTE_INFO, false);
    } else {
        // The UID stays fixed in modify mode, because SaveChanged finds the database row by the
        // slot's UID.
        if (auto* uid = DlgItem<QLineEdit>(IDC_EDIT_UID)) uid->setReadOnly(true);
        if (m_pDevInfo) {
            m_strDevName = m_pDevInfo->GetDevName();
            m_strUID = m_pDevInfo->GetUID();
            m_strPasswd = m_pDevInfo->GetViewPasswd();
        }
    }
    UpdateFields();
    return true;
}

void CDlgDevInfo::LoadUIString() {
    // The title (control 0) depends on the mode, so m_bAddMode must be set before the dialog is
    // created.
    SetDlgItemString(0, m_bAddMode ? 1148 : 1145);
    SetDlgItemString(IDC_GROUP_SEARCHED, 1151);
    SetDlgItemString(IDC_STATIC_TIP, 1154);
    SetDlgItemString(IDC_BTN_SEARCH, 1167);
    SetDlgItemString(IDC_LABEL_NAME, 1158);
    SetDlgItemString(IDC_LABEL_UID, 1161);
    SetDlgItemString(IDC_LABEL_PASSWD, 1164);
    SetDlgItemString(IDC_BTN_REMOTE_SETTINGS, 1173);
    SetDlgItemString(IDC_BTN_REMOTE_INFO, 1176);
    SetDlgItemString(IDC_BTN_SCHEDULE, 1170);
    SetDlgItemString(IDC_BTN_SAVE, 1178);
    SetDlgItemString(IDC_BTN_CANCEL, 1180);
}

void CDlgDevInfo::SetupColumns() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_SEARCHED);
    if (!list) return;
    QStringList titles;
    SplitString(LoadStr(kStrColumns), titles, u';');
    // If the string splits into fewer than four titles, English titles with fixed pixel widths are
    // used.
    if (titles.size() < 4) {
        list->InsertColumn(0, QStringLiteral("No"), LVCFMT_LEFT, 40);
        list->InsertColumn(1, QStringLiteral("UID"), LVCFMT_LEFT, 160);
        list->InsertColumn(2, QStringLiteral("IP"), LVCFMT_LEFT, 100);
        list->InsertColumn(3, QStringLiteral("UDP Port"), LVCFMT_LEFT, 80);
    } else {
        const int w = list->width();
        // Widths are tenths of the list width. For a width of 500, u is 50 and the columns get 50,
        // 200, 150 and 500 - 400 - 4 = 96 pixels.
        const int u = w / 10;
        list->InsertColumn(0, titles[0], LVCFMT_LEFT, u);
        list->InsertColumn(1, titles[1], LVCFMT_LEFT, 4 * u);
        list->InsertColumn(2, titles[2], LVCFMT_LEFT, 3 * u);
        list->InsertColumn(3, titles[3], LVCFMT_LEFT, w - 8 * u - 4);
    }
    // Titles that the widths do not hold widen their columns, at the cost
    // of columns with room to spare.
    list->FitColumnWidths();
    list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_FULLROWSELECT);
}

void CDlgDevInfo::FillDevSearchedToListCtrl() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_SEARCHED);
    if (!list) return;
    // Each row is inserted at index 0, so the file's last row ends up on top. Only the first four
    // fields of each row are used.
    for (const QStringList& row : devicelist::ReadSearchedFile()) {
        list->InsertItem(0, row[0]);
        for (int c = 1; c < 4; ++c) list->SetItemText(0, c, row[c]);
    }
    list->FitColumnWidths();
}

void CDlgDevInfo::OnBnClickedSearch() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_SEARCHED);
    const std::vector<devicelist::FoundCamera> found = devicelist::SearchLan();
    if (list) {
        list->DeleteAllItems();
        for (size_t i = 0; i < found.size(); ++i) {
            // Numbers count from 1 with at least two digits: the first camera shows "01", the
            // twelfth "12" and the hundredth "100".
            const int row = list->InsertItem(static_cast<int>(i), QStringLiteral("%1").arg(i + 1, 2, 10, QChar(u'0')));
            list->SetItemText(row, 1, found[i].uid);
            list->SetItemText(row, 2, found[i].ip);
            list->SetItemText(row, 3, QString::number(found[i].port));
        }
        list->FitColumnWidths();
    }
    // The search result is written even when the list control is absent.
    devicelist::WriteSearchedFile(found);
}

void CDlgDevInfo::OnNMDblclkList2(const NotifyInfo& info) {
    // Only add mode takes a UID from the list; in modify mode the UID edit is read-only.
    if (!m_bAddMode || info.item < 0) return;
    auto* list = DlgItem<CListCtrl>(IDC_LIST_SEARCHED);
    if (!list || info.item >= list->GetItemCount()) return;
    // Only the UID: what the user typed into the other fields stays.
    m_strUID = list->GetItemText(info.item, 1);
    SetDlgItemText(IDC_EDIT_UID, m_strUID);
}

void CDlgDevInfo::UpdateFields() {
    SetDlgItemText(IDC_EDIT_NAME, m_strDevName);
    SetDlgItemText(IDC_EDIT_UID, m_strUID);
    ShowPassword(m_strPasswd);
}

void CDlgDevInfo::ShowPassword(const QString& password) {
    auto* pw = DlgItem<QLineEdit>(IDC_EDIT_PASSWD);
    if (!pw) return;
    // A stored password may be longer than typing allows (an imported one):
    // shown whole, it is saved unchanged unless the user edits it.
    pw->setMaxLength(std::max(m_nPasswordTypingLimit, static_cast<int>(password.size())));
    pw->setText(password);
}

void CDlgDevInfo::ReadFields() {
    m_strDevName = GetDlgItemText(IDC_EDIT_NAME);
    m_strUID = GetDlgItemText(IDC_EDIT_UID);
    m_strPasswd = GetDlgItemText(IDC_EDIT_PASSWD);
}

void CDlgDevInfo::ShowBox(const QString& text) {
    MessageBox(this, text, LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
}

void CDlgDevInfo::ShowDatabaseFailure(int code) {
    // A busy database gets its own message. Any other code replaces "%d" in the setting-failure
    // text, for example -1 from ProtectedOrThrow.
    if (IsDatabaseBusy(code)) return ShowBox(LoadStr(kStrDatabaseBusy));
    ShowBox(LoadStr(kStrSettingFailed).replace(QStringLiteral("%d"), QString::number(code)));
}

bool CDlgDevInfo::CheckBeforeSave() {
    // The name is read from its edit before ReadFields runs, so an empty or forbidden name is
    // reported before the UID and password are looked at.
    const QString name = GetDlgItemText(IDC_EDIT_NAME);
    if (name.isEmpty()) {
        ShowBox(LoadStr(kStrEnterName));
        return false;
    }
    if (devicelist::NameHasForbiddenCharacter(name)) {
        ShowBox(devicelist::ForbiddenNameMessage());
        return false;
    }
    ReadFields();
    if (m_strUID.isEmpty()) {
        ShowBox(LoadStr(kStrEnterUid));
        return false;
    }
    // The UID must have exactly devicelist::kUidLength characters; both shorter and longer ones
    // get kStrUidLength.
    if (m_strUID.size() != devicelist::kUidLength) {
        ShowBox(LoadStr(kStrUidLength));
        return false;
    }
    if (m_strPasswd.isEmpty()) {
        ShowBox(LoadStr(kStrEnterPassword));
        return false;
    }
    return true;
}

void CDlgDevInfo::OnBnClickedBtn1() {
    if (!CheckBeforeSave()) return;
    ReadFields();
    if (m_bAddMode ? SaveNew() : SaveChanged()) EndDialog(IDOK);
}

bool CDlgDevInfo::SaveNew() {
    // GetEmptyDevInfo is given the requested row. The slot it returns is mapped back to its row in
    // the manager's current order, and that row becomes both GridOrder and, after success,
    // m_nSlot.
    CDevInfo* slot = m_pMgr ? m_pMgr->GetEmptyDevInfo(m_nSlot) : nullptr;
    const int row = slot ? RowOf(*m_pMgr, slot) : -1;
    if (row < 0) {
        ShowBox(LoadStr(kStrNoFreeSlot));
        return false;
    }
    bool duplicate = false;
    int failure = 0;
    try {
        g_SQLite3DB.open(CameraDbPath());
        // A camera counts as a duplicate when either its UID or its name is already stored.
        if (RowExists(g_SQLite3DB, "dev_uid", m_strUID) || RowExists(g_SQLite3DB, "dev_name", m_strDevName)) {
            duplicate = true;
        } else {
            g_SQLite3DB.execDML(QStringLiteral("insert into device_info (dev_name, dev_uid, view_acc, view_pwd, "
                                               "GridOrder) values (?, ?, ?, ?, ?)"),
                                {m_strDevName, m_strUID, kViewAccount, ProtectedOrThrow(m_strPasswd), int64_t(row)});
        }
    } catch (const CppSQLite3Exception& e) {
        failure = e.errorCode();
    }
    // The database is closed after success, after a duplicate and after an exception alike.
    g_SQLite3DB.close();
    if (duplicate) {
        ShowBox(LoadStr(kStrExists));
        return false;
    }
    if (failure != 0) {
        ShowDatabaseFailure(failure);
        return false;
    }
    // The slot gets the clear password; only the database row holds the protected form.
    slot->AssignCamera(m_strDevName, m_strUID, kViewAccount, m_strPasswd);
    m_pDevInfo = slot;
    m_nSlot = row;
    return true;
}

bool CDlgDevInfo::SaveChanged() {
    if (!m_pDevInfo) return false;
    const QString oldName = m_pDevInfo->GetDevName();
    // Compared against the slot's current password before anything is stored.
    const bool passwordChanged = m_strPasswd != m_pDevInfo->GetViewPasswd();
    // The camera given on the command line has no row: a start with switches
    // neither reads nor writes the database.
    const bool commandLineCamera =
        g_objSysSettings.m_bCmdLineDev.load() && m_pMgr && RowOf(*m_pMgr, m_pDevInfo) == 0;
    bool duplicate = false;
    int failure = 0;
    int stored = 0;  // rows the update changed
    // For the command-line camera the database is never opened, so stored stays 0 and the
    // not-stored notice below always appears for it.
    if (!commandLineCamera) {
        try {
            g_SQLite3DB.open(CameraDbPath());
            // The name clash is checked only when the name changed, so keeping the old name does
            // not match the camera's own row.
            if (m_strDevName != oldName && RowExists(g_SQLite3DB, "dev_name", m_strDevName)) {
                duplicate = true;
            } else {
                // The row is chosen by the slot's UID; execDML returns how many rows changed,
                // which feeds the not-stored check.
                stored = g_SQLite3DB.execDML(
                    QStringLiteral("update device_info set dev_name = ?, view_pwd = ? where dev_uid = ?"),
                    {m_strDevName, ProtectedOrThrow(m_strPasswd), m_pDevInfo->GetUID()});
            }
        } catch (const CppSQLite3Exception& e) {
            failure = e.errorCode();
        }
        g_SQLite3DB.close();
    }
    if (duplicate) {
        ShowBox(LoadStr(kStrExists));
        return false;
    }
    if (failure != 0) {
        ShowDatabaseFailure(failure);
        return false;
    }
    // No row took the change: it holds for this run, and the user is told
    // that it was not saved.
    if (stored == 0) ShowBox(LoadStr(kStrNotStored));
    if (!passwordChanged) {
        // The live session keeps its connection information.
        m_pDevInfo->SetDevName(m_strDevName);
        return true;
    }
    // The new password only counts from the next connection. Disconnected
    // in every state (a connect under way too; the slot skips what is
    // already disconnected), so no session outlives the information it
    // was opened with.
    m_pDevInfo->DisconnectDev(0);
    // The UID comes from the slot itself, so only the name and the password change.
    m_pDevInfo->SetDevInfo(m_strDevName, m_pDevInfo->GetUID(), kViewAccount, m_strPasswd, -1);
    return true;
}

void CDlgDevInfo::OnBnClickedBtn2() { EndDialog(IDCANCEL); }

void CDlgDevInfo::OnBnClickedBtn3() { EditRecordingPlan(m_pDevInfo, this); }

void CDlgDevInfo::OnBnClickedBtn4() {
    if (!m_pDevInfo) return;
    // When disconnected, a connection is started. When connected, the remote settings are
    // requested. In any other state, such as a connect still under way, nothing is sent before the
    // dialog opens.
    if (m_pDevInfo->IsDisconnected())
        m_pDevInfo->ConnectDev(0, false);
    else if (m_pDevInfo->IsConnected())
        m_pDevInfo->ReqRemoteSettings(0);
    CDlgRemoteSettings dlg(this);
    dlg.m_pDevInfo = m_pDevInfo;
    devicelist::RunModal(dlg);
    // The settings dialog may have changed the view password.
    ShowPassword(m_pDevInfo->GetViewPasswd());
}

void CDlgDevInfo::OnBnClickedBtn5() {
    CDevInfo* slot = m_pDevInfo;
    if (!slot) return;
    bool connectedHere = false;
    if (slot->IsDisconnected()) {
        // connectedHere is true only when ConnectDev returned 0 here, so only a connection this
        // method opened is closed again on each way out.
        connectedHere = slot->ConnectDev(0, false) == 0;
    } else if (slot->IsConnected()) {
        // Cleared so that the wait below looks for fresh device information rather than what
        // arrived earlier.
        slot->m_bDevInfoRecv = false;
    }
    if (!slot->m_bDevInfoRecv.load()) {
        // Each turn shows a modal notice of kWaitNoticeSeconds. The request goes out in turn 6.
        // Turn 13 gives up after its notice without checking again, so the wait lasts at most 13
        // notices.
        for (int turn = 1;; ++turn) {
            CDlgFlash notice(LoadStr(kStrConnecting), kWaitNoticeSeconds, this);
            notice.DoModal();
            // The request needs a UID and a P2P handle for the slot's current channel. Without
            // them, turn 6 sends nothing and the wait depends on information arriving by itself.
            if (turn == kRequestTurn && slot->HasUID() && slot->GetP2PHandle(slot->m_nChannel.load()))
                slot->SendIOCtrl(ioctrl::DEVICEINFO_REQ, ioctrl::ZeroRequest(ioctrl::DEVICEINFO_REQ));
            if (turn == kGiveUpTurn) {
                CDlgFlash failed(LoadStr(kStrConnectFailed), kWaitNoticeSeconds, this);
                failed.DoModal();
                if (connectedHere) slot->DisconnectDev(2);
                return;
            }
            if (slot->m_bDevInfoRecv.load()) break;
        }
    }
    CDlgRemoteInfo info(this);
    info.m_pDevInfo = slot;
    devicelist::RunModal(info);
    if (connectedHere) slot->DisconnectDev(2);
}
