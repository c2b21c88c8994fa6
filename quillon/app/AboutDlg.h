// The About box (dialog 100): the program's version and those of the camera
// platform's two libraries and of Halbrisk, and links to the companion
// mobile application's store pages, which the deployment configuration
// names ([about] android_url, ios_url; empty: the link does nothing).
#pragma once

#include "platform/ui/dialog.h"

#include <QString>

#include <cstdint>

// The program's version, 1.0.0.6, as the title and this box show it.
QString ProgramVersionText();
// A 32-bit version as "%d.%d.%d.%d", most significant byte first.
QString VersionText(uint32_t version);

class CAboutDlg : public platform::ui::CDialog {
public:
    enum { IDD = 100, IDC_LINK_ANDROID = 1282, IDC_LINK_IOS = 1283 };

    explicit CAboutDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void OnClickAndroid();
    void OnClickIos();
};
