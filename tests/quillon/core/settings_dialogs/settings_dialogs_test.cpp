// The system and e-mail settings dialogs over the real settings row, with
// message boxes and the folder and file pickers answered by the test.
#include "core/DlgSysSettings.h"
#include "core/FolderDialog.h"
#include "core/sys_settings.h"
#include "fit_check.h"
#include "gui_env.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "smtp_test_server.h"
#include "temp_home.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

// Records each host callback by name in the order the dialog calls it, so the save test can check
// both which reloads a save triggers and their sequence.
struct HostCalls : SysSettingsHost {
    std::vector<std::string> calls;
    void ReloadRecFileMaxTime() override { calls.push_back("rec"); }
    void ReloadPanelTexts() override { calls.push_back("panel"); }
    void ShowStatusBarByPara() override { calls.push_back("statusbar"); }
};

// Reads the whole file, or gives an empty array when it cannot be opened. Comparing the results
// before and after an action shows whether anything was written, but a missing file and an empty
// one compare equal.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsDialogs : public TempHome {
protected:
    // The GUI application is set up before the temporary home. The settings are then read from the
    // database in that home, so each test starts from the stored row, and the English string table
    // keeps the text comparisons fixed.
    void SetUp() override {
        gui_test::App();
        TempHome::SetUp();
        SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        g_objSysSettings.ReadSysSettingsFromDB();
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
    }
    void TearDown() override {
        // Resetting the global settings drops values that tests set in memory only, so they cannot
        // reach the next test.
        g_objSysSettings.Reset();
        SetResourceRoot(QString());
        TempHome::TearDown();
    }

    // Every message box asked for while the fixture lives is recorded here and answered IDOK
    // without being shown. Tests that count boxes clear this vector before each case.
    std::vector<MessageBoxRequest> boxes_;
    ScopedMessageBoxAnswerer answerer_{[this](const MessageBoxRequest& r) {
        boxes_.push_back(r);
        return IDOK;
    }};
};

// A dialog shown without a modal loop for the test to work on.
template <class Dlg>
struct Open {
    // Creates the dialog without a parent and without a modal loop. A failed Create is reported
    // with the template error, but the test goes on. The destructor destroys the window, so each
    // loop pass or block starts from a fresh dialog.
    Dlg dlg;
    template <class... A>
    explicit Open(A... a) : dlg(a...) {
        EXPECT_TRUE(dlg.Create(nullptr)) << qPrintable(dlg.TemplateError());
    }
    ~Open() { dlg.DestroyWindow(); }
};

}  // namespace

// One language per window: under Japanese the toolkit's own buttons are
// Japanese too; under the other languages, whose tables are English, they
// stay English.
TEST_F(SettingsDialogs, AMessageBoxsButtonsSpeakTheInterfacesLanguage) {
    // For this scope a default answerer replaces the fixture's recorder, so a real QMessageBox
    // comes up and its buttons can be read.
    ScopedMessageBoxAnswerer realBoxes{MessageBoxAnswerer()};
    struct Case {
        int language;
        const char* yes;
        const char* no;
    } cases[] = {{3, "はい", "いいえ"}, {0, "Yes", "No"}, {2, "Yes", "No"}, {3, "はい", "いいえ"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        CSysSettings::SetLanguage(c.language);
        QString yes, no;
        // A zero-delay timer fires once MessageBox's modal loop is running. It finds the active
        // modal box, reads both button labels, and clicks No, which is why MessageBox must return
        // IDNO.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            yes = box->button(QMessageBox::Yes)->text();
            no = box->button(QMessageBox::No)->text();
            box->button(QMessageBox::No)->click();
        });
        EXPECT_EQ(MessageBox(nullptr, LoadString(157), LoadString(105), MB_YESNO | MB_ICONQUESTION), IDNO);
        EXPECT_TRUE(yes.contains(QString::fromUtf8(c.yes))) << yes.toStdString();
        EXPECT_TRUE(no.contains(QString::fromUtf8(c.no))) << no.toStdString();
        // If the No button also carried the Yes word, the labels were not translated per button,
        // so this check fails in that case.
        EXPECT_FALSE(no.contains(QString::fromUtf8(c.yes))) << no.toStdString();
    }
    // Puts the language back to 0 so the change does not carry past this test.
    CSysSettings::SetLanguage(0);
}

TEST_F(SettingsDialogs, OpensWithEveryValueAndShowsOnlyWhatThisBuildOffers) {
    // This value is only in memory and is never saved; TearDown's Reset discards it.
    g_objSysSettings.ctrl_bit = 0x1FF;  // every bit, in memory only
    g_objSysSettings.TopMost = 1;
    g_objSysSettings.SetText(&CSysSettings::snap_rec_file_path, "/data/out");
    Open<CDlgSysSettings> open;
    CDlgSysSettings& d = open.dlg;
    // Every bit is set, so every bit checkbox in kBitBoxes must come up checked.
    for (const auto& b : CDlgSysSettings::kBitBoxes) EXPECT_EQ(d.IsDlgButtonChecked(b.id), 1) << b.id;
    EXPECT_EQ(d.IsDlgButtonChecked(CDlgSysSettings::IDC_CHECK_TOPMOST), 1);
    EXPECT_EQ(d.GetDlgItemText(CDlgSysSettings::IDC_EDIT_FOLDER), "/data/out");
    EXPECT_EQ(d.GetDlgItemText(CDlgSysSettings::IDC_VERSION), "(1.0.0.6)");
    EXPECT_EQ(d.GetWindowText(), "System Setting");

    // Only these control ids may be visible. Every other control in the template must be hidden
    // and also disabled.
    const std::set<int> shown = {1133, 1202, 1136, 1135, 1201, 1203, 1620, 1619, 1621, 1139, 1137};
    for (const ControlTemplate& c : d.Template().controls) {
        const bool visible = shown.count(c.id) != 0;
        EXPECT_EQ(d.IsDlgItemVisible(c.id), visible) << c.id;
        if (!visible) {
            EXPECT_FALSE(d.IsDlgItemEnabled(c.id)) << c.id;
        }
    }
}

TEST_F(SettingsDialogs, ListsSelectTheirEntryOrTheFallback) {
    struct Case {
        int recFileTime, freeSpace;
        const char *recEntry, *freeEntry;
    } cases[] = {{10, 5, "10", "80"}, {20, 100, "20", "80"}, {45, -10, "30", "80"}, {30, 45, "30", "40"},
                 {10, 90, "10", "90"}};
    for (const Case& c : cases) {
        g_objSysSettings.RecFileTime = c.recFileTime;
        g_objSysSettings.FreeSpacePercent = c.freeSpace;
        Open<CDlgSysSettings> open;
        auto* rec = open.dlg.DlgItem<CComboBox>(CDlgSysSettings::IDC_COMBO_RECTIME);
        auto* free = open.dlg.DlgItem<CComboBox>(CDlgSysSettings::IDC_COMBO_FREESPACE);
        EXPECT_EQ(rec->GetLBText(rec->GetCurSel()), c.recEntry) << c.recFileTime;
        EXPECT_EQ(free->GetLBText(free->GetCurSel()), c.freeEntry) << c.freeSpace;
    }
}

TEST_F(SettingsDialogs, SaveStoresTheRowUnderTheProfileAndCancelStoresNothing) {
    // The database file is snapshotted before Cancel, so the check below catches any write, even
    // one that stores the same values.
    const QByteArray before = FileBytes(CameraDbPath());
    {
        Open<CDlgSysSettings> open;
        open.dlg.SetDlgItemText(CDlgSysSettings::IDC_EDIT_FOLDER, "/elsewhere");
        open.dlg.OnBnClickedButtonCancel();
    }
    EXPECT_EQ(FileBytes(CameraDbPath()), before) << "Cancel leaves the file byte for byte";

    HostCalls host;
    {
        // The host is passed as the second constructor argument; the save must call it three
        // times, in the order checked below.
        Open<CDlgSysSettings> open(nullptr, &host);
        open.dlg.SetDlgItemText(CDlgSysSettings::IDC_EDIT_FOLDER, QString::fromStdString(root_) + "/out");
        open.dlg.CheckDlgButton(CDlgSysSettings::IDC_CHECK_DELETE_OLDEST, 1);
        // The mail alarm box is checked here, yet the stored row must come back with
        // CTRL_BIT_MAIL_ALARM cleared.
        open.dlg.CheckDlgButton(1188, 1);  // mail alarm: the profile clears it again
        open.dlg.OnBnClickedButtonSave();
    }
    EXPECT_EQ(host.calls, (std::vector<std::string>{"rec", "panel", "statusbar"}));
    // A fresh CSysSettings reads the row back from the database, so these checks see what was
    // written rather than the global in memory.
    CSysSettings stored;
    stored.ReadSysSettingsFromDB();
    EXPECT_EQ(stored.snap_rec_file_path, QString::fromStdString(root_) + "/out");
    EXPECT_EQ(stored.ctrl_bit & CTRL_BIT_DELETE_OLDEST, CTRL_BIT_DELETE_OLDEST);
    EXPECT_EQ(stored.ctrl_bit & CTRL_BIT_MAIL_ALARM, 0);
    // The two lists were not touched, so 30 and 10 are what the save stores for the row read in
    // SetUp.
    EXPECT_EQ(stored.RecFileTime, 30);
    EXPECT_EQ(stored.FreeSpacePercent, 10);
    EXPECT_EQ(g_objSysSettings.RecFileTime, 30) << "the length the cameras are given";
}

TEST_F(SettingsDialogs, TheFolderPickerAnswersAndRefusesNetworkPaths) {
    // The path is longer than 35 characters, so the picker's status must be its first 35
    // characters plus "...". The last check shows that exactly 35 characters stay uncut.
    const QString initial = "/a/folder/whose/name/is/longer/than/thirty-five";
    QString status;
    std::optional<QString> answer;
    ScopedFileDialogAnswerer picker([&](const FileDialogRequest& r) {
        EXPECT_EQ(r.kind, FileDialogRequest::kFolder);
        EXPECT_EQ(r.title, CFolderDialog::Title());
        if (r.browser) status = r.browser->StatusText();
        return answer;
    });
    Open<CDlgSysSettings> open;
    CDlgSysSettings& d = open.dlg;
    d.SetDlgItemText(CDlgSysSettings::IDC_EDIT_FOLDER, initial);

    answer = std::nullopt;
    d.OnBnClickedSnapshotRecFolder();
    EXPECT_EQ(status, initial.left(35) + "...");
    EXPECT_EQ(d.GetDlgItemText(CDlgSysSettings::IDC_EDIT_FOLDER), initial) << "cancelled";

    // Both slash forms of a network path must each raise exactly one box with string 2000 and
    // leave the folder field as it was.
    for (const char* network : {"//server/share", "\\\\server\\share"}) {
        boxes_.clear();
        answer = QString::fromUtf8(network);
        d.OnBnClickedSnapshotRecFolder();
        ASSERT_EQ(boxes_.size(), 1u) << network;
        EXPECT_EQ(boxes_[0].text, LoadString(2000));
        EXPECT_EQ(d.GetDlgItemText(CDlgSysSettings::IDC_EDIT_FOLDER), initial);
    }
    answer = QStringLiteral("/mnt/share");
    d.OnBnClickedSnapshotRecFolder();
    EXPECT_EQ(d.GetDlgItemText(CDlgSysSettings::IDC_EDIT_FOLDER), "/mnt/share") << "a mounted share is a folder";
    EXPECT_EQ(CFolderDialog::ShortStatus(QString(35, 'x')), QString(35, 'x'));
}

TEST_F(SettingsDialogs, MailDialogPortSslAndAuthentication) {
    g_objSysSettings.SetText(&CSysSettings::mail_body, "line one\r\nline two");
    g_objSysSettings.SetText(&CSysSettings::mail_account, "kept-account");
    // With the authentication bit cleared, the account and password fields must open disabled, yet
    // their stored values must still be written back on OK.
    g_objSysSettings.ctrl_bit = g_objSysSettings.ctrl_bit & ~CTRL_BIT_SMTP_AUTH;
    {
        Open<CDlgEmailSetting> open;
        CDlgEmailSetting& d = open.dlg;
        EXPECT_FALSE(d.IsDlgItemEnabled(CDlgEmailSetting::IDC_ACCOUNT));
        EXPECT_FALSE(d.IsDlgItemEnabled(CDlgEmailSetting::IDC_PASSWORD));
        d.CheckDlgButton(CDlgEmailSetting::IDC_CHECK_AUTH, 1);
        d.OnBnClickedCheckSmtpAuth();
        EXPECT_TRUE(d.IsDlgItemEnabled(CDlgEmailSetting::IDC_ACCOUNT));
        d.CheckDlgButton(CDlgEmailSetting::IDC_CHECK_AUTH, 0);
        d.OnBnClickedCheckSmtpAuth();
        // Turning SSL on must set the port field to 587, and turning it off must set it back to
        // 25.
        d.CheckDlgButton(CDlgEmailSetting::IDC_CHECK_SSL, 1);
        d.OnBnClickedCheckSsl();
        EXPECT_EQ(d.GetDlgItemText(CDlgEmailSetting::IDC_PORT), "587");
        d.CheckDlgButton(CDlgEmailSetting::IDC_CHECK_SSL, 0);
        d.OnBnClickedCheckSsl();
        EXPECT_EQ(d.GetDlgItemText(CDlgEmailSetting::IDC_PORT), "25");

        // A port out of range stores nothing and says so.
        d.SetDlgItemText(CDlgEmailSetting::IDC_HOST, "mail.example.invalid");
        // 70000 is above the largest TCP port. The dialog must show string 1372, store nothing
        // (mail_host stays empty) and stay open.
        d.SetDlgItemText(CDlgEmailSetting::IDC_PORT, "70000");
        d.OnBnClickedBtnOk();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, LoadString(1372));
        EXPECT_TRUE(g_objSysSettings.mail_host.isEmpty());
        EXPECT_TRUE(d.isVisible());

        // An empty port field is accepted and stored as 25, which closes the block with a
        // successful OK.
        d.SetDlgItemText(CDlgEmailSetting::IDC_PORT, "");
        d.OnBnClickedBtnOk();
    }
    CSysSettings stored;
    stored.ReadSysSettingsFromDB();
    EXPECT_EQ(stored.web_port, 25) << "an empty port is 25";
    EXPECT_EQ(stored.mail_host, "mail.example.invalid");
    EXPECT_EQ(stored.mail_body, "line one\r\nline two") << "the body keeps CR LF";
    EXPECT_EQ(stored.mail_account, "kept-account") << "disabled fields are saved back all the same";
}

TEST_F(SettingsDialogs, TestMailSendsWhatTheFieldsSayAndStoresNothing) {
    quillon_test::SmtpTestServer server;
    // The second server refuses at the rcpt step, so a test mail sent to it is not delivered.
    quillon_test::SmtpTestServer refusing(quillon_test::SmtpServerOptions().refusing("rcpt"));
    ASSERT_TRUE(server.started() && refusing.started()) << "the SMTP test server did not start";
    struct Case {
        int port;
        bool auth;
        const char* password;
        uint32_t message;
        // This count is cumulative: only the first case delivers, so the accepting server's total
        // stays at 1 for every later case.
        size_t received;  // by the accepting server so far
    } cases[] = {
        {server.port(), false, "", 1370, 1},
        {refusing.port(), false, "", 1371, 1},
        {server.port(), true, "", 1371, 1},  // authentication without a password: no connection
        {70000, false, "", 1371, 1},
    };
    Open<CDlgEmailSetting> open;
    CDlgEmailSetting& d = open.dlg;
    d.SetDlgItemText(CDlgEmailSetting::IDC_HOST, "127.0.0.1");
    d.SetDlgItemText(CDlgEmailSetting::IDC_TO, "admin@example.org");
    d.SetDlgItemText(CDlgEmailSetting::IDC_FROM, "cam@example.org");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        boxes_.clear();
        d.SetDlgItemText(CDlgEmailSetting::IDC_PORT, QString::number(c.port));
        d.CheckDlgButton(CDlgEmailSetting::IDC_CHECK_AUTH, c.auth ? 1 : 0);
        d.SetDlgItemText(CDlgEmailSetting::IDC_ACCOUNT, c.auth ? "user" : "");
        d.SetDlgItemText(CDlgEmailSetting::IDC_PASSWORD, c.password);
        d.OnBnClickedTestSmtp();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, LoadString(c.message));
        EXPECT_EQ(boxes_[0].caption, LoadString(57344));
        // The wait allows up to 5000 ms for delivery; the equality check after it catches any
        // extra message.
        EXPECT_TRUE(server.waitForMessages(c.received, 5000));
        EXPECT_EQ(server.messages().size(), c.received);
    }
    EXPECT_TRUE(g_objSysSettings.mail_host.isEmpty()) << "a test stores nothing";
}

TEST_F(SettingsDialogs, OkWaitsForTheTextLockAndChangesNoTextWhileItIsHeld) {
    g_objSysSettings.SetText(&CSysSettings::mail_subject, "old subject");
    Open<CDlgEmailSetting> open;
    open.dlg.SetDlgItemText(CDlgEmailSetting::IDC_SUBJECT, "new subject");
    std::atomic<bool> locked{false};
    QString seenWhileHeld;
    // The other thread holds the text lock for 300 ms and reads mail_subject just before releasing
    // it. If OK wrote while the lock was held, that read would see the new subject.
    std::thread other([&] {
        platform::Lock lock(g_objSysSettings.TextLock());
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        seenWhileHeld = g_objSysSettings.mail_subject;
    });
    while (!locked) std::this_thread::yield();
    open.dlg.OnBnClickedBtnOk();
    other.join();
    EXPECT_EQ(seenWhileHeld, "old subject");
    EXPECT_EQ(g_objSysSettings.Text(&CSysSettings::mail_subject), "new subject");
}

namespace {

// What a kept picture must show: the whole dialog, its caption, every
// visible text fitting its control, and those of `inked` drawn (dark
// pixels inside the control).
void ExpectPicture(CDialog& d, const QImage& shot, const QString& caption, std::initializer_list<int> inked) {
    // The grab must cover the whole dialog, and fit_check must report no text that overflows its
    // control.
    EXPECT_EQ(shot.size(), d.size());
    EXPECT_EQ(d.GetWindowText(), caption);
    EXPECT_EQ(fit_check::Report(&d).toStdString(), "");
    for (int id : inked) {
        QWidget* w = d.GetDlgItem(id);
        ASSERT_NE(w, nullptr) << id;
        // The control's rectangle is clipped to the image, so pixel() is never called outside the
        // shot.
        const QRect r = fit_check::RectIn(w, &d).intersected(shot.rect());
        int ink = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) ink += qGray(shot.pixel(x, y)) < 96;
        EXPECT_GT(ink, 20) << "no text drawn in control " << id;
    }
}

}  // namespace

TEST_F(SettingsDialogs, Screenshots) {
    // Japanese is set for the grabs and English is set back at the end. The pictures are saved
    // under the build directory's artifacts folder, which is created first if missing.
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    const std::filesystem::path artifacts = std::filesystem::path(QUILLON_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(artifacts);
    {
        Open<CDlgSysSettings> open;
        CDlgSysSettings& d = open.dlg;
        EXPECT_EQ(d.GetDlgItemText(CDlgSysSettings::IDC_BTN_SAVE), QStringLiteral("保存"));
        EXPECT_EQ(d.GetDlgItemText(1133), QStringLiteral("スナップショットと録画の設定:"));
        const QImage shot = d.grab().toImage();
        ExpectPicture(d, shot, QStringLiteral("システム設定"),
                      {1133, CDlgSysSettings::IDC_EDIT_FOLDER, CDlgSysSettings::IDC_BTN_SAVE,
                       CDlgSysSettings::IDC_BTN_CANCEL});
        EXPECT_TRUE(shot.save(QString::fromStdString((artifacts / "system_settings.png").string())));
    }
    {
        Open<CDlgEmailSetting> open;
        CDlgEmailSetting& d = open.dlg;
        EXPECT_EQ(d.GetDlgItemText(1238), QStringLiteral("メール情報"));
        const QImage shot = d.grab().toImage();
        ExpectPicture(d, shot, QStringLiteral("メール設定"),
                      {1238, CDlgEmailSetting::IDC_BTN_OK, CDlgEmailSetting::IDC_BTN_CANCEL});
        EXPECT_TRUE(shot.save(QString::fromStdString((artifacts / "mail_settings.png").string())));
    }
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
}
