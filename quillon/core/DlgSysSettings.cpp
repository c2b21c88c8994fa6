/*
 * The system settings dialog and its mail settings dialog, both of which edit the global
 * g_objSysSettings. CDlgSysSettings::OnInitDialog copies the settings into the controls:
 * checkboxes through kBitBoxes, then combos and paths. OnBnClickedButtonSave reads them back with
 * the same mapping, writes the settings to the database, and then has the host reload the
 * recording time, panel texts and status bar. Side buttons open the folder picker, sound picker,
 * password change and mail dialogs, or play the sound. Text fields are read and written under
 * TextLock. CDlgEmailSetting stores nothing until its port is valid.
 */
#include "core/DlgSysSettings.h"

#include "core/DlgSysLogin.h"
#include "core/FolderDialog.h"
#include "core/alarm_mail.h"
#include "core/disk_guard.h"
#include "core/sys_settings.h"
#include "platform/media/sound_player.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrSoundFilter = 137;
constexpr uint32_t kStrRefusedFolder = 2000;
constexpr uint32_t kStrMailSent = 1370;
constexpr uint32_t kStrMailNotSent = 1371;
constexpr uint32_t kStrBadPort = 1372;
constexpr uint32_t kStrAppTitle = 57344;
// The display languages in the order of the language setting: English, the
// two Chinese, Japanese.
constexpr uint32_t kStrLanguages[] = {StrId(980), StrId(981), StrId(982), StrId(983)};

QString ProgramVersionInParentheses() { return QString::asprintf("(%d.%d.%d.%d)", 1, 0, 0, 6); }

// Network paths are refused as output folders; a mounted share is an
// ordinary folder here and passes.
bool IsNetworkPath(const QString& path) {
    // Catches both UNC spellings, such as //server/share and \\server\share.
    return path.startsWith(QStringLiteral("//")) || path.startsWith(QStringLiteral("\\\\"));
}

CComboBox* Combo(const CDialog* dlg, int id) { return dlg->DlgItem<CComboBox>(id); }

// Returns 0 when the combo is missing or has no selection. Otherwise it returns the selected entry
// read as a number, so "30" gives 30.
int SelectedNumber(const CDialog* dlg, int id) {
    CComboBox* combo = Combo(dlg, id);
    return combo && combo->GetCurSel() >= 0 ? combo->GetLBText(combo->GetCurSel()).toInt() : 0;
}

// A multi-line edit shows line feeds; the stored mail body keeps CR LF.
QString ToEditLines(const QString& text) { return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
// Lines are converted to LF first so that existing CR LF pairs are not doubled: "a\r\nb\nc"
// becomes "a\nb\nc", then "a\r\nb\r\nc".
QString ToStoredLines(const QString& text) { return ToEditLines(text).replace(u'\n', QStringLiteral("\r\n")); }

}  // namespace

// Pairs of a checkbox id and its ctrl_bit flag. Init and save both walk this table, so a pair
// added here is loaded and saved alike.
const CDlgSysSettings::BitBox CDlgSysSettings::kBitBoxes[7] = {
    {1273, CTRL_BIT_CONNECT_ALL}, {1276, CTRL_BIT_LOGIN_FORM},     {1188, CTRL_BIT_MAIL_ALARM},
    {1146, CTRL_BIT_HIDE_STATUSBAR}, {1149, CTRL_BIT_CONFIRM_EXIT}, {1189, CTRL_BIT_ALARM_SOUND},
    {1201, CTRL_BIT_DELETE_OLDEST},
};

CDlgSysSettings::CDlgSysSettings(QWidget* pParent, SysSettingsHost* host) : CDialog(IDD, pParent), m_pHost(host) {
    BindCommand(IDC_BTN_SAVE, &CDlgSysSettings::OnBnClickedButtonSave);
    BindCommand(IDC_BTN_CANCEL, &CDlgSysSettings::OnBnClickedButtonCancel);
    BindCommand(IDC_BTN_FOLDER, &CDlgSysSettings::OnBnClickedSnapshotRecFolder);
    BindCommand(IDC_BTN_MAIL, &CDlgSysSettings::OnBnClickedEmailSetting);
    BindCommand(IDC_BTN_SOUND, &CDlgSysSettings::OnBnClickedAlarmFolder);
    BindCommand(IDC_BTN_PASSWORD, &CDlgSysSettings::OnBnClickedButtonChangePwd);
    BindCommand(IDC_BTN_PLAY, &CDlgSysSettings::OnBnClickedAlarmPlay);
}

void CDlgSysSettings::LoadUIString() {
    SetDlgItemString(0, 1432);
    SetDlgItemString(1133, 1433);
    SetDlgItemString(1202, 1434);
    SetDlgItemString(1141, 1435);
    SetDlgItemString(1143, 1436);
    SetDlgItemString(1129, 1437);
    SetDlgItemString(1127, 1438);
    SetDlgItemString(1263, 1439);
    SetDlgItemString(1252, 1440);
    SetDlgItemString(1201, 1441);
    SetDlgItemString(1189, 1442);
    SetDlgItemString(1188, 1443);
    SetDlgItemString(1146, 1444);
    SetDlgItemString(1149, 1445);
    SetDlgItemString(1187, 1446);
    SetDlgItemString(IDC_BTN_SAVE, 1447);
    SetDlgItemString(IDC_BTN_CANCEL, 1448);
    SetDlgItemString(1260, 1449);
    SetDlgItemString(1259, 1450);
    SetDlgItemString(1273, 1451);
    SetDlgItemString(1276, 1452);
    SetDlgItemString(IDC_BTN_PASSWORD, 1511);
}

bool CDlgSysSettings::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    CSysSettings& s = g_objSysSettings;
    const int32_t bits = s.ctrl_bit;
    for (const BitBox& b : kBitBoxes) CheckDlgButton(b.id, (bits & b.bit) ? 1 : 0);

    if (CComboBox* c = Combo(this, IDC_COMBO_RECTIME)) {
        c->ResetContent();
        for (const char* v : {"10", "20", "30"}) c->AddString(QString::fromLatin1(v));
        // Any stored value other than 10 or 20 selects "30".
        c->SetCurSel(s.RecFileTime == 10 ? 0 : s.RecFileTime == 20 ? 1 : 2);
    }
    if (CComboBox* c = Combo(this, IDC_COMBO_FREESPACE)) {
        c->ResetContent();
        for (int v = 10; v <= 90; v += 10) c->AddString(QString::number(v));
        // 10 maps to index 0 and 90 to index 8. Values below 10 give a negative index and fall
        // back to index 7 ("80"). 95 gives 9 - 1 = 8, so "90".
        const int index = s.FreeSpacePercent / 10 - 1;
        c->SetCurSel(index >= 0 && index <= 8 ? index : 7);
    }
    if (CComboBox* c = Combo(this, IDC_COMBO_LANGUAGE)) {
        c->ResetContent();
        for (uint32_t id : kStrLanguages) c->AddString(LoadStr(id));
        // The language setting is used directly as the combo index, in kStrLanguages order.
        c->SetCurSel(s.Language);
    }
    SetDlgItemText(IDC_EDIT_SOUND, s.Text(&CSysSettings::sound_file_path));
    SetDlgItemText(IDC_EDIT_FOLDER, s.Text(&CSysSettings::snap_rec_file_path));
    CheckDlgButton(IDC_CHECK_TOPMOST, s.TopMost == 1 ? 1 : 0);
    SetDlgItemText(IDC_VERSION, ProgramVersionInParentheses());
    return true;
}

void CDlgSysSettings::OnBnClickedButtonSave() {
    CSysSettings& s = g_objSysSettings;
    int32_t bits = s.ctrl_bit;
    // Only the bits listed in kBitBoxes change. Others, such as CTRL_BIT_SMTP_AUTH from the mail
    // dialog, keep their value.
    for (const BitBox& b : kBitBoxes) bits = IsDlgButtonChecked(b.id) ? (bits | b.bit) : (bits & ~b.bit);
    s.ctrl_bit = bits;
    {
        // Both paths change together, as other threads read them together.
        platform::Lock lock(s.TextLock());
        s.SetText(&CSysSettings::sound_file_path, GetDlgItemText(IDC_EDIT_SOUND));
        s.SetText(&CSysSettings::snap_rec_file_path, GetDlgItemText(IDC_EDIT_FOLDER));
    }
    s.RecFileTime = SelectedNumber(this, IDC_COMBO_RECTIME);
    s.FreeSpacePercent = SelectedNumber(this, IDC_COMBO_FREESPACE);
    // Runs after FreeSpacePercent is updated, since it is given the settings that hold the new
    // value.
    CalculateFreeSpace(s);
    if (CComboBox* c = Combo(this, IDC_COMBO_LANGUAGE)) s.Language = c->GetCurSel();
    s.TopMost = IsDlgButtonChecked(IDC_CHECK_TOPMOST) ? 1 : 0;
    // Stored before the host is told to reload. Without a host, nothing is reloaded.
    s.WriteSysSettingsToDB();
    // Hosts run in this order: recording time, panel texts, status bar.
    if (m_pHost) {
        m_pHost->ReloadRecFileMaxTime();
        m_pHost->ReloadPanelTexts();
        m_pHost->ShowStatusBarByPara();
    }
    EndDialog(IDOK);
}

void CDlgSysSettings::OnBnClickedButtonCancel() { EndDialog(IDCANCEL); }

void CDlgSysSettings::OnBnClickedSnapshotRecFolder() {
    // The picker opens at the folder currently in the edit.
    CFolderDialog picker(GetDlgItemText(IDC_EDIT_FOLDER), BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, this);
    if (picker.DoModal() != IDOK) return;
    const QString chosen = picker.GetPathName();
    // A refused folder leaves the edit as it was.
    if (IsNetworkPath(chosen)) {
        MessageBox(this, LoadStr(kStrRefusedFolder), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
        return;
    }
    SetDlgItemText(IDC_EDIT_FOLDER, chosen);
}

void CDlgSysSettings::OnBnClickedEmailSetting() {
    CDlgEmailSetting dlg(this);
    dlg.DoModal();
}

void CDlgSysSettings::OnBnClickedAlarmFolder() {
    CFileDialog dlg(true, QStringLiteral("*.wav"), QString(), OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                    LoadStr(kStrSoundFilter), this);
    const QFileInfo current(GetDlgItemText(IDC_EDIT_SOUND));
    // The dialog starts in the folder of the current sound file if it exists, otherwise in the
    // program's folder.
    dlg.m_ofn.lpstrInitialDir =
        current.isFile() ? current.absolutePath() : QCoreApplication::applicationDirPath();
    if (dlg.DoModal() == IDOK) SetDlgItemText(IDC_EDIT_SOUND, dlg.GetPathName());
}

void CDlgSysSettings::OnBnClickedButtonChangePwd() {
    CDlgSysLoginPW dlg(this);
    dlg.DoModal();
}

void CDlgSysSettings::OnBnClickedAlarmPlay() {
    // A missing file plays the built-in tone.
    platform::media::PlaySoundFile(GetDlgItemText(IDC_EDIT_SOUND).toStdString());
}

CDlgEmailSetting::CDlgEmailSetting(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_TEST, &CDlgEmailSetting::OnBnClickedTestSmtp);
    BindCommand(IDC_BTN_OK, &CDlgEmailSetting::OnBnClickedBtnOk);
    BindCommand(IDC_BTN_CANCEL, &CDlgEmailSetting::OnBnClickedBtnCancel);
    BindCommand(IDC_CHECK_AUTH, &CDlgEmailSetting::OnBnClickedCheckSmtpAuth);
    BindCommand(IDC_CHECK_SSL, &CDlgEmailSetting::OnBnClickedCheckSsl);
}

void CDlgEmailSetting::LoadUIString() {
    SetDlgItemString(0, 1355);
    SetDlgItemString(1238, 1356);
    SetDlgItemString(1240, 1357);
    SetDlgItemString(1242, 1354);
    SetDlgItemString(1244, 1358);
    SetDlgItemString(1246, 1359);
    SetDlgItemString(1258, 1360);
    SetDlgItemString(1200, 1361);
    SetDlgItemString(1248, 1362);
    SetDlgItemString(244, 1365);
    SetDlgItemString(IDC_CHECK_AUTH, 1366);
    SetDlgItemString(1250, 1363);
    SetDlgItemString(1222, 1364);
    SetDlgItemString(IDC_BTN_TEST, 1367);
    SetDlgItemString(IDC_BTN_OK, 1368);
    SetDlgItemString(IDC_BTN_CANCEL, 1369);
}

bool CDlgEmailSetting::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    CSysSettings& s = g_objSysSettings;
    {
        platform::Lock lock(s.TextLock());
        // Text fields are read together under the lock. The port, SSL and auth settings below are
        // read outside it.
        SetDlgItemText(IDC_SUBJECT, s.mail_subject);
        SetDlgItemText(IDC_BODY, ToEditLines(s.mail_body));
        SetDlgItemText(IDC_HOST, s.mail_host);
        SetDlgItemText(IDC_FROM, s.web_site);
        SetDlgItemText(IDC_TO, s.mail_to);
        SetDlgItemText(IDC_ACCOUNT, s.mail_account);
        SetDlgItemText(IDC_PASSWORD, s.mail_passwd);
    }
    SetDlgItemText(IDC_PORT, QString::number(s.web_port.load()));
    // reserve1 holds the SSL choice; OK writes it back the same way.
    CheckDlgButton(IDC_CHECK_SSL, s.reserve1 != 0 ? 1 : 0);
    const bool auth = (s.ctrl_bit & CTRL_BIT_SMTP_AUTH) != 0;
    CheckDlgButton(IDC_CHECK_AUTH, auth ? 1 : 0);
    // Account and password are editable only while authentication is checked, and the auth
    // checkbox handler keeps this in step.
    EnableDlgItem(IDC_ACCOUNT, auth);
    EnableDlgItem(IDC_PASSWORD, auth);
    return true;
}

// An empty field means 25. Text that is not a number, or lies outside 1..65535, gives 0, which
// callers treat as invalid. For example, "587" gives 587 and "70000" gives 0.
int CDlgEmailSetting::PortField() const {
    const QString text = GetDlgItemText(IDC_PORT).trimmed();
    if (text.isEmpty()) return 25;
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

void CDlgEmailSetting::OnBnClickedCheckSmtpAuth() {
    const bool on = IsDlgButtonChecked(IDC_CHECK_AUTH) != 0;
    EnableDlgItem(IDC_ACCOUNT, on);
    EnableDlgItem(IDC_PASSWORD, on);
}

void CDlgEmailSetting::OnBnClickedCheckSsl() {
    // Toggling SSL replaces any typed port with 587 or 25.
    SetDlgItemText(IDC_PORT, IsDlgButtonChecked(IDC_CHECK_SSL) ? QStringLiteral("587") : QStringLiteral("25"));
}

void CDlgEmailSetting::OnBnClickedTestSmtp() {
    const int port = PortField();
    // The test uses the fields exactly as typed and stores nothing. A port of 0 skips the send and
    // reports the mail as not sent.
    const bool sent = port != 0 &&
                      SendTestmail(GetDlgItemText(IDC_HOST), port, IsDlgButtonChecked(IDC_CHECK_SSL) != 0,
                                   GetDlgItemText(IDC_FROM), GetDlgItemText(IDC_TO),
                                   IsDlgButtonChecked(IDC_CHECK_AUTH) != 0, GetDlgItemText(IDC_ACCOUNT),
                                   GetDlgItemText(IDC_PASSWORD));
    MessageBox(this, LoadStr(sent ? kStrMailSent : kStrMailNotSent), LoadStr(kStrAppTitle), MB_OK);
}

void CDlgEmailSetting::OnBnClickedBtnOk() {
    const int port = PortField();
    if (port == 0) {
        // No silent partial save: nothing is stored while the port is wrong.
        MessageBox(this, LoadStr(kStrBadPort), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
        return;
    }
    CSysSettings& s = g_objSysSettings;
    {
        platform::Lock lock(s.TextLock());
        s.SetText(&CSysSettings::mail_subject, GetDlgItemText(IDC_SUBJECT));
        // The body goes back to CR LF line ends for storage.
        s.SetText(&CSysSettings::mail_body, ToStoredLines(GetDlgItemText(IDC_BODY)));
        s.SetText(&CSysSettings::mail_host, GetDlgItemText(IDC_HOST));
        s.SetText(&CSysSettings::web_site, GetDlgItemText(IDC_FROM));
        s.SetText(&CSysSettings::mail_to, GetDlgItemText(IDC_TO));
        s.SetText(&CSysSettings::mail_account, GetDlgItemText(IDC_ACCOUNT));
        s.SetText(&CSysSettings::mail_passwd, GetDlgItemText(IDC_PASSWORD));
    }
    // The SSL and port settings are written outside the text lock, after the text fields.
    s.reserve1 = IsDlgButtonChecked(IDC_CHECK_SSL) ? 1 : 0;
    s.web_port = port;
    // Only the SMTP authentication bit changes; the other ctrl_bit flags keep their value.
    s.ctrl_bit = IsDlgButtonChecked(IDC_CHECK_AUTH) ? (s.ctrl_bit | CTRL_BIT_SMTP_AUTH) : (s.ctrl_bit & ~CTRL_BIT_SMTP_AUTH);
    s.WriteSysSettingsToDB();
    EndDialog(IDOK);
}

void CDlgEmailSetting::OnBnClickedBtnCancel() { EndDialog(IDCANCEL); }
