// The login at start-up (dialog 113) and the change of the login password
// (dialog 115). The account is the single user_info row of cameraDB.db; the
// password is stored only as its login digest (md5.h). With the login form
// off (CTRL_BIT_LOGIN_FORM clear, as this build's fixed profile always
// leaves it) the login confirms itself before it is ever shown and opens no
// database.
#pragma once

#include "platform/ui/dialog.h"

#include <QString>

// The user name accepted at login; shown by the main frame's status bar.
extern QString g_csLoginUser;

class CDlgSysLogin : public platform::ui::CDialog {
public:
    enum { IDD = 113, IDC_COMBO_USER = 248, IDC_EDIT_PASSWORD = 234 };
    static constexpr int kLoggedIn = 8;

    explicit CDlgSysLogin(QWidget* pParent = nullptr);

    bool OnInitDialog() override;
    bool PreTranslateMessage(QObject* target, QEvent* event) override;
    void OnBnClickedOk();
    void OnBnClickedCancel();

    int m_nLoginResult = 0;  // kLoggedIn after a successful login, 0 otherwise
    int m_nMode = 0;         // 0: Cancel stays enabled

private:
    void LoadUIString();
};

class CDlgSysLoginPW : public platform::ui::CDialog {
public:
    enum { IDD = 115, IDC_EDIT_USER = 223, IDC_EDIT_NEW = 224, IDC_EDIT_CONFIRM = 225 };

    explicit CDlgSysLoginPW(QWidget* pParent = nullptr);

    bool OnInitDialog() override;
    void OnBnClickedOk();

private:
    void LoadUIString();
};
