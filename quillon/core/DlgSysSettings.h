// The system settings dialog (254) and the e-mail settings dialog (256).
// Both edit g_objSysSettings and save its row. The system dialog shows only
// what this build offers (output folder, delete-oldest switch, stay on top);
// its other controls are hidden and disabled, still carry the current values
// and save them back unchanged.
#pragma once

#include "platform/ui/dialog.h"

#include <QString>

// What a saved system setting asks of the rest of the program: the live view
// pushes the recording-file length to its cameras, the control panel reloads
// its texts, the main frame shows or hides its status bar. The panel sets it;
// without one, nothing further happens.
class SysSettingsHost {
public:
    virtual ~SysSettingsHost() = default;
    virtual void ReloadRecFileMaxTime() = 0;
    virtual void ReloadPanelTexts() = 0;
    virtual void ShowStatusBarByPara() = 0;
};

class CDlgSysSettings : public platform::ui::CDialog {
public:
    enum {
        IDD = 254,
        IDC_EDIT_FOLDER = 1136,
        IDC_BTN_FOLDER = 1135,
        IDC_CHECK_DELETE_OLDEST = 1201,
        IDC_CHECK_TOPMOST = 1619,
        IDC_VERSION = 1621,
        IDC_BTN_SAVE = 1139,
        IDC_BTN_CANCEL = 1137,
        IDC_COMBO_RECTIME = 1123,
        IDC_COMBO_FREESPACE = 1131,
        IDC_COMBO_LANGUAGE = 1261,
        IDC_EDIT_SOUND = 1185,
        IDC_BTN_PLAY = 1184,
        IDC_BTN_SOUND = 1183,
        IDC_BTN_MAIL = 1187,
        IDC_BTN_PASSWORD = 1155,
    };

    explicit CDlgSysSettings(QWidget* pParent = nullptr, SysSettingsHost* host = nullptr);

    bool OnInitDialog() override;
    void OnBnClickedButtonSave();
    void OnBnClickedButtonCancel();
    void OnBnClickedSnapshotRecFolder();
    void OnBnClickedEmailSetting();
    void OnBnClickedAlarmFolder();
    void OnBnClickedButtonChangePwd();
    void OnBnClickedAlarmPlay();

    // The check boxes and the ctrl_bit bit each one stands for.
    struct BitBox {
        int id;
        int32_t bit;
    };
    static const BitBox kBitBoxes[7];

private:
    void LoadUIString();
    SysSettingsHost* m_pHost;
};

class CDlgEmailSetting : public platform::ui::CDialog {
public:
    enum {
        IDD = 256,
        IDC_SUBJECT = 1160,
        IDC_BODY = 1163,
        IDC_HOST = 1166,
        IDC_PORT = 1177,
        IDC_CHECK_SSL = 1281,
        IDC_FROM = 1182,
        IDC_TO = 1169,
        IDC_CHECK_AUTH = 1179,
        IDC_ACCOUNT = 1172,
        IDC_PASSWORD = 1175,
        IDC_BTN_TEST = 1091,
        IDC_BTN_OK = 1153,
        IDC_BTN_CANCEL = 1157,
    };

    explicit CDlgEmailSetting(QWidget* pParent = nullptr);

    bool OnInitDialog() override;
    void OnBnClickedTestSmtp();
    void OnBnClickedBtnOk();
    void OnBnClickedBtnCancel();
    void OnBnClickedCheckSmtpAuth();
    void OnBnClickedCheckSsl();

private:
    void LoadUIString();
    // The port field: 25 when empty, the number when it is 1..65535, 0
    // for anything else.
    int PortField() const;
};
