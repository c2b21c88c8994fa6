// The camera registration dialog (dialog 9): adds a camera (add mode) or
// changes a registered one's name and view password (modify mode), stores it
// in device_info and in its camera slot. The upper half shows the cameras
// of the last LAN search (DevsSearched.txt, newest search bottom-up) and
// searches again; a double click on a found camera copies its UID into the
// UID field. In modify mode it opens the camera's remote settings, waits for
// and shows its device information, and (behind a hidden button) edits its
// weekly recording plan.
//
//   CDlgDevInfo dlg(nullptr);
//   dlg.m_pMgr = &manager;
//   dlg.m_bAddMode = 1; dlg.m_nSlot = row;       // or 0 and m_pDevInfo
//   if (dlg.DoModal() == IDOK) use(dlg.m_pDevInfo, dlg.m_nSlot);
//
// Save ends the dialog with IDOK only when the camera was stored; a
// database failure shows "Setting failed" with SQLite's code and keeps the
// dialog open. In add mode the slot is chosen before anything is stored
// (the free row asked for, else the first free one; none free: message
// 153), its row index becomes the GridOrder, and after IDOK m_pDevInfo is
// that slot and m_nSlot its row. GUI thread only.
#pragma once

#include "platform/ui/dialog.h"

#include <QString>

class CDevInfo;
class CVideoWndMgr;

class CDlgDevInfo : public platform::ui::CDialog {
public:
    enum {
        IDD = 9,
        IDC_GROUP_SEARCHED = 1216,
        IDC_STATIC_TIP = 1219,
        IDC_LIST_SEARCHED = 249,
        IDC_PROGRESS = 250,
        IDC_BTN_SEARCH = 235,
        IDC_LABEL_NAME = 1220,
        IDC_EDIT_NAME = 223,
        IDC_LABEL_UID = 1204,
        IDC_EDIT_UID = 224,
        IDC_LABEL_PASSWD = 1222,
        IDC_EDIT_PASSWD = 225,
        IDC_BTN_REMOTE_SETTINGS = 195,
        IDC_BTN_REMOTE_INFO = 196,
        IDC_BTN_SCHEDULE = 194,
        IDC_BTN_SAVE = 191,
        IDC_BTN_CANCEL = 193,
    };
    // The device-information wait: notices of this many seconds, the
    // request sent in this turn, given up in that one.
    static constexpr unsigned kWaitNoticeSeconds = 2;
    static constexpr int kRequestTurn = 6;
    static constexpr int kGiveUpTurn = 13;

    explicit CDlgDevInfo(QWidget* pParent = nullptr);

    int m_bAddMode = 1;
    // Modify: the camera to change. Add: null on entry, the slot that got
    // the camera after IDOK. Borrowed.
    CDevInfo* m_pDevInfo = nullptr;
    QString m_strUID;
    // Add: the row asked for; after IDOK the row that got the camera.
    int m_nSlot = 0;
    QString m_strDevName;
    QString m_strPasswd;
    // The manager whose slots a new camera may take (add mode). Borrowed.
    CVideoWndMgr* m_pMgr = nullptr;

    bool OnInitDialog() override;
    void OnBnClickedBtn1();  // Save
    void OnBnClickedBtn2();  // Cancel
    void OnBnClickedBtn3();  // recording plan (hidden button)
    void OnBnClickedBtn4();  // remote settings
    void OnBnClickedBtn5();  // remote device information
    void OnBnClickedSearch();
    void OnNMDblclkList2(const platform::ui::NotifyInfo& info);

    // Validation in the dialog's order; false after its message box.
    bool CheckBeforeSave();

private:
    void LoadUIString();
    void SetupColumns();
    void FillDevSearchedToListCtrl();
    void UpdateFields();  // members -> edits
    void ReadFields();    // edits -> members
    void ShowPassword(const QString& password);
    bool SaveNew();
    bool SaveChanged();
    void ShowBox(const QString& text);
    void ShowDatabaseFailure(int code);

    // The password edit's limit for typing (its template's).
    int m_nPasswordTypingLimit = 32767;
};
