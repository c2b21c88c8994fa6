/*
 * Two dialogs that work on the user_info account of the camera database. CDlgSysLogin offers the
 * last accepted user name, or "admin". When the login form bit is set, OnBnClickedOk checks the
 * password's digest with AccountMatches; otherwise it accepts at once. Either way, acceptance
 * records the name in g_csLoginUser and in the profile. CDlgSysLoginPW starts from that name and
 * rewrites row db_id 1 with the new name and digest. Each database use opens and closes the shared
 * g_SQLite3DB around its single statement.
 */
#include "core/DlgSysLogin.h"

#include "core/app_folders.h"
#include "core/app_profile.h"
#include "core/md5.h"
#include "core/sqlite_db.h"
#include "core/sys_settings.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/message_box.h"

#include <QDateTime>
#include <QKeyEvent>

using namespace platform::ui;

// Set by the OK handler of both dialogs.
QString g_csLoginUser;

namespace {

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrEnterPassword = 107;
constexpr uint32_t kStrWrongLogin = 119;
constexpr uint32_t kStrEnterUser = 121;
constexpr uint32_t kStrEnterNewPassword = 123;
constexpr uint32_t kStrEnterConfirmation = 125;
constexpr uint32_t kStrNotMatching = 127;
constexpr uint32_t kStrChangeFailed = 129;

const QString kSection = QStringLiteral("Settings");
const QString kUserKey = QStringLiteral("user");

// The caption is always the "Note" string.
void Notice(QWidget* owner, uint32_t textId, unsigned icon) {
    MessageBox(owner, LoadString(textId), LoadString(kStrNote), MB_OK | icon);
}

// Whether a user_info row holds exactly this name and digest. Any database
// failure counts as "no".
bool AccountMatches(const QString& user, const QString& digest) {
    bool found = false;
    try {
        g_SQLite3DB.open(CameraDbPath());
        // Compared byte for byte, whatever collation the columns were made with.
        CppSQLite3Query q = g_SQLite3DB.execQuery(
            QStringLiteral("select db_id from user_info where user_name = ? collate binary "
                           "and user_pwd = ? collate binary"),
            {user, digest});
        // Any returned row counts as a match.
        found = !q.eof();
        q.finalize();
    } catch (const CppSQLite3Exception&) {
        found = false;
    }
    // The close sits outside the try, so it runs after a match, after no match and after an
    // exception.
    g_SQLite3DB.close();
    return found;
}

}  // namespace

CDlgSysLogin::CDlgSysLogin(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDOK, &CDlgSysLogin::OnBnClickedOk);
    BindCommand(IDCANCEL, &CDlgSysLogin::OnBnClickedCancel);
}

void CDlgSysLogin::LoadUIString() {
    SetDlgItemString(0, 1504);
    SetDlgItemString(1265, 1505);
    SetDlgItemString(1222, 1506);
    SetDlgItemString(IDOK, 1508);
    SetDlgItemString(IDCANCEL, 1509);
}

bool CDlgSysLogin::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    // Reset so that a dialog closed without logging in reports 0.
    m_nLoginResult = 0;
    // Cancel is enabled only in mode 0.
    EnableDlgItem(IDCANCEL, m_nMode == 0);

    if (auto* combo = DlgItem<CComboBox>(IDC_COMBO_USER)) {
        combo->ResetContent();
        const QString last = GetProfileString(kSection, kUserKey);
        if (!last.isEmpty()) combo->AddString(last);
        // The combo ends with exactly one entry: the stored name, or "admin" when none is stored.
        if (combo->GetCount() == 0) combo->AddString(QStringLiteral("admin"));
        combo->SetCurSel(0);
    }
    // With the login form off, OK runs from inside the init and ends the dialog with IDOK before
    // it is shown.
    if (!(g_objSysSettings.ctrl_bit & CTRL_BIT_LOGIN_FORM)) OnBnClickedOk();
    return true;
}

bool CDlgSysLogin::PreTranslateMessage(QObject* target, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return or Enter runs the OK handler directly, and returning true keeps the key from
        // going any further.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnBnClickedOk();
            return true;
        }
        if (key == Qt::Key_Escape) return true;  // Esc never cancels the login
    }
    return CDialog::PreTranslateMessage(target, event);
}

void CDlgSysLogin::OnBnClickedOk() {
    // The login time is recorded on every attempt, including ones that fail.
    g_objSysSettings.m_stLoginTime = QDateTime::currentDateTime();
    QString user;
    if (auto* combo = DlgItem<CComboBox>(IDC_COMBO_USER)) user = combo->currentText();
    // Trimmed here and in the password change, so surrounding spaces never reach the digest on
    // either side.
    const QString password = GetDlgItemText(IDC_EDIT_PASSWORD).trimmed();

    if (g_objSysSettings.ctrl_bit & CTRL_BIT_LOGIN_FORM) {
        if (password.isEmpty()) {
            Notice(this, kStrEnterPassword, MB_ICONINFORMATION);
            return;
        }
        // Compares digests only; the stored password never appears in plain text here.
        if (!AccountMatches(user, LoginPasswordDigest(password))) {
            Notice(this, kStrWrongLogin, MB_ICONINFORMATION);
            return;
        }
    }
    m_nLoginResult = kLoggedIn;
    g_csLoginUser = user;
    WriteProfileString(kSection, kUserKey, user);
    EndDialog(IDOK);
}

void CDlgSysLogin::OnBnClickedCancel() { EndDialog(IDCANCEL); }

CDlgSysLoginPW::CDlgSysLoginPW(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDOK, &CDlgSysLoginPW::OnBnClickedOk);
}

void CDlgSysLoginPW::LoadUIString() {
    SetDlgItemString(0, 1511);
    SetDlgItemString(1265, 1505);
    SetDlgItemString(1279, 1512);
    SetDlgItemString(1278, 1513);
    SetDlgItemString(IDOK, 1514);
    SetDlgItemString(IDCANCEL, 1509);
}

bool CDlgSysLoginPW::OnInitDialog() {
    CDialog::OnInitDialog();
    // Prefilled with the name accepted at login; the user may edit it.
    SetDlgItemText(IDC_EDIT_USER, g_csLoginUser);
    LoadUIString();
    return true;
}

void CDlgSysLoginPW::OnBnClickedOk() {
    const QString user = GetDlgItemText(IDC_EDIT_USER);
    const QString fresh = GetDlgItemText(IDC_EDIT_NEW).trimmed();
    const QString confirmation = GetDlgItemText(IDC_EDIT_CONFIRM).trimmed();
    // The first problem found is the only one reported, and the dialog stays open.
    if (user.isEmpty()) return Notice(this, kStrEnterUser, MB_ICONINFORMATION);
    if (fresh.isEmpty()) return Notice(this, kStrEnterNewPassword, MB_ICONINFORMATION);
    if (confirmation.isEmpty()) return Notice(this, kStrEnterConfirmation, MB_ICONINFORMATION);
    if (fresh != confirmation) return Notice(this, kStrNotMatching, MB_ICONQUESTION);

    bool stored = false;
    try {
        g_SQLite3DB.open(CameraDbPath());
        // Success means exactly one row changed. The user name in row 1 is rewritten too, so the
        // login name can change here.
        stored = g_SQLite3DB.execDML(QStringLiteral("update user_info set user_name = ?, user_pwd = ? where db_id = 1"),
                                     {user, LoginPasswordDigest(confirmation)}) == 1;
    } catch (const CppSQLite3Exception&) {
        stored = false;
    }
    g_SQLite3DB.close();
    // An update that changed no row stored nothing: that is a failure too.
    if (!stored) Notice(this, kStrChangeFailed, MB_ICONQUESTION);

    // The name is recorded and the dialog ends with IDOK whether or not the store succeeded.
    WriteProfileString(kSection, kUserKey, user);
    g_csLoginUser = user;
    EndDialog(IDOK);
}
