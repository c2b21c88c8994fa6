// Changes a connected camera's view password (dialog 32135). The stored
// row, the slot and the camera never part silently: the new password is
// sent only when it can be stored (protected, in a row that takes the
// write), it is stored and read back before the slot takes it, and a change
// the program cannot follow through is asked back from the camera. The
// answer is awaited in a bounded local loop with the buttons disabled.
#pragma once

#include "platform/ui/dialog.h"

#include <QString>

class CDevInfo;

class CDevModifyPasswd : public platform::ui::CDialog {
public:
    enum {
        IDD = 32135,
        IDC_EDIT_OLD = 223,
        IDC_EDIT_NEW = 224,
        IDC_EDIT_CONFIRM = 225,
        IDC_BTN_SAVE = 191,
        IDC_BTN_CANCEL = 193,
    };
    static constexpr int kTimerWait = 102;
    static constexpr unsigned kPollMs = 500;
    static constexpr int kPolls = 20;  // 10 s
    // What a session keeps of a password.
    static constexpr int kMaxPasswordBytes = 23;

    explicit CDevModifyPasswd(QWidget* pParent = nullptr);

    // The camera; set before DoModal, borrowed.
    CDevInfo* m_pDevInfo = nullptr;
    QString m_csOldPasswd, m_csNewPasswd, m_csConfirmPasswd;

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnCancel() override;
    void OnBnClickedBtn1();  // Save
    void OnBnClickedBtn2();  // Cancel

private:
    void LoadUIString();
    // Sends a change request and waits for its answer. The send's result
    // (negative: not sent); *answered and *accepted tell what came back.
    int SendAndWait(const QString& oldPassword, const QString& newPassword, bool* answered, bool* accepted);
    void SetWaiting(bool waiting);

    bool m_bWaiting = false;
    int m_nPolls = 0;
    class QEventLoop* m_pWaitLoop = nullptr;
};
