// The SD-card event dialog (32146): the events one camera recorded on its
// SD card within a range of days, and the remote playback of one of them.
//
// The dialog finds the camera's slot by name, connects the camera without
// video when it is offline, asks for the event list and shows the pages the
// reply worker collects in the slot. Play asks the camera to play an event;
// the worker connects the slot's playback session (tag 888) to the channel
// the camera answers with, over the slot's open platform session, and this
// dialog starts its video and audio and draws them with its own stream sink.
//
// Threads. Everything runs on the GUI thread except the playback session's
// callbacks, which come through the slot's link: the frame callback only
// hands the frame to the sink and clears the watchdog mark; the status
// callback only posts its reaction to the GUI thread. Closing detaches from
// the link (waiting for callbacks in flight), so none reaches a closed
// dialog.
#pragma once

#include "camera/camera_text.h"
#include "halbrisk/session.h"
#include "liveview/event_play_link.h"
#include "platform/ui/dialog.h"

#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class CDevInfo;
class CDlgFlash;
class CVideo;
class CVideoWndMgr;

class CDlgEventPlay : public platform::ui::CDialog, private CEventPlayLink::Listener {
public:
    enum {
        IDD = 32146,
        IDC_STATIC_DEVNAME = 1622,
        IDC_DATE_FROM = 1144,
        IDC_DATE_TO = 1125,
        IDC_BTN_SEARCH = 1,
        IDC_LIST = 1108,
        IDC_BTN_PLAY = 1112,
        IDC_BTN_PAUSE = 1114,
        IDC_BTN_STOP = 1117,
        IDC_BTN_CLOSE = 1157,
        IDC_COMBO_UNUSED = 1208,
    };
    enum {
        kTimerStopped = 1236,     // the playback session is disconnected: controls back
        kTimerSearching = 1237,   // closes the searching notice once the list is done
        kTimerConnecting = 1238,  // closes the connecting notice once the camera is connected
        kTimerWatchdog = 1239,    // start answer, first frame, frames, the end
    };
    static constexpr unsigned WM_PLAY_STATUS = platform::ui::WM_USER + 20;
    // Seconds the notices wait at most.
    static constexpr unsigned kConnectWaitSec = 8;
    static constexpr unsigned kSearchWaitSec = 30;
    // Watchdog ticks allowed for the start answer and the first frame.
    static constexpr int kStartGraceTicks = 10;
    // The double-click's pauses between its steps.
    static constexpr unsigned kDoubleClickPauseMs = 500;

    explicit CDlgEventPlay(QWidget* pParent = nullptr);
    ~CDlgEventPlay() override;

    // Set by the caller before DoModal: the camera's name and the live view
    // whose slots are searched.
    QString m_csDevName;
    CVideoWndMgr* m_pMgr = nullptr;

    bool OnInitDialog() override;
    void OnDestroy() override;
    void OnCancel() override;
    void OnOK() override;
    void OnTimer(int id) override;

    void OnBnClickedOk();  // Search
    void OnBnClickedBtnPlay();
    void OnBnClickedBtnPause();
    void OnBnClickedBtnStop();
    void OnBnClickedClose();
    void OnNMDblclkList(int item);
    void OnSize(int cx, int cy);
    void ToggleFullScreen();

    // The slot of the last search (borrowed; null before it), the playback
    // session, the sink and the full-screen state.
    CDevInfo* DevInfo() const { return m_pDevInfo; }
    HB_HANDLE EventPlayHandle() const { return m_hEventPlay; }
    CVideo* Video() const { return m_pVideo.get(); }
    bool IsFullScreen() const { return m_bFullScreen; }
    QRect VideoRect() const { return m_rcVideo; }
    // Frames the sink was given since the dialog opened.
    uint64_t FramesShown() const { return m_nFrames.load(); }
    // The stream sink's surface is visible.
    bool IsPictureVisible() const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void OnEventPlayStatus(int nType, int nValue) override;
    void OnEventPlayFrame(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize) override;
    platform::ui::LRESULT OnPlayStatus(platform::ui::WPARAM wParam, platform::ui::LPARAM);

    void LoadUIString();
    void CreateList();
    void InsertRemoteEventList();
    CDevInfo* FindSlotByName(const QString& name) const;
    // Shows a notice modally until its timer closes it or its time is up.
    // True when the pop-up ran its whole time (nothing closed it early).
    bool ShowNotice(uint32_t stringId, unsigned seconds, int timerId);
    // Takes the slot's playback session and links it to this dialog.
    void AttachPlayback(CDevInfo* slot);
    // Stops the playback's media and threads and unlinks it (no callback
    // runs in this dialog after it).
    void DetachPlayback();
    // The running number of the selected playable row, 0 for none.
    uint32_t SelectedPlayableNumber() const;
    bool SendPlayRecord(uint32_t command);
    void SetIdleControls();
    void SetPlayingControls();
    // The start was refused or never answered: idle again, and the user is told.
    void StartFailed();
    void CloseAudio();
    void Shutdown();

    CDevInfo* m_pDevInfo = nullptr;
    HB_HANDLE m_hEventPlay = nullptr;
    std::unique_ptr<CVideo> m_pVideo;
    CDlgFlash* m_pFlash = nullptr;
    bool m_bFullScreen = false;
    // The window rectangle and size limits to come back to from full screen.
    camera_dialogs::WindowedPlace m_windowed;
    QRect m_rcVideo;
    bool m_bShutDown = false;
    // The event being played (its running number; 0 none) and its record.
    uint32_t m_nCurNumber = 0;
    int m_nStartGrace = 0;
    std::atomic<bool> m_bFrameWatch{false};
    std::atomic<bool> m_bFirstFrame{false};
    std::atomic<bool> m_bClosing{false};
    std::atomic<uint64_t> m_nFrames{0};
};
