// Moves a connected camera to one of the wireless networks it reported
// (dialog 32136). The access-point list is copied from the slot when the
// dialog opens and the request is built from that copy only: a reconnect
// meanwhile refills the slot's list. After the request went out the camera
// is disconnected (it rejoins on the new network); no answer is awaited.
#pragma once

#include "liveview/ioctrl_catalogue.h"
#include "platform/ui/dialog.h"

#include <QString>

#include <cstdint>
#include <vector>

class CDevInfo;

class CDevManageWifi : public platform::ui::CDialog {
public:
    enum {
        IDD = 32136,
        IDC_COMBO_SSID = 32104,
        IDC_STATIC_ENC = 32119,
        IDC_STATIC_SIGNAL = 32120,
        IDC_EDIT_PASSWORD = 223,
        IDC_BTN_SAVE = 191,
        IDC_BTN_CANCEL = 193,
    };

    explicit CDevManageWifi(QWidget* pParent = nullptr);

    // The camera; set before DoModal, borrowed.
    CDevInfo* m_pDevInfo = nullptr;
    // The chosen entry of the list copied at opening; -1: none.
    int m_nCurAp = -1;

    bool OnInitDialog() override;
    void OnCbnSelchangeCombo1();
    void OnBnClickedBtn1();  // Save
    void OnBnClickedBtn2();  // Cancel

    // The text of an access point's encryption type byte.
    static QString GetWiFiEncTypeBy(uint8_t encType);
    // The 76-byte request that moves the camera to ap with this password:
    // the SSID byte for byte as reported, the password cut to 31 bytes at a
    // whole character.
    static ioctrl::Bytes BuildRequest(const ioctrl::WifiAp& ap, const QString& password);

private:
    void LoadUIString();
    void ShowAp(int index);
    std::vector<ioctrl::WifiAp> m_aps;
};
