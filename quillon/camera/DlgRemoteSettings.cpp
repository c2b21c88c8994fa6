/*
 * Edits five camera settings (quality, flip, environment, motion level, record mode) and shows the
 * camera's Wi-Fi state. The combos start disabled, showing a connecting text. A one-second poll
 * timer fills each one once the slot's field for it stops being -1, and resends that item's read
 * request while the field stays -1. Changes to quality, flip, environment and motion are only
 * flagged, and Save sends them. Record mode is sent the moment it changes. The password and Wi-Fi
 * buttons open child dialogs on the same slot.
 */
#include "camera/DlgRemoteSettings.h"

#include "camera/DevManageWifi.h"
#include "camera/DevModifyPasswd.h"
#include "camera/camera_text.h"
#include "core/device_info_ops.h"
#include "liveview/dev_info.h"
#include "liveview/ioctrl_catalogue.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/message_box.h"

#include <chrono>
#include <thread>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrConfirmChange = 1221;
constexpr uint32_t kStrManageWifi = 1314;
constexpr uint32_t kStrNoAp = 1332;
constexpr uint32_t kStrConnecting = 1337;

// The list entries of items 1..5, in order; the entry index is the value
// (quality: value - 1).
const std::vector<uint32_t> kQualityTexts = {StrId(1315), StrId(1316), StrId(1317), StrId(1318), StrId(1319)};
const std::vector<uint32_t> kFlipTexts = {StrId(1320), StrId(1321), StrId(1322), StrId(1323)};
const std::vector<uint32_t> kEnvTexts = {StrId(1324), StrId(1325), StrId(1326)};
// The entry index is the motion level 0..4, which Save multiplies by kSensitivityStep.
const std::vector<uint32_t> kMotionTexts = {StrId(1328), StrId(1318), StrId(1317), StrId(1316), StrId(1315)};
const std::vector<uint32_t> kRecordTexts = {StrId(1328), StrId(1329), StrId(1330), StrId(1331)};
// The Wi-Fi state texts of statuses 1..4.
constexpr uint32_t kWifiStateTexts[] = {StrId(1333), StrId(1334), StrId(1335), StrId(1336)};

constexpr int kSensitivityStep = 25;  // motion level 0..4 -> 0, 25, ..., 100
// Blocks the calling thread between two sends that depend on each other.
constexpr auto kCameraPause = std::chrono::milliseconds(1000);

// The default also covers kRecordMode.
const std::vector<uint32_t>& TextsOf(int item) {
    switch (item) {
        case CDlgRemoteSettings::kQuality: return kQualityTexts;
        case CDlgRemoteSettings::kFlip: return kFlipTexts;
        case CDlgRemoteSettings::kEnv: return kEnvTexts;
        case CDlgRemoteSettings::kMotion: return kMotionTexts;
        default: return kRecordTexts;
    }
}

// Every item without its own case, kWifi among them, asks for the Wi-Fi access-point list.
int32_t ReadRequestOf(int item) {
    switch (item) {
        case CDlgRemoteSettings::kQuality: return ioctrl::GETSTREAMCTRL_REQ;
        case CDlgRemoteSettings::kFlip: return ioctrl::GETVIDEOMODE_REQ;
        case CDlgRemoteSettings::kEnv: return ioctrl::GETENVIRONMENT_REQ;
        case CDlgRemoteSettings::kMotion: return ioctrl::GETMOTIONDETECT_REQ;
        case CDlgRemoteSettings::kRecordMode: return ioctrl::GETRECORD_REQ;
        default: return ioctrl::LISTWIFIAP_REQ;
    }
}

}  // namespace

// IDCANCEL is bound as well, so closing the window ends the dialog through OnBnClickedCancel.
CDlgRemoteSettings::CDlgRemoteSettings(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_SAVE, &CDlgRemoteSettings::OnBnClickedBtn2);
    BindCommand(IDC_BTN_MODIFY_PWD, &CDlgRemoteSettings::OnBnClickedRemoteModiPwd);
    BindCommand(IDC_BTN_WIFI, &CDlgRemoteSettings::OnBnClickedRemoteModiPwd2);
    BindNotify(IDC_COMBO_QUALITY, CBN_SELCHANGE, &CDlgRemoteSettings::OnCbnSelchangeComboQuality);
    BindNotify(IDC_COMBO_FLIP, CBN_SELCHANGE, &CDlgRemoteSettings::OnCbnSelchangeComboFlip);
    BindNotify(IDC_COMBO_ENV, CBN_SELCHANGE, &CDlgRemoteSettings::OnCbnSelchangeComboEnvMode);
    BindNotify(IDC_COMBO_MOTION, CBN_SELCHANGE, &CDlgRemoteSettings::OnCbnSelchangeComboMotion);
    BindNotify(IDC_COMBO_RECMODE, CBN_SELCHANGE, &CDlgRemoteSettings::OnCbnSelchangeComboRecMode);
    BindCommand(IDCANCEL, &CDlgRemoteSettings::OnBnClickedCancel);
}

void CDlgRemoteSettings::LoadUIString() {
    SetDlgItemString(0, 1301);
    SetDlgItemString(1222, 1302);
    SetDlgItemString(1230, 1303);
    SetDlgItemString(1224, 1304);
    SetDlgItemString(1231, 1305);
    SetDlgItemString(1232, 1306);
    SetDlgItemString(1229, 1307);
    SetDlgItemString(1233, 1308);
    SetDlgItemString(1234, 1309);
    SetDlgItemString(1235, 1310);
    SetDlgItemString(1236, 1311);
    SetDlgItemString(IDC_BTN_SAVE, 1312);
    SetDlgItemString(IDC_BTN_MODIFY_PWD, 1313);
    SetDlgItemString(IDC_BTN_WIFI, 1337);
}

bool CDlgRemoteSettings::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    // A disabled combo marks its item as still waiting for the camera; OnTimer fills only waiting
    // items.
    for (int item = kQuality; item <= kRecordMode; ++item) {
        CComboBox* combo = ComboOf(item);
        if (!combo) continue;
        combo->ResetContent();
        combo->SetCurSel(combo->AddString(LoadStr(kStrConnecting)));
        combo->setEnabled(false);
    }
    // The disabled Wi-Fi button marks the Wi-Fi item as waiting in the same way.
    EnableDlgItem(IDC_BTN_WIFI, false);
    m_nTimerId = SetTimer(kTimerPoll, 1000);
    // Each counter starts full, so a read request is resent only after kRetryTicks + 1 polls
    // without a reply.
    m_nRetry.fill(kRetryTicks);
    return true;
}

CComboBox* CDlgRemoteSettings::ComboOf(int item) const {
    static constexpr int kIds[] = {IDC_COMBO_QUALITY, IDC_COMBO_FLIP, IDC_COMBO_ENV, IDC_COMBO_MOTION,
                                   IDC_COMBO_RECMODE};
    // Items are numbered from 1; kWifi and other out-of-range values return null.
    if (item < kQuality || item > kRecordMode) return nullptr;
    return DlgItem<CComboBox>(kIds[item - 1]);
}

// Callers check m_pDevInfo first; -1 means the camera has not answered for that item yet.
int CDlgRemoteSettings::SlotValue(int item) const {
    // Read fresh on every use: the reply worker writes these fields.
    switch (item) {
        case kQuality: return m_pDevInfo->m_nVideoQuality.load();
        case kFlip: return m_pDevInfo->m_nVideoMode.load();
        case kEnv: return m_pDevInfo->m_nEnvMode.load();
        case kMotion: return m_pDevInfo->m_nMotionLevel.load();
        case kRecordMode: return m_pDevInfo->m_nRecordType.load();
        default: return m_pDevInfo->m_nWifiApCount.load();
    }
}

bool CDlgRemoteSettings::CameraReady() const {
    return m_pDevInfo && (m_pDevInfo->m_nState.load() & DEVSTATE_CONNECTED) != 0;
}

void CDlgRemoteSettings::OnTimer(int id) {
    if (id != kTimerPoll) {
        CDialog::OnTimer(id);
        return;
    }
    if (!m_pDevInfo) return;
    for (int item = kQuality; item <= kWifi; ++item) {
        if (SlotValue(item) != -1) {
            CComboBox* combo = ComboOf(item);
            // A combo that is already filled is not rebuilt, so the user's pending selection is
            // not overwritten on later ticks.
            const bool waiting = item == kWifi ? !IsDlgItemEnabled(IDC_BTN_WIFI) : combo && !combo->isEnabled();
            if (waiting) Data2UI(item);
            continue;
        }
        int& counter = m_nRetry[item - 1];
        if (--counter < 0) {
            // Resends the item's read request with a zero-filled body, then restarts its counter.
            m_pDevInfo->SendIOCtrl(ReadRequestOf(item), ioctrl::ZeroRequest(ReadRequestOf(item)));
            counter = kRetryTicks;
        }
    }
}

void CDlgRemoteSettings::Data2UI(int item) {
    if (!m_pDevInfo || item < kQuality || item > kWifi) return;
    if (item == kWifi) {
        EnableDlgItem(IDC_BTN_WIFI, true);
        SetDlgItemString(IDC_BTN_WIFI, kStrManageWifi);
        for (const ioctrl::WifiAp& ap : m_pDevInfo->WifiAps()) {
            // The status byte is read as signed, so bytes 128..255 count as negative and, like 0,
            // are skipped.
            const int status = static_cast<int8_t>(ap.status);
            if (status <= 0) continue;
            SetDlgItemText(IDC_STATIC_SSID, camera_dialogs::FieldText(ap.ssid.data(), ap.ssid.size()));
            // The first access point with a positive status is shown; a status above 4 sets the
            // SSID but leaves the earlier state text.
            if (status <= 4) SetDlgItemString(IDC_STATIC_WIFI_STATE, kWifiStateTexts[status - 1]);
            return;
        }
        SetDlgItemText(IDC_STATIC_SSID, QString());
        SetDlgItemString(IDC_STATIC_WIFI_STATE, kStrNoAp);
        return;
    }
    CComboBox* combo = ComboOf(item);
    if (!combo) return;
    combo->ResetContent();
    combo->setEnabled(true);
    // Rebuilt from the table each time, so an entry's index is the setting's value.
    for (uint32_t text : TextsOf(item)) combo->AddString(LoadStr(text));
    const int value = SlotValue(item);
    // A value outside the list selects nothing (SetCurSel refuses it).
    combo->SetCurSel(item == kQuality ? value - 1 : value);
}

void CDlgRemoteSettings::OnCbnSelchangeComboQuality() {
    // Flagged on any change, even back to the current value; Save compares before it sends.
    if (CameraReady()) m_bQualityChanged = 1;
}

void CDlgRemoteSettings::OnCbnSelchangeComboFlip() {
    if (CameraReady() && ComboOf(kFlip)->GetCurSel() != m_pDevInfo->m_nVideoMode.load()) m_bFlipChanged = 1;
}

void CDlgRemoteSettings::OnCbnSelchangeComboEnvMode() {
    if (CameraReady() && ComboOf(kEnv)->GetCurSel() != m_pDevInfo->m_nEnvMode.load()) m_bEnvChanged = 1;
}

void CDlgRemoteSettings::OnCbnSelchangeComboMotion() {
    if (CameraReady() && ComboOf(kMotion)->GetCurSel() != m_pDevInfo->m_nMotionLevel.load()) m_bMotionChanged = 1;
}

void CDlgRemoteSettings::OnCbnSelchangeComboRecMode() {
    // Unlike the other settings, record mode is sent at once rather than on Save.
    if (!CameraReady()) return;
    CComboBox* combo = ComboOf(kRecordMode);
    const int type = combo->GetCurSel();
    if (type < 0 || type == m_pDevInfo->m_nRecordType.load()) return;
    const int r = m_pDevInfo->SendIOCtrl(ioctrl::SETRECORD_REQ,
                                         ioctrl::SetRecordReq(uint32_t(m_pDevInfo->m_nChannel.load()), uint32_t(type)));
    if (r < 0) {
        ShowFailure(r);
        // On failure the selection returns to the value the slot still holds.
        combo->SetCurSel(m_pDevInfo->m_nRecordType.load());
        return;
    }
    // Kept in the slot so that later comparisons see the new type.
    m_pDevInfo->m_nRecordType = type;
}

void CDlgRemoteSettings::ShowFailure(int result) { camera_dialogs::ShowSettingFailed(this, result); }

void CDlgRemoteSettings::OnBnClickedBtn2() {
    if (MessageBox(this, LoadStr(kStrConfirmChange), LoadStr(kStrNote), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return;
    if (!m_pDevInfo) return;
    CDevInfo& dev = *m_pDevInfo;
    const uint32_t channel = uint32_t(dev.m_nChannel.load());

    // Sends flip, environment, motion and quality in that order. The first failure shows its code
    // and returns with the dialog still open; settings already sent stay stored in the slot.
    if (m_bFlipChanged) {
        const int mode = ComboOf(kFlip)->GetCurSel();
        if (mode >= 0 && dev.m_nVideoMode.load() != mode) {
            const int r = dev.SendIOCtrl(ioctrl::SETVIDEOMODE_REQ, ioctrl::SetVideoModeReq(channel, uint8_t(mode)));
            if (r < 0) return ShowFailure(r);
            dev.m_nVideoMode = mode;
        }
    }
    if (m_bEnvChanged) {
        const int mode = ComboOf(kEnv)->GetCurSel();
        if (mode >= 0 && dev.m_nEnvMode.load() != mode) {
            const int r =
                dev.SendIOCtrl(ioctrl::SETENVIRONMENT_REQ, ioctrl::SetEnvironmentReq(channel, uint8_t(mode)));
            if (r < 0) return ShowFailure(r);
            dev.m_nEnvMode = mode;
            // Stores the UID's quality and environment together; the quality branch stores the
            // same pair.
            WriteDeviceInfoToDB(dev.GetUID(), dev.m_nVideoQuality.load(), dev.m_nEnvMode.load());
        }
    }
    if (m_bMotionChanged) {
        const int level = ComboOf(kMotion)->GetCurSel();
        if (level >= 0 && dev.m_nMotionLevel.load() != level) {
            // Level 3 gives sensitivity 75; only level 0 sends record type 0, and every other
            // level sends 2.
            const uint32_t sensitivity = uint32_t(level * kSensitivityStep);
            // The recording type goes first, and a second ahead of the
            // sensitivity; a failure reports the send that failed.
            int r = dev.SendIOCtrl(ioctrl::SETRECORD_REQ, ioctrl::SetRecordReq(channel, sensitivity == 0 ? 0 : 2));
            if (r < 0) return ShowFailure(r);
            std::this_thread::sleep_for(kCameraPause);
            r = dev.SendIOCtrl(ioctrl::SETMOTIONDETECT_REQ, ioctrl::SetMotionDetectReq(channel, sensitivity));
            if (r < 0) return ShowFailure(r);
            dev.m_nMotionLevel = level;
        }
    }
    if (m_bQualityChanged) {
        // No selection gives -1 + 1 = 0, which the check below rejects.
        const int quality = ComboOf(kQuality)->GetCurSel() + 1;
        if (quality >= 1 && dev.m_nVideoQuality.load() != quality) {
            const int r =
                dev.SendIOCtrl(ioctrl::SETSTREAMCTRL_REQ, ioctrl::SetStreamCtrlReq(channel, uint8_t(quality)));
            if (r < 0) return ShowFailure(r);
            dev.m_nVideoQuality = quality;
            WriteDeviceInfoToDB(dev.GetUID(), dev.m_nVideoQuality.load(), dev.m_nEnvMode.load());
            // Only a quality change that was sent restarts the stream.
            m_bRestartVideo = 1;
        }
    }
    // Restart the stream at the new quality, but never start one on a
    // camera that was connected without video.
    if (m_bRestartVideo && dev.IsStartVideo()) {
        dev.StopVideo();
        std::this_thread::sleep_for(kCameraPause);
        dev.StartVideo();
    }
    // Ends with IDCANCEL whether or not anything was sent.
    EndDialog(IDCANCEL);
}

void CDlgRemoteSettings::OnBnClickedRemoteModiPwd() {
    if (!m_pDevInfo) return;
    // The child dialogs borrow the same slot pointer.
    CDevModifyPasswd dlg(nullptr);
    dlg.m_pDevInfo = m_pDevInfo;
    dlg.DoModal();
}

void CDlgRemoteSettings::OnBnClickedRemoteModiPwd2() {
    if (!m_pDevInfo) return;
    CDevManageWifi dlg(nullptr);
    dlg.m_pDevInfo = m_pDevInfo;
    dlg.DoModal();
}

void CDlgRemoteSettings::OnBnClickedCancel() { EndDialog(IDCANCEL); }
