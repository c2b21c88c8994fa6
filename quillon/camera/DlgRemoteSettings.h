// The remote settings of a connected camera (dialog 111): video quality,
// image flip, environment mode and motion-detection sensitivity, read from
// the camera slot as the reply worker fills it and saved to the camera with
// command requests; the camera's Wi-Fi state, and the doors to the Wi-Fi and
// view-password dialogs.
//
// Nothing is asked when the dialog opens: the caller has sent the read
// requests. A one-second timer fills each item once its reply is there and
// asks again for an item still missing every 13th tick. Save runs its steps
// in a fixed order (flip, environment, motion, quality, then the video
// restart) and stops at the first failed send, leaving the dialog open; the
// steps done keep their new slot values, so a second Save skips them.
#pragma once

#include "platform/ui/dialog.h"

#include <array>
#include <cstdint>

class CDevInfo;

namespace platform::ui {
class CComboBox;
}

class CDlgRemoteSettings : public platform::ui::CDialog {
public:
    enum {
        IDD = 111,
        IDC_COMBO_QUALITY = 32122,
        IDC_COMBO_FLIP = 32106,
        IDC_COMBO_ENV = 32108,
        IDC_COMBO_MOTION = 32110,
        IDC_COMBO_RECMODE = 32112,
        IDC_LABEL_RECMODE = 1236,
        IDC_BTN_MODIFY_PWD = 32113,
        IDC_BTN_WIFI = 32114,
        IDC_STATIC_SSID = 32117,
        IDC_STATIC_WIFI_STATE = 32118,
        IDC_BTN_SAVE = 193,
    };
    enum Item { kQuality = 1, kFlip, kEnv, kMotion, kRecordMode, kWifi };
    static constexpr int kTimerPoll = 101;
    static constexpr int kRetryTicks = 12;

    explicit CDlgRemoteSettings(QWidget* pParent = nullptr);

    // The camera; set before DoModal, borrowed.
    CDevInfo* m_pDevInfo = nullptr;

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    // Fills the control of item 1..6 from the slot.
    void Data2UI(int item);

    void OnBnClickedBtn2();  // Save
    void OnBnClickedRemoteModiPwd();
    void OnBnClickedRemoteModiPwd2();
    void OnCbnSelchangeComboQuality();
    void OnCbnSelchangeComboFlip();
    void OnCbnSelchangeComboEnvMode();
    void OnCbnSelchangeComboMotion();
    void OnCbnSelchangeComboRecMode();
    void OnBnClickedCancel();

    // What the dialog has noted; read by tests.
    bool QualityChanged() const { return m_bQualityChanged; }
    bool FlipChanged() const { return m_bFlipChanged; }
    bool EnvChanged() const { return m_bEnvChanged; }
    bool MotionChanged() const { return m_bMotionChanged; }

private:
    void LoadUIString();
    platform::ui::CComboBox* ComboOf(int item) const;
    // The slot value of item 1..5 (-1: no reply yet); item 6: the AP count.
    int SlotValue(int item) const;
    bool CameraReady() const;
    void ShowFailure(int result);

    uint8_t m_bRestartVideo = 0;
    int m_nTimerId = 0;
    std::array<int, 6> m_nRetry{};
    int m_bQualityChanged = 0;
    int m_bFlipChanged = 0;
    int m_bEnvChanged = 0;
    int m_bMotionChanged = 0;
};
