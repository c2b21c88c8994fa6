// The login and password dialogs on real databases from the installation
// step, with the login form forced on in memory where a case needs it.
#include "core/DlgSysLogin.h"
#include "core/app_profile.h"
#include "core/md5.h"
#include "core/sys_settings.h"
#include "gui_env.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "temp_home.h"

#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <vector>

using namespace platform::ui;

namespace {

// Fixture over the databases TempHome prepares, where row 1 of user_info is admin with the digest
// of "secret" (see the database tests), so every case here can log in as admin with "secret".
class Login : public TempHome {
protected:
    void SetUp() override {
        // The application object is made before the temporary home; the resource root and English
        // UI language are pinned so LoadString(id) returns the texts that the message-box checks
        // compare against.
        gui_test::App();
        TempHome::SetUp();
        SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
        // FormOn changes the process-wide settings, so the bits are saved here and put back in
        // TearDown; otherwise the login-form bit would carry into later tests.
        savedBits_ = g_objSysSettings.ctrl_bit;
        // Starting from an empty login user means any name checked in g_csLoginUser was set by
        // this test's dialog.
        g_csLoginUser.clear();
        SetRegistryKey(QString());
    }
    void TearDown() override {
        g_objSysSettings.ctrl_bit = savedBits_;
        SetResourceRoot(QString());
        TempHome::TearDown();
    }
    // Sets or clears only CTRL_BIT_LOGIN_FORM in memory, leaves every other bit as it was, and
    // does not touch the database.
    void FormOn(bool on) {
        g_objSysSettings.ctrl_bit = on ? (g_objSysSettings.ctrl_bit | CTRL_BIT_LOGIN_FORM)
                                       : (g_objSysSettings.ctrl_bit & ~CTRL_BIT_LOGIN_FORM);
    }
    // Reads user_pwd of row db_id=1 straight from the camera database, bypassing the dialogs, and
    // gives an empty string when that row is absent.
    QString StoredDigest() {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        CppSQLite3Query q = db.execQuery(QStringLiteral("select user_pwd from user_info where db_id=1"));
        return q.eof() ? QString() : q.fieldValue(0);
    }

    // Texts of the message boxes raised while the fixture lives, in the order they were raised.
    std::vector<QString> boxes_;
    // Every message box is answered here instead of shown: its text is recorded and IDOK returned,
    // so no modal box stops a test.
    ScopedMessageBoxAnswerer answerer_{[this](const MessageBoxRequest& r) {
        boxes_.push_back(r.text);
        return IDOK;
    }};
    int savedBits_ = 0;
};

// A login dialog shown without a modal loop, for a test to fill in and press.
struct OpenLogin {
    // Create shows the dialog without a modal loop, so the test can fill the fields and call
    // OnBnClickedOk itself; the destructor destroys the window.
    CDlgSysLogin dlg;
    explicit OpenLogin() { EXPECT_TRUE(dlg.Create(nullptr)); }
    ~OpenLogin() { dlg.DestroyWindow(); }
    void Fill(const QString& user, const QString& password) {
        dlg.DlgItem<CComboBox>(CDlgSysLogin::IDC_COMBO_USER)->setEditText(user);
        dlg.SetDlgItemText(CDlgSysLogin::IDC_EDIT_PASSWORD, password);
    }
};

}  // namespace

// With the form off, DoModal returns IDOK at once as a login. The user is taken from the profile,
// or "admin" when none is stored, and written back to the profile. The camera database is removed
// first and must still be absent afterwards.
TEST_F(Login, WithTheFormOffNoWindowAndNoDatabase) {
    FormOn(false);
    std::filesystem::remove(CameraDbPath().toStdString());
    {
        CDlgSysLogin dlg;
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.m_nLoginResult, CDlgSysLogin::kLoggedIn);
    }
    EXPECT_EQ(g_csLoginUser, "admin");
    EXPECT_EQ(GetProfileString("Settings", "user"), "admin");
    EXPECT_FALSE(std::filesystem::exists(CameraDbPath().toStdString())) << "the database was not opened";

    // A second dialog has to pick up the profile user written here and offer it as the only entry
    // in the user combo.
    ASSERT_TRUE(WriteProfileString("Settings", "user", "kenji"));
    CDlgSysLogin again;
    EXPECT_EQ(again.DoModal(), IDOK);
    EXPECT_EQ(g_csLoginUser, "kenji");
    auto* combo = again.DlgItem<CComboBox>(CDlgSysLogin::IDC_COMBO_USER);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 1);
    EXPECT_EQ(combo->GetLBText(0), "kenji");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Login, TheFormChecksTheStoredNameAndDigest) {
    FormOn(true);
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        bool accepted;
        uint32_t message;  // 0: none
    } cases[] = {
        {"empty password", "admin", "   ", false, 107},
        {"wrong password", "admin", "Secret", false, 119},
        {"name in another case", "Admin", "secret", false, 119},
        {"blanks around the password are trimmed", "admin", " secret\t", true, 0},
    };
    // Each case gets a new dialog and an empty boxes_. A refusal must raise exactly one box with
    // the given resource text and leave the typed password in its field. An acceptance raises none
    // and sets g_csLoginUser to the typed name. A blank-only password counts as empty, names and
    // passwords compare case-sensitively, and surrounding blanks are trimmed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        OpenLogin login;
        login.Fill(c.user, c.password);
        login.dlg.OnBnClickedOk();
        EXPECT_EQ(login.dlg.m_nLoginResult == CDlgSysLogin::kLoggedIn, c.accepted);
        if (c.message) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0], LoadString(c.message));
            // The field is compared with the untrimmed c.password, so the dialog must not write
            // its trimmed copy back.
            EXPECT_EQ(login.dlg.GetDlgItemText(CDlgSysLogin::IDC_EDIT_PASSWORD), c.password) << "fields keep their text";
        } else {
            EXPECT_TRUE(boxes_.empty());
            EXPECT_EQ(g_csLoginUser, c.user);
        }
    }

    // No limit on attempts.
    OpenLogin login;
    // Twenty wrong passwords on one dialog leave the result at 0, the value before any success,
    // and the right password still logs in afterwards.
    for (int i = 0; i < 20; ++i) {
        login.Fill("admin", QStringLiteral("guess%1").arg(i));
        login.dlg.OnBnClickedOk();
    }
    EXPECT_EQ(login.dlg.m_nLoginResult, 0);
    login.Fill("admin", "secret");
    login.dlg.OnBnClickedOk();
    EXPECT_EQ(login.dlg.m_nLoginResult, CDlgSysLogin::kLoggedIn);
}

TEST_F(Login, ExactComparisonAlsoOnCaseFoldingColumnsAndAMissingFile) {
    FormOn(true);
    // The table is rebuilt with nocase columns, so an SQL equality would match "ADMIN". The dialog
    // must still refuse that name, which shows the comparison is exact whatever the column
    // collation.
    Exec("drop table user_info");
    Exec("create table user_info (db_id integer primary key, user_name text collate nocase, "
         "user_pwd text collate nocase)");
    // The digest is bound as a parameter, in the same form the installation stores.
    Exec("insert into user_info values (1, 'admin', ?)", {LoginPasswordDigest("secret")});
    {
        OpenLogin login;
        login.Fill("ADMIN", "secret");
        login.dlg.OnBnClickedOk();
        EXPECT_EQ(login.dlg.m_nLoginResult, 0);
        login.Fill("admin", "secret");
        login.dlg.OnBnClickedOk();
        EXPECT_EQ(login.dlg.m_nLoginResult, CDlgSysLogin::kLoggedIn);
    }
    // The first dialog lives in its own block, so it is destroyed before the file is removed. With
    // no database, the login fails with a single box of resource 119.
    std::filesystem::remove(CameraDbPath().toStdString());
    boxes_.clear();
    OpenLogin login;
    login.Fill("admin", "secret");
    login.dlg.OnBnClickedOk();
    EXPECT_EQ(login.dlg.m_nLoginResult, 0);
    EXPECT_EQ(boxes_, std::vector<QString>{LoadString(119)});
}

TEST_F(Login, EscDoesNothingAndEnterActsAsOk) {
    FormOn(true);
    OpenLogin login;
    login.Fill("admin", "secret");
    // Escape on the combo must neither close the dialog nor change the result, while Return
    // submits the form as OK would.
    QTest::keyClick(login.dlg.DlgItem<CComboBox>(CDlgSysLogin::IDC_COMBO_USER), Qt::Key_Escape);
    EXPECT_TRUE(login.dlg.isVisible());
    EXPECT_EQ(login.dlg.m_nLoginResult, 0);
    QTest::keyClick(login.dlg.DlgItem<CComboBox>(CDlgSysLogin::IDC_COMBO_USER), Qt::Key_Return);
    EXPECT_EQ(login.dlg.m_nLoginResult, CDlgSysLogin::kLoggedIn);
    EXPECT_TRUE(boxes_.empty());
}

// Refused cases: empty user, blank-only new password, empty confirmation, and confirmation
// differing only in case. Each raises one box, keeps the dialog open and stores nothing. The
// accepted change shows the login user in a disabled field, trims " n3w " to match "n3w", stores
// its digest and keeps admin in the profile.
TEST_F(Login, PasswordChangeChecksItsFieldsThenStoresTheDigest) {
    g_csLoginUser = "admin";
    const QString before = StoredDigest();
    struct Case {
        const char *user, *fresh, *confirmation;
        uint32_t message;
    } refused[] = {
        {"", "a", "a", 121}, {"admin", " ", "a", 123}, {"admin", "a", "", 125}, {"admin", "Pass", "pass", 127},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        boxes_.clear();
        CDlgSysLoginPW dlg;
        ASSERT_TRUE(dlg.Create(nullptr));
        dlg.SetDlgItemText(CDlgSysLoginPW::IDC_EDIT_USER, c.user);
        dlg.SetDlgItemText(CDlgSysLoginPW::IDC_EDIT_NEW, c.fresh);
        dlg.SetDlgItemText(CDlgSysLoginPW::IDC_EDIT_CONFIRM, c.confirmation);
        dlg.OnBnClickedOk();
        EXPECT_EQ(boxes_, std::vector<QString>{LoadString(c.message)});
        EXPECT_TRUE(dlg.isVisible());
        dlg.DestroyWindow();
    }
    EXPECT_EQ(StoredDigest(), before) << "nothing was stored";

    boxes_.clear();
    CDlgSysLoginPW dlg;
    ASSERT_TRUE(dlg.Create(nullptr));
    EXPECT_EQ(dlg.GetDlgItemText(CDlgSysLoginPW::IDC_EDIT_USER), "admin");
    EXPECT_FALSE(dlg.IsDlgItemEnabled(CDlgSysLoginPW::IDC_EDIT_USER));
    dlg.SetDlgItemText(CDlgSysLoginPW::IDC_EDIT_NEW, " n3w ");
    dlg.SetDlgItemText(CDlgSysLoginPW::IDC_EDIT_CONFIRM, "n3w");
    dlg.OnBnClickedOk();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(StoredDigest(), LoginPasswordDigest("n3w"));
    EXPECT_EQ(GetProfileString("Settings", "user"), "admin");
    dlg.DestroyWindow();
}

TEST_F(Login, APasswordChangeThatStoresNothingSaysSo) {
    g_csLoginUser = "admin";
    // The row is deleted first and the table dropped next. In both states the change has nowhere
    // to write, and it must say so with resource 129 rather than stay silent.
    for (const char* sql : {"delete from user_info", "drop table user_info"}) {
        SCOPED_TRACE(sql);
        Exec(sql);
        boxes_.clear();
        CDlgSysLoginPW dlg;
        ASSERT_TRUE(dlg.Create(nullptr));
        dlg.SetDlgItemText(CDlgSysLoginPW::IDC_EDIT_NEW, "x");
        dlg.SetDlgItemText(CDlgSysLoginPW::IDC_EDIT_CONFIRM, "x");
        dlg.OnBnClickedOk();
        EXPECT_EQ(boxes_, std::vector<QString>{LoadString(129)});
        dlg.DestroyWindow();
    }
}
