/*
 * Runs the dialog that changes a camera's view password and keeps the camera, its database row and
 * the slot in step. Save checks the fields and proves the row can be written. It then sends the
 * request and waits in a nested event loop, which OnTimer ends on an answer or after kPolls polls.
 * Meanwhile SetWaiting and OnCancel keep the dialog from ending or sending again. A change that
 * goes unanswered or cannot be stored is sent back to the old password. Only once both camera and
 * row hold the new password is the slot disconnected and given it.
 */
#include "camera/DevModifyPasswd.h"

#include "camera/camera_text.h"
#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "core/string_funcs.h"
#include "widgets/DlgFlash.h"
#include "liveview/dev_info.h"
#include "liveview/ioctrl_catalogue.h"
#include "platform/ui/message_box.h"

#include <QEventLoop>

#include <optional>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrAppTitle = 57344;
constexpr uint32_t kStrEnterOld = 107;
constexpr uint32_t kStrEnterNew = 123;
constexpr uint32_t kStrEnterConfirm = 125;
constexpr uint32_t kStrNoMatch = 127;
constexpr uint32_t kStrWrongPassword = 173;
constexpr uint32_t kStrConfirmChange = 1249;
constexpr uint32_t kStrUpdating = 1251;
constexpr unsigned kUpdatingSeconds = 4;

// Writes the stored form of a view password into the camera's row; the
// number of rows changed (0 on a database error).
int StoreViewPassword(const QString& uid, const QString& stored) {
    // The shared database is opened for each call and closed whatever the outcome, so a failed
    // statement never leaves it open.
    int changed = 0;
    try {
        g_SQLite3DB.open(CameraDbPath());
        changed = g_SQLite3DB.execDML(QStringLiteral("update device_info set view_pwd=? where dev_uid=?"),
                                      {stored, uid});
    } catch (const std::exception&) {
        changed = 0;
    }
    g_SQLite3DB.close();
    return changed;
}

// The password the camera's row holds now; nullopt without a row.
std::optional<QString> StoredViewPassword(const QString& uid) {
    std::optional<QString> out;
    try {
        g_SQLite3DB.open(CameraDbPath());
        CppSQLite3Query q =
            g_SQLite3DB.execQuery(QStringLiteral("select view_pwd from device_info where dev_uid=?"), {uid});
        if (!q.eof()) out = UnprotectStoredPassword(q.fieldValue(QStringLiteral("view_pwd")));
    } catch (const std::exception&) {
        out.reset();
    }
    g_SQLite3DB.close();
    return out;
}

// The row is read back and compared with the plain text. Any of these gives false: a write that
// changed other than exactly one row, a missing row, a failed read, or a value that unprotects to
// something else.
bool StoreAndCheck(const QString& uid, const QString& password) {
    const std::optional<QString> stored = ProtectStoredPassword(password);
    if (!stored || StoreViewPassword(uid, *stored) != 1) return false;
    return StoredViewPassword(uid) == password;
}

}  // namespace

CDevModifyPasswd::CDevModifyPasswd(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_SAVE, &CDevModifyPasswd::OnBnClickedBtn1);
    BindCommand(IDC_BTN_CANCEL, &CDevModifyPasswd::OnBnClickedBtn2);
}

void CDevModifyPasswd::LoadUIString() {
    SetDlgItemString(0, 1237);
    SetDlgItemString(1255, 1239);
    SetDlgItemString(1256, 1241);
    SetDlgItemString(1257, 1243);
    SetDlgItemString(IDC_BTN_SAVE, 1245);
    SetDlgItemString(IDC_BTN_CANCEL, 1247);
}

bool CDevModifyPasswd::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    return true;
}

void CDevModifyPasswd::OnTimer(int id) {
    if (id != kTimerWait) {
        CDialog::OnTimer(id);
        return;
    }
    ++m_nPolls;
    // The loop ends on the camera's answer, or once kPolls timer ticks of kPollMs each have
    // passed, which bounds the wait.
    if (m_pWaitLoop && (m_pDevInfo->m_bPasswdAnswered.load() || m_nPolls >= kPolls)) m_pWaitLoop->quit();
}

void CDevModifyPasswd::OnCancel() {
    // The answer is awaited inside Save: the dialog cannot end under it.
    if (!m_bWaiting) CDialog::OnCancel();
}

void CDevModifyPasswd::OnBnClickedBtn2() { OnCancel(); }

void CDevModifyPasswd::SetWaiting(bool waiting) {
    m_bWaiting = waiting;
    // Both buttons are disabled during the wait, so Save cannot run again inside its own nested
    // loop.
    for (int id : {int(IDC_BTN_SAVE), int(IDC_BTN_CANCEL)}) EnableDlgItem(id, !waiting);
}

int CDevModifyPasswd::SendAndWait(const QString& oldPassword, const QString& newPassword, bool* answered,
                                  bool* accepted) {
    *answered = *accepted = false;
    const ioctrl::Bytes request =
        ioctrl::SetPasswdReq(CStrFromWSTRU(CP_ACP, oldPassword), CStrFromWSTRU(CP_ACP, newPassword));
    // The answer flags are cleared before sending, so an answer left over from an earlier request
    // is not counted.
    m_pDevInfo->m_bPasswdAnswered = false;
    m_pDevInfo->m_bPasswdAccepted = false;
    const int r = m_pDevInfo->SendIOCtrl(ioctrl::SETPASSWD_REQ, request);
    if (r < 0) return r;

    SetWaiting(true);
    QEventLoop loop;
    m_pWaitLoop = &loop;
    m_nPolls = 0;
    SetTimer(kTimerWait, kPollMs);
    loop.exec();
    KillTimer(kTimerWait);
    m_pWaitLoop = nullptr;
    SetWaiting(false);

    *answered = m_pDevInfo->m_bPasswdAnswered.load();
    *accepted = *answered && m_pDevInfo->m_bPasswdAccepted.load();
    // Returns the send result, not the camera's verdict. A failed send returns at once with both
    // flags false and no wait.
    return r;
}

void CDevModifyPasswd::OnBnClickedBtn1() {
    if (MessageBox(this, LoadStr(kStrConfirmChange), LoadStr(kStrAppTitle), MB_OKCANCEL) != IDOK) return;
    if (!m_pDevInfo || (m_pDevInfo->m_nState.load() & DEVSTATE_CONNECTED) == 0) return;

    m_csOldPasswd = GetDlgItemText(IDC_EDIT_OLD).trimmed();
    m_csNewPasswd = GetDlgItemText(IDC_EDIT_NEW).trimmed();
    m_csConfirmPasswd = GetDlgItemText(IDC_EDIT_CONFIRM).trimmed();

    const QString current = m_pDevInfo->GetViewPasswd();
    uint32_t refusal = 0;
    // The first failing check picks the message. With old "abc", new "x" and confirm "y", all
    // fields are filled, so the mismatch text is shown and the old password is never compared.
    if (m_csOldPasswd.isEmpty())
        refusal = kStrEnterOld;
    else if (m_csNewPasswd.isEmpty())
        refusal = kStrEnterNew;
    else if (m_csConfirmPasswd.isEmpty())
        refusal = kStrEnterConfirm;
    else if (m_csNewPasswd != m_csConfirmPasswd)
        refusal = kStrNoMatch;
    else if (m_csOldPasswd != current)
        refusal = kStrWrongPassword;
    if (refusal) {
        MessageBox(this, LoadStr(refusal), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
        return;
    }

    // Send only a password the program can keep: one a session holds whole,
    // with a protected form, in a row that takes the write (the current
    // password is written back to prove it).
    const QString uid = m_pDevInfo->GetUID();
    // The length is measured in the converted bytes that the request carries, not in characters.
    if (int(CStrFromWSTRU(CP_ACP, m_csNewPasswd).size()) > kMaxPasswordBytes ||
        !ProtectStoredPassword(m_csNewPasswd) || !StoreAndCheck(uid, current)) {
        camera_dialogs::ShowSettingFailed(this, -1);
        return;
    }

    bool answered = false, accepted = false;
    const int r = SendAndWait(m_csOldPasswd, m_csNewPasswd, &answered, &accepted);
    if (r < 0) {
        camera_dialogs::ShowSettingFailed(this, r);
        return;
    }
    // A refusal leaves the camera on the old password, so only the refusal is reported.
    if (answered && !accepted) {
        camera_dialogs::ShowSettingFailed(this, r);
        return;
    }
    if (!answered) {
        // The camera may or may not hold the new password: ask it back. Any
        // answer to that leaves it on the old one.
        bool backAnswered = false, backAccepted = false;
        const int back = SendAndWait(m_csNewPasswd, m_csOldPasswd, &backAnswered, &backAccepted);
        // The result r is shown only when the revert was sent and answered; otherwise -1 is shown.
        camera_dialogs::ShowSettingFailed(this, back >= 0 && backAnswered ? r : -1);
        return;
    }
    // Accepted: the row must hold the new password before the slot does.
    if (!StoreAndCheck(uid, m_csNewPasswd)) {
        bool backAnswered = false, backAccepted = false;
        // The camera is asked back to the old password and the row is given the current one again,
        // whatever these attempts return.
        SendAndWait(m_csNewPasswd, m_csOldPasswd, &backAnswered, &backAccepted);
        StoreAndCheck(uid, current);
        camera_dialogs::ShowSettingFailed(this, -1);
        return;
    }
    // Name and account are read before the disconnect and handed back with the new password after
    // the notice.
    const QString name = m_pDevInfo->GetDevName();
    const QString account = m_pDevInfo->GetViewAcc();
    m_pDevInfo->DisconnectDev(2);
    CDlgFlash flash(LoadStr(kStrUpdating), kUpdatingSeconds, nullptr);
    flash.DoModal();
    m_pDevInfo->SetDevInfo(name, uid, account, m_csNewPasswd, -1);
    EndDialog(IDOK);
}
