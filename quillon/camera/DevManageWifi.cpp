/*
 * Runs the dialog that moves a connected camera to another wireless network. OnInitDialog copies
 * the slot's access-point list into m_aps and adds the SSIDs to the combo in the same order, so a
 * combo index is an m_aps index. A selection change updates m_nCurAp and the encryption and signal
 * shown for that entry. Save checks the connection and the choice, asks for confirmation, sends
 * the request that BuildRequest makes from the copy, then shows a five-second notice and
 * disconnects the camera.
 */
#include "camera/DevManageWifi.h"

#include "camera/camera_text.h"
#include "core/string_funcs.h"
#include "widgets/DlgFlash.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/message_box.h"

#include <algorithm>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrAppTitle = 57344;
constexpr uint32_t kStrConfirmWifi = 1221;
constexpr uint32_t kStrUpdatingWifi = 1223;
constexpr uint32_t kStrInvalidEnc = 1225;
constexpr unsigned kUpdatingSeconds = 5;

const char* const kEncNames[] = {"WEP",          "WPA TKIP",     "WPA AES",       "WPA2 TKIP",   "WPA2 AES",
                                 "WPA PSK TKIP", "WPA_PSK_AES", "WPA2 PSK TKIP", "WPA2 PSK AES"};

}  // namespace

CDevManageWifi::CDevManageWifi(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_SAVE, &CDevManageWifi::OnBnClickedBtn1);
    BindCommand(IDC_BTN_CANCEL, &CDevManageWifi::OnBnClickedBtn2);
    BindNotify(IDC_COMBO_SSID, CBN_SELCHANGE, &CDevManageWifi::OnCbnSelchangeCombo1);
}

void CDevManageWifi::LoadUIString() {
    SetDlgItemString(0, 1205);
    SetDlgItemString(1224, 1207);
    SetDlgItemString(1226, 1209);
    SetDlgItemString(1228, 1211);
    SetDlgItemString(1254, 1213);
    SetDlgItemString(1229, 1215);
    SetDlgItemString(IDC_BTN_SAVE, 1217);
    SetDlgItemString(IDC_BTN_CANCEL, 1218);
}

// The byte is read as signed, so values from 128 up become negative and give an empty string. 0
// and 1 give the invalid-encryption text, and 2 to 10 index the name table from its start: 4 gives
// "WPA AES".
QString CDevManageWifi::GetWiFiEncTypeBy(uint8_t encType) {
    const int value = static_cast<int8_t>(encType);
    if (value == 0 || value == 1) return LoadStr(kStrInvalidEnc);
    if (value >= 2 && value <= 10) return QString::fromLatin1(kEncNames[value - 2]);
    return QString();
}

ioctrl::Bytes CDevManageWifi::BuildRequest(const ioctrl::WifiAp& ap, const QString& password) {
    // The request is built with an empty SSID; the copy below then writes the reported bytes over
    // the start of the buffer. The password is converted by CStrFromWSTRU before it goes in.
    ioctrl::Bytes request = ioctrl::SetWifiReq(std::string(), CStrFromWSTRU(CP_ACP, password), ap.mode, ap.encType);
    // The camera knows the network by the bytes it reported: up to the first
    // zero, all 32 when there is none.
    const auto end = std::find(ap.ssid.begin(), ap.ssid.end(), uint8_t{0});
    std::copy(ap.ssid.begin(), end, request.begin());
    return request;
}

bool CDevManageWifi::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    m_aps = m_pDevInfo ? m_pDevInfo->WifiAps() : std::vector<ioctrl::WifiAp>();
    m_nCurAp = -1;
    auto* combo = DlgItem<CComboBox>(IDC_COMBO_SSID);
    for (size_t i = 0; i < m_aps.size(); ++i) {
        if (combo) combo->AddString(camera_dialogs::FieldText(m_aps[i].ssid.data(), m_aps[i].ssid.size()));
        // An entry with status 1 is the network in use; when several entries have it, the last one
        // is chosen.
        if (m_aps[i].status == 1) m_nCurAp = static_cast<int>(i);
    }
    if (m_nCurAp != -1) {
        if (combo) combo->SetCurSel(m_nCurAp);
        ShowAp(m_nCurAp);
    }
    return true;
}

void CDevManageWifi::ShowAp(int index) {
    if (index < 0 || index >= static_cast<int>(m_aps.size())) return;
    const ioctrl::WifiAp& ap = m_aps[size_t(index)];
    SetDlgItemText(IDC_STATIC_ENC, GetWiFiEncTypeBy(ap.encType));
    SetDlgItemText(IDC_STATIC_SIGNAL, QStringLiteral("%1%").arg(int(static_cast<int8_t>(ap.signal))));
}

void CDevManageWifi::OnCbnSelchangeCombo1() {
    auto* combo = DlgItem<CComboBox>(IDC_COMBO_SSID);
    m_nCurAp = combo ? combo->GetCurSel() : -1;
    if (m_nCurAp >= 0) ShowAp(m_nCurAp);
}

void CDevManageWifi::OnBnClickedBtn1() {
    if (!m_pDevInfo || (m_pDevInfo->m_nState.load() & DEVSTATE_CONNECTED) == 0) return;
    // Without a network chosen from the list there is nothing to send.
    if (m_nCurAp < 0 || m_nCurAp >= static_cast<int>(m_aps.size())) return;
    // The connection and the choice are checked before the confirmation, so no question is asked
    // when nothing could be sent.
    if (MessageBox(this, LoadStr(kStrConfirmWifi), LoadStr(kStrAppTitle), MB_OKCANCEL) != IDOK) return;

    const ioctrl::Bytes request = BuildRequest(m_aps[size_t(m_nCurAp)], GetDlgItemText(IDC_EDIT_PASSWORD));
    const int r = m_pDevInfo->SendIOCtrl(ioctrl::SETWIFI_REQ, request);
    if (r < 0) {
        camera_dialogs::ShowSettingFailed(this, r);
        return;
    }
    CDlgFlash flash(LoadStr(kStrUpdatingWifi), kUpdatingSeconds, nullptr);
    flash.DoModal();
    CVideoWnd* tile = m_pDevInfo->VideoWnd();
    // The tile is cleared both before and after the disconnect, which follows the five-second
    // notice.
    if (tile) tile->CleanSreeen();
    m_pDevInfo->DisconnectDev(2);
    if (tile) tile->CleanSreeen();
    EndDialog(IDOK);
}

void CDevManageWifi::OnBnClickedBtn2() { EndDialog(IDCANCEL); }
