// The local recording browser and player (dialog 32145): the recordings of
// the output folder's Recording folder, filtered by camera and by date,
// played with their sound through a playback-only session into a stream
// sink on the dialog, paused, sought with the seek bar, shown full screen
// and deleted.
#pragma once

#include "camera/NiceSliderCtrl.h"
#include "camera/camera_text.h"
#include "halbrisk/session.h"
#include "platform/sys/local_time.h"
#include "platform/ui/dialog.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CVideo;
class CVideoWndMgr;

class CDlgVideoPlay : public platform::ui::CDialog {
public:
    enum {
        IDD = 32145,
        IDC_RADIO_DEV_ALL = 1147,
        IDC_RADIO_DEV_SOME = 166,
        IDC_LIST_DEVICES = 1128,
        IDC_RADIO_DATE_ALL = 1150,
        IDC_RADIO_DATE_SOME = 169,
        IDC_DATE_FROM = 1144,
        IDC_DATE_TO = 1125,
        IDC_BTN_SEARCH = 235,
        IDC_LIST_RESULT = 1108,
        IDC_BTN_SELECT_ALL = 1142,
        IDC_BTN_UNSELECT_ALL = 203,
        IDC_BTN_DELETE = 206,
        IDC_BTN_PLAY = 1112,
        IDC_BTN_PAUSE = 1114,
        IDC_BTN_STOP = 1117,
        IDC_TIME = 1121,
        IDC_SLIDER = 1119,
    };
    static constexpr unsigned WM_UPDATE_TIME = platform::ui::WM_USER + 10;
    // A playing recording that delivers no frame for this long has ended
    // (the player itself waits at most 2 s between records).
    static constexpr uint32_t kSilentEndMs = 3000;

    explicit CDlgVideoPlay(QWidget* pParent = nullptr);
    ~CDlgVideoPlay() override;

    // The live view whose cameras fill the device list; set before DoModal.
    CVideoWndMgr* m_pMgr = nullptr;
    // Sees the frame-information record of every frame on its way to the
    // sink, on the player's thread (empty: nothing watches). Set it while
    // nothing plays.
    std::function<void(const uint8_t* frameInfo, int size)> m_frameWatch;

    bool OnInitDialog() override;
    void OnDestroy() override;
    void OnCancel() override;
    void VideoFileSet();
    void OnBnClickedSearch();
    void OnBnClickedBtnPlay();
    void OnBnClickedBtnPause();
    void OnBnClickedBtnStop();
    void OnBnClickedDelete();
    void OnBnClickedSelectAll();
    void OnBnClickedUnselectAll();
    void OnHScroll(int code, int position);
    void PlayVideo(uint32_t nPos);
    void ToggleFullScreen();
    platform::ui::LRESULT OnUpdateTime(platform::ui::WPARAM, platform::ui::LPARAM);
    void OnTimer(int id) override;
    void OnSize(int cx, int cy);

    static void OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned nTag, void* param);

    // Whether a recording's file name belongs to a camera of this name: the
    // camera's file-name form, "_", then a date ("dddd-") or "event_".
    static bool BelongsToCamera(const QString& fileName, const QString& deviceName);
    // The recordings of a folder: regular files directly in it whose names
    // end in ".bin" (any case) and that open for reading, sorted by name.
    static QStringList ListRecordings(const QString& folder);
    static QString TimeText(uint32_t elapsedMs, uint32_t totalMs);

    QString PlayingPath() const { return m_csPlaying; }
    bool IsFullScreen() const { return m_bFullScreen != 0; }
    // The picture's rectangle in the dialog (a double-click in it toggles full screen).
    QRect VideoRect() const;
    CVideo* Video() const { return m_pVideo.get(); }
    CNiceSliderCtrl* Slider() const { return m_pSlider; }
    uint32_t TotalMs() const { return m_nTotalMs; }
    uint32_t ElapsedMs() const { return m_nElapsedMs; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool PreTranslateMessage(QObject* target, QEvent* event) override;

private:
    void LoadUIString();
    void FillDevices();
    void StopPlayers();
    void SetPlayButtons(bool play, bool pause, bool stop);
    QString RecordingFolderPath() const;
    QString SelectedFileName() const;
    void PlayRow(int row);

    CNiceSliderCtrl* m_pSlider = nullptr;
    std::unique_ptr<CVideo> m_pVideo;
    HB_HANDLE m_hPlayer = nullptr;
    int m_bFullScreen = 0;
    std::atomic<int> m_bPlayEnded{0};
    bool m_bPlaying = false;
    // The window rectangle and size limits to come back to from full screen.
    camera_dialogs::WindowedPlace m_windowed;
    QString m_csPlaying;
    std::atomic<uint32_t> m_nTotalMs{0};
    std::atomic<uint32_t> m_nElapsedMs{0};
    std::atomic<uint32_t> m_nBaseTs{0};
    std::atomic<uint32_t> m_nLastFrameTick{0};
    QRect m_rcVideo;
};
