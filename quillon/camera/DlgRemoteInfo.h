// The camera's device information (dialog 255), read once from the slot's
// copy of its last device-information reply: model, firmware version,
// vendor and the SD card's total and free sizes. Read only.
#pragma once

#include "platform/ui/dialog.h"

#include <QString>

#include <cstdint>

class CDevInfo;

class CDlgRemoteInfo : public platform::ui::CDialog {
public:
    enum { IDD = 255, IDC_LIST = 249, IDC_GROUP = 32784, IDC_BTN_CLOSE = 193 };

    explicit CDlgRemoteInfo(QWidget* pParent = nullptr);

    // The camera, set once its device-information reply arrived; borrowed.
    CDevInfo* m_pDevInfo = nullptr;

    bool OnInitDialog() override;
    void OnBnClickedBtn2();

    // "a.b.c.d" of a firmware word, the most significant byte first.
    static QString FirmwareText(uint32_t firmware);
};
