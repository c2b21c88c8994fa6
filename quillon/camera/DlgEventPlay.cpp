/*
 * Lets the user search one camera's recorded events over a range of days and play one back in an
 * embedded video view. Search finds the slot whose name the dialog shows and connects it when
 * needed, behind a modal notice that timers can close early. It then sends the list request and
 * fills the list from the slot's event list. Play sends a start request and arms a once-a-second
 * watchdog. Status reports from the playback session are posted to the dialog's thread and handled
 * in OnPlayStatus, while frames go straight to the video view. The watchdog reads the slot's play
 * state and start flags, together with this dialog's frame flags, to fail a start, notice a stream
 * that stopped, or finish a stop. Shutdown runs once.
 */
#include "camera/DlgEventPlay.h"

#include "camera/camera_text.h"
#include "camera/remote_event_rows.h"
#include "core/clock.h"
#include "liveview/dev_info.h"
#include "liveview/ioctrl_catalogue.h"
#include "liveview/video.h"
#include "liveview/video_wnd_mgr.h"
#include "liveview/wave_out_player.h"
#include "core/string_funcs.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "widgets/DlgFlash.h"
#include "widgets/StaticEx.h"

#include <QMouseEvent>
#include <QThread>

#include <algorithm>
#include <cmath>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrColumns = 323;
constexpr uint32_t kStrConnecting = 1184;
constexpr uint32_t kStrConnectFailed = 1431;
constexpr uint32_t kStrSearching = 1470;
constexpr uint32_t kStrSearchIncomplete = 2127;

constexpr uint32_t kCmdPause = 0;
constexpr uint32_t kCmdStop = 1;
constexpr uint32_t kCmdStart = 16;

constexpr int kStateIdle = 0;
constexpr int kStatePlaying = 1;
constexpr int kStatePaused = 2;
constexpr int kStateEnded = 3;

// Playback errors that end the playback's media and connection.
bool IsPlaybackError(int value) {
    // Only the listed values count as errors; OnPlayStatus ignores every other value except the
    // connected state.
    switch (value) {
        case -13:
        case -19:
        case -22:
        case -23:
        case -42:
        case -43:
        case -20009:
        case -20011:
        case -20017:  // a start the camera refused untested (guessing delay)
        case -20019:  // a start whose step timed out on the camera
        case -20015:
        case -20016: return true;
        default: return false;
    }
}

}  // namespace

CDlgEventPlay::CDlgEventPlay(QWidget* pParent) : CDialog(IDD, pParent) {
    // Search is the OK command, so both this button and Enter (OnOK) run OnBnClickedOk.
    BindCommand(IDC_BTN_SEARCH, &CDlgEventPlay::OnBnClickedOk);
    BindCommand(IDC_BTN_PLAY, &CDlgEventPlay::OnBnClickedBtnPlay);
    BindCommand(IDC_BTN_PAUSE, &CDlgEventPlay::OnBnClickedBtnPause);
    BindCommand(IDC_BTN_STOP, &CDlgEventPlay::OnBnClickedBtnStop);
    BindCommand(IDC_BTN_CLOSE, &CDlgEventPlay::OnBnClickedClose);
    BindNotify(IDC_LIST, NM_DBLCLK, &CDlgEventPlay::OnNMDblclkList);
    // Status reports arrive as posted messages, so they are handled on the dialog's thread.
    BindMessage(WM_PLAY_STATUS, &CDlgEventPlay::OnPlayStatus);
}

CDlgEventPlay::~CDlgEventPlay() { Shutdown(); }

void CDlgEventPlay::LoadUIString() {
    SetDlgItemString(0, 1428);
    SetDlgItemString(1130, 1454);
    SetDlgItemString(1203, 1158);
    SetDlgItemString(1134, 1456);
    SetDlgItemString(1138, 1457);
    SetDlgItemString(1140, 1458);
    SetDlgItemString(IDC_BTN_SEARCH, 1466);
}

void CDlgEventPlay::CreateList() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    if (!list) return;
    while (list->GetColumnCount() > 0) list->DeleteColumn(0);
    QStringList pieces;
    SplitString(LoadStr(kStrColumns), pieces, u';');
    QString titles[3] = {QStringLiteral("No."), QStringLiteral("Date/Time"), QStringLiteral("Event")};
    // The title string is split at ';' and used only when it has at least five pieces, taking
    // pieces 0, 1 and 4; otherwise the English titles stay.
    if (pieces.size() >= 5) {
        titles[0] = pieces[0];
        titles[1] = pieces[1];
        titles[2] = pieces[4];
    }
    // Widths are in tenths of the list's width. For a 340-pixel list the unit is 34, giving
    // columns of 34, 136 and 340 - 170 - 30 = 140; the last is never negative.
    const int w = list->width();
    const int unit = w / 10;
    list->InsertColumn(0, titles[0], LVCFMT_LEFT, unit);
    list->InsertColumn(1, titles[1], LVCFMT_CENTER, 4 * unit);
    list->InsertColumn(2, titles[2], LVCFMT_LEFT, std::max(0, w - 5 * unit - 30));
    // This zero-width column holds the play mark. An empty mark is what SelectedPlayableNumber and
    // the double-click handler treat as not playable.
    list->InsertColumn(3, QString(), LVCFMT_LEFT, 0);
    list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
}

bool CDlgEventPlay::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(platform::ui::LoadIcon(kProgramIcon), true);
    SetIcon(platform::ui::LoadIcon(kProgramIcon), false);
    LoadUIString();
    CreateList();
    ShowDlgItem(IDC_COMBO_UNUSED, false);
    EnableDlgItem(IDC_COMBO_UNUSED, false);
    // Both days start at today, on the program's clock.
    const std::tm now = quillon::LocalNow();
    for (int id : {IDC_DATE_FROM, IDC_DATE_TO})
        if (auto* picker = DlgItem<CDateTimeCtrl>(id))
            picker->SetTime({now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, 0, 0, 0});
    m_pVideo = std::make_unique<CVideo>();
    m_pVideo->Init(300, 10, 300, 300, this);
    EnableDlgItem(IDC_BTN_PLAY, false);
    EnableDlgItem(IDC_BTN_PAUSE, false);
    EnableDlgItem(IDC_BTN_STOP, false);
    // A height of 500 clears OnSize's 400-pixel floor, so the explicit call below replaces the
    // video's first rectangle and lays out every control.
    resize(800, 500);
    SetDlgItemText(IDC_STATIC_DEVNAME, m_csDevName);
    OnSize(width(), height());
    return true;
}

// --- Search.

CDevInfo* CDlgEventPlay::FindSlotByName(const QString& name) const {
    // Returns the first slot whose name matches; with no manager or no match the result is null.
    for (unsigned i = 0; m_pMgr && i < unsigned(kSlotCount); ++i) {
        CDevInfo* slot = m_pMgr->GetDevInfoBy(i);
        if (slot && slot->GetDevName() == name) return slot;
    }
    return nullptr;
}

bool CDlgEventPlay::ShowNotice(uint32_t stringId, unsigned seconds, int timerId) {
    CDlgFlash flash(LoadStr(stringId), seconds, this);
    m_pFlash = &flash;
    // The timer polls once a second and closes the notice early through m_pFlash, which points at
    // this stack object only while DoModal runs.
    SetTimer(timerId, 1000);
    flash.DoModal();
    KillTimer(timerId);
    m_pFlash = nullptr;
    // True only when the notice ran its full time; an early close, by a timer or by the user,
    // gives false.
    return flash.SecondsLeft() <= 0 && !flash.m_bCloseNow.load();
}

void CDlgEventPlay::AttachPlayback(CDevInfo* slot) {
    // A slot is detached first only when it differs from the new one.
    if (m_pDevInfo && m_pDevInfo != slot) DetachPlayback();
    m_pDevInfo = slot;
    m_hEventPlay = slot->CreateEventPlayHandle();
    // Without a handle the slot is still kept in m_pDevInfo, but nothing is registered, and Play
    // returns at once.
    if (!m_hEventPlay) return;
    slot->EventPlayLink().Attach(this);
    apiRegCB_OnStatus(m_hEventPlay, &CEventPlayLink::OnStatus, &slot->EventPlayLink());
}

void CDlgEventPlay::DetachPlayback() {
    if (!m_pDevInfo) return;
    // Media, threads and the channel end first (every thread joined); the
    // live platform session stays. Then no callback can be under way but
    // one on a thread that connects the session, which Detach waits for.
    m_pDevInfo->DisconnectEventPlay();
    if (m_hEventPlay) {
        apiRegCB_OnAVFrame(m_hEventPlay, nullptr, nullptr);
        apiRegCB_OnStatus(m_hEventPlay, nullptr, nullptr);
    }
    m_pDevInfo->EventPlayLink().Detach();
    // The start and play flags are reset so the next use of the slot starts idle.
    m_pDevInfo->m_bPlayStartRefused = false;
    m_pDevInfo->m_nPlayState = kStateIdle;
    m_hEventPlay = nullptr;
}

void CDlgEventPlay::OnBnClickedOk() {
    // The client size as the search found it: the layout afterwards is the
    // one the dialog had, whatever the search showed meanwhile.
    const int clientWidth = width(), clientHeight = height();
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    EnableDlgItem(IDC_LIST, false);
    EnableDlgItem(IDC_BTN_PLAY, false);
    EnableDlgItem(IDC_BTN_PAUSE, false);
    EnableDlgItem(IDC_BTN_STOP, false);
    if (list) list->DeleteAllItems();
    // A running playback, or a start still pending, is stopped before the search reuses the slot.
    if (m_pDevInfo && (m_pDevInfo->m_nPlayState.load() != kStateIdle || m_pDevInfo->m_bPlayStartPending.load()))
        OnBnClickedBtnStop();

    CDevInfo* slot = FindSlotByName(GetDlgItemText(IDC_STATIC_DEVNAME));
    if (!slot) return;
    const int state = slot->m_nState.load();
    // A missing slot, a slot in transition or a failed connection returns with the list and
    // playback buttons still disabled and skips the layout restore at the end.
    if (state == DEVSTATE_CONNECTING || state == DEVSTATE_DISCONNECTING) return;
    if (state == DEVSTATE_DISCONNECTED) {
        slot->ConnectDev(0, false);
        // The wait's result is not used here; the connected check below decides.
        ShowNotice(kStrConnecting, kConnectWaitSec, kTimerConnecting);
    }
    if (!slot->IsConnected()) {
        // The half-made connection is dropped before the failure is shown.
        slot->DisconnectDev(0);
        MessageBox(this, LoadStr(kStrConnectFailed), LoadStr(kStrNote), MB_OK);
        return;
    }

    AttachPlayback(slot);
    // Events from an earlier search are cleared, so the list shows only this range.
    slot->ClearEventLinkList();

    platform::LocalTime from, to;
    if (auto* p = DlgItem<CDateTimeCtrl>(IDC_DATE_FROM)) from = p->GetTime();
    if (auto* p = DlgItem<CDateTimeCtrl>(IDC_DATE_TO)) to = p->GetTime();
    const auto range = remote_events::SearchRangeOfDays(from, to);
    // A range that cannot be made from the two days counts as a failed send: -1 and the failure
    // message.
    const int sent = range ? slot->SendIOCtrl(ioctrl::LISTEVENT_REQ,
                                              ioctrl::ListEventReq(0, range->startUtc, range->endUtc, 0, 0))
                           : -1;
    if (sent < 0) {
        MessageBox(this, LoadStr(kStrConnectFailed), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
    } else {
        const bool timedOut = ShowNotice(kStrSearching, kSearchWaitSec, kTimerSearching);
        // A finished list wins over the timeout. When the notice closed early and the list is not
        // done, as when the user closes it, nothing is listed.
        if (slot->m_bEventListDone.load()) {
            InsertRemoteEventList();
        } else if (timedOut) {
            // The camera stopped before its last page: what came is shown,
            // and said to be incomplete (an empty list would read as "no
            // events").
            InsertRemoteEventList();
            MessageBox(this, LoadStr(kStrSearchIncomplete), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
        }
    }

    OnSize(clientWidth, clientHeight);
    // Only a search that listed rows unlocks the list and Play.
    if (list && list->GetItemCount() > 0) {
        EnableDlgItem(IDC_LIST, true);
        EnableDlgItem(IDC_BTN_PLAY, true);
    }
}

void CDlgEventPlay::InsertRemoteEventList() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    if (!list || !m_pDevInfo) return;
    // Rows are appended in the slot's list order, and column 3 takes the play mark.
    for (const SCamEventLinkList& node : m_pDevInfo->EventList()) {
        const remote_events::Row r = remote_events::RowOf(node);
        const int row = list->InsertItem(list->GetItemCount(), r.number);
        list->SetItemText(row, 1, r.dateTime);
        list->SetItemText(row, 2, r.event);
        list->SetItemText(row, 3, r.playMark);
    }
}

// --- Playback controls.

uint32_t CDlgEventPlay::SelectedPlayableNumber() const {
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    if (!list) return 0;
    const int row = list->GetNextItem(-1, LVNI_SELECTED);
    // Zero means there is nothing to play: no selection, an empty play mark, or a first column
    // that is not an unsigned number. So an event numbered 0 can never be played.
    if (row < 0 || list->GetItemText(row, 3).isEmpty()) return 0;
    bool ok = false;
    const uint32_t number = list->GetItemText(row, 0).toUInt(&ok);
    return ok ? number : 0;
}

bool CDlgEventPlay::SendPlayRecord(uint32_t command) {
    // Uses the current number, not the selection, so Pause and Stop address the event that was
    // started.
    if (!m_pDevInfo || m_nCurNumber == 0) return false;
    const auto node = m_pDevInfo->GetEventLinkListElement(m_nCurNumber);
    if (!node) return false;
    return m_pDevInfo->SendIOCtrl(ioctrl::PLAYRECORD_REQ,
                                  ioctrl::PlayRecordReq(node->channel, command, node->event.time)) >= 0;
}

void CDlgEventPlay::SetIdleControls() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    const bool rows = list && list->GetItemCount() > 0;
    EnableDlgItem(IDC_LIST, rows);
    EnableDlgItem(IDC_BTN_PLAY, rows);
    EnableDlgItem(IDC_BTN_SEARCH, true);
    EnableDlgItem(IDC_BTN_CLOSE, true);
    EnableDlgItem(IDC_BTN_PAUSE, false);
    EnableDlgItem(IDC_BTN_STOP, false);
}

void CDlgEventPlay::SetPlayingControls() {
    EnableDlgItem(IDC_LIST, false);
    EnableDlgItem(IDC_BTN_PLAY, false);
    EnableDlgItem(IDC_BTN_SEARCH, false);
    EnableDlgItem(IDC_BTN_CLOSE, false);
    EnableDlgItem(IDC_BTN_PAUSE, true);
    EnableDlgItem(IDC_BTN_STOP, true);
}

void CDlgEventPlay::OnBnClickedBtnPlay() {
    if (!m_pDevInfo || !m_hEventPlay) return;
    // Nothing changes unless there is an event to play.
    const uint32_t number = SelectedPlayableNumber();
    if (number == 0) return;
    // While paused, Play resumes through the pause toggle instead of restarting.
    if (m_pDevInfo->m_nPlayState.load() == kStatePaused) {
        OnBnClickedBtnPause();
        return;
    }
    const auto node = m_pDevInfo->GetEventLinkListElement(number);
    if (!node || !remote_events::IsPlayable(node->event)) return;

    // The frame callback is registered before the start is sent, so the first frames have
    // somewhere to go.
    apiRegCB_OnAVFrame(m_hEventPlay, &CEventPlayLink::OnAVFrame, &m_pDevInfo->EventPlayLink());
    KillTimer(kTimerStopped);
    SetPlayingControls();
    m_nCurNumber = number;
    m_pDevInfo->m_bPlayStartRefused = false;
    m_bFrameWatch = false;
    m_bFirstFrame = false;
    // One budget, counted in watchdog ticks, covers both the wait for the start answer and the
    // wait for the first frame.
    m_nStartGrace = kStartGraceTicks;
    // Pending is set before the send, so the watchdog sees a start under way from its first tick.
    m_pDevInfo->m_bPlayStartPending = true;
    if (!SendPlayRecord(kCmdStart)) {
        StartFailed();
        return;
    }
    // Fires once a second until the watchdog, StartFailed or Stop kills it.
    SetTimer(kTimerWatchdog, 1000);
}

void CDlgEventPlay::OnBnClickedBtnPause() {
    // A failed send changes neither the state nor the buttons.
    if (!m_pDevInfo || !SendPlayRecord(kCmdPause)) return;
    if (m_pDevInfo->m_nPlayState.load() == kStatePaused) {
        m_pDevInfo->m_nPlayState = kStatePlaying;
        // The frames take a moment to come back.
        m_bFrameWatch = false;
        EnableDlgItem(IDC_BTN_PLAY, false);
        EnableDlgItem(IDC_BTN_PAUSE, true);
        EnableDlgItem(IDC_BTN_STOP, true);
    } else {
        m_pDevInfo->m_nPlayState = kStatePaused;
        EnableDlgItem(IDC_BTN_PLAY, true);
        EnableDlgItem(IDC_BTN_PAUSE, false);
        EnableDlgItem(IDC_BTN_STOP, true);
    }
}

void CDlgEventPlay::OnBnClickedBtnStop() {
    EnableDlgItem(IDC_BTN_PAUSE, false);
    EnableDlgItem(IDC_BTN_STOP, false);
    const bool running = m_pDevInfo && (m_pDevInfo->m_nPlayState.load() != kStateIdle ||
                                        m_pDevInfo->m_bPlayStartPending.load());
    // This path is also taken when the current number is no longer in the slot's list, for example
    // after a new search cleared it.
    if (!running || !m_pDevInfo->GetEventLinkListElement(m_nCurNumber)) {
        // Nothing to stop: the controls are not left locked.
        if (m_pDevInfo) {
            m_pDevInfo->m_bPlayStartPending = false;
            m_pDevInfo->m_nPlayState = kStateIdle;
        }
        KillTimer(kTimerWatchdog);
        SetIdleControls();
        if (m_pVideo) m_pVideo->ClearOutput();
        return;
    }
    // Idle is set first, so the watchdog's next tick sees idle with no pending start and kills its
    // own timer.
    m_pDevInfo->m_nPlayState = kStateIdle;
    // A start answer still on its way connects nothing now.
    m_pDevInfo->m_bPlayStartPending = false;
    // The stop send's result is ignored; the teardown goes ahead anyway.
    SendPlayRecord(kCmdStop);
    // The list and Play stay locked until this timer sees the play connection disconnected.
    SetTimer(kTimerStopped, 1000);
    // The playback's channel ends; the shared platform session stays.
    m_pDevInfo->DisconnectEventPlay();
    CloseAudio();
    // Stopped, ended or left for another event: no last picture stays.
    if (m_pVideo) m_pVideo->ClearOutput();
}

void CDlgEventPlay::StartFailed() {
    KillTimer(kTimerWatchdog);
    if (m_pDevInfo) {
        m_pDevInfo->m_bPlayStartRefused = false;
        m_pDevInfo->DisconnectEventPlay();
        m_pDevInfo->m_nPlayState = kStateIdle;
    }
    SetIdleControls();
    MessageBox(this, LoadStr(kStrConnectFailed), LoadStr(kStrNote), MB_OK | MB_ICONINFORMATION);
}

void CDlgEventPlay::CloseAudio() {
    // exchange lets the audio close only once, however many stop and shutdown paths reach here.
    if (m_pVideo && m_pVideo->m_bAudioOpened.exchange(false)) WIN_Audio_close();
}

void CDlgEventPlay::OnNMDblclkList(int item) {
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    if (!list || item < 0 || item >= list->GetItemCount() || list->GetItemText(item, 3).isEmpty()) return;
    // The clicked row becomes the only selection, because Play reads the selection.
    list->SetItemState(-1, 0, LVIS_SELECTED);
    list->SetItemState(item, LVIS_SELECTED, LVIS_SELECTED);
    EnableDlgItem(IDC_LIST, false);
    // The pause is scaled by the timer scale, and the three sleeps block the dialog's thread.
    // Stopping first makes a paused playback restart with the new event instead of resuming.
    const unsigned pause = static_cast<unsigned>(std::lround(kDoubleClickPauseMs * CWnd::TimerScale()));
    QThread::msleep(pause);
    OnBnClickedBtnStop();
    QThread::msleep(pause);
    OnBnClickedBtnPlay();
    QThread::msleep(pause);
}

void CDlgEventPlay::OnBnClickedClose() {
    if (m_pDevInfo && (m_pDevInfo->m_nPlayState.load() != kStateIdle || m_pDevInfo->m_bPlayStartPending.load()))
        OnBnClickedBtnStop();
    EndDialog(IDCANCEL);
}

// Esc (and the close box) leaves full screen first.
void CDlgEventPlay::OnCancel() {
    if (m_bFullScreen) return ToggleFullScreen();
    OnBnClickedClose();
}

// Enter searches (the Search button is the dialog's OK).
void CDlgEventPlay::OnOK() { OnBnClickedOk(); }

// --- The playback session's callbacks and their reactions.

void CDlgEventPlay::OnEventPlayStatus(int, int nValue) {
    if (m_bClosing.load()) return;
    // Passing through intptr_t keeps the sign: -20009 goes out as a large WPARAM and comes back as
    // -20009 in OnPlayStatus.
    PostMessage(WM_PLAY_STATUS, static_cast<WPARAM>(static_cast<intptr_t>(nValue)));
}

void CDlgEventPlay::OnEventPlayFrame(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize) {
    if (m_pVideo) m_pVideo->AVPlay(pData, nSize, pFrmInfo, nFrmInfoSize);
    // The watchdog reads these flags: a frame sets m_bFirstFrame and clears the watch that the
    // previous tick armed.
    ++m_nFrames;
    m_bFirstFrame = true;
    m_bFrameWatch = false;
}

LRESULT CDlgEventPlay::OnPlayStatus(WPARAM wParam, LPARAM) {
    const int value = static_cast<int>(static_cast<intptr_t>(wParam));
    // These are checked again here, since the message may have been queued before closing or
    // detaching.
    if (m_bClosing.load() || !m_pDevInfo || !m_hEventPlay) return 0;
    if (value == HB_STATE_CONNECTED) {
        // A late report of a playback already stopped starts nothing.
        if (m_pDevInfo->m_nPlayConnState.load() != 1) return 0;
        // Video and audio are started only on the connected report.
        apiStartVideo(m_hEventPlay);
        apiStartAudio(m_hEventPlay);
    } else if (IsPlaybackError(value)) {
        apiStopVideo(m_hEventPlay);
        apiStopAudio(m_hEventPlay);
        apiDisconnect2(m_hEventPlay);
    }
    return 0;
}

// --- Timers.

void CDlgEventPlay::OnTimer(int id) {
    switch (id) {
        case kTimerStopped:
            // The timer ends once the play connection reports disconnected, or when there is no
            // slot.
            if (!m_pDevInfo || m_pDevInfo->m_nPlayConnState.load() == DEVSTATE_DISCONNECTED) {
                SetIdleControls();
                KillTimer(kTimerStopped);
            }
            return;
        case kTimerSearching:
            // Closes the searching notice as soon as the list is complete.
            if (m_pFlash && m_pDevInfo && m_pDevInfo->m_bEventListDone.load()) {
                m_pFlash->m_bCloseNow = 1;
                KillTimer(kTimerSearching);
            }
            return;
        case kTimerConnecting:
            if (m_pFlash) {
                // The slot is looked up by name again, because m_pDevInfo is not yet set while the
                // search connects.
                if (CDevInfo* slot = FindSlotByName(GetDlgItemText(IDC_STATIC_DEVNAME)); slot && slot->IsConnected()) {
                    m_pFlash->m_bCloseNow = 1;
                    KillTimer(kTimerConnecting);
                }
            }
            return;
        case kTimerWatchdog: break;
        default: CDialog::OnTimer(id); return;
    }
    if (!m_pDevInfo) {
        KillTimer(kTimerWatchdog);
        return;
    }
    CDevInfo& s = *m_pDevInfo;
    // exchange clears the refused flag, so a refused start fails only once.
    if (s.m_bPlayStartRefused.exchange(false)) {
        StartFailed();
        return;
    }
    int state = s.m_nPlayState.load();
    // Ended is set by the frame watch below, and leads here to the full stop.
    if (state == kStateEnded) {
        KillTimer(kTimerWatchdog);
        OnBnClickedBtnStop();
        return;
    }
    if (state == kStateIdle) {
        if (s.m_bPlayStartPending.load()) {
            // Waiting for the start answer, for a while.
            if (--m_nStartGrace <= 0) {
                s.m_bPlayStartPending = false;
                StartFailed();
            }
            return;
        }
        KillTimer(kTimerWatchdog);
        return;
    }
    if (state == kStatePaused) return;  // no frames are due
    // Playing. The first frame may take a while after the answer.
    if (!m_bFirstFrame.load() && --m_nStartGrace > 0) return;
    // Playback ends after a full tick with no frame: one tick arms the watch, any frame clears it,
    // and a watch still armed at the next tick turns Playing into Ended.
    if (m_bFrameWatch.load()) {
        int playing = kStatePlaying;
        // The compare-exchange changes only Playing, so a pause or stop set in the meantime is
        // kept.
        s.m_nPlayState.compare_exchange_strong(playing, kStateEnded);
        state = s.m_nPlayState.load();
    }
    if (state == kStatePlaying) m_bFrameWatch = true;
}

// --- Layout and full screen.

bool CDlgEventPlay::IsPictureVisible() const {
    return m_pVideo && m_pVideo->Surface() && m_pVideo->Surface()->isVisible();
}

void CDlgEventPlay::paintEvent(QPaintEvent* e) {
    CDialog::paintEvent(e);
    // The video surface is repainted with each dialog paint.
    if (IsPictureVisible()) m_pVideo->Surface()->update();
}

void CDlgEventPlay::resizeEvent(QResizeEvent* e) {
    CDialog::resizeEvent(e);
    OnSize(width(), height());
}

void CDlgEventPlay::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double click inside the video rectangle toggles full screen; a double click elsewhere goes
    // to the base class.
    if (m_rcVideo.contains(e->pos())) return ToggleFullScreen();
    CDialog::mouseDoubleClickEvent(e);
}

void CDlgEventPlay::ToggleFullScreen() {
    // The layout follows the flag; the resize that the window state brings
    // lays the controls out again.
    m_bFullScreen = !m_bFullScreen;
    if (m_bFullScreen)
        m_windowed = camera_dialogs::EnterFullScreen(this);
    else
        camera_dialogs::LeaveFullScreen(this, m_windowed);
    OnSize(width(), height());
}

void CDlgEventPlay::OnSize(int cx, int cy) {
    if (cy < 400 || !m_pVideo) return;
    static const int kHiddenWhenFull[] = {1130, 1203, IDC_STATIC_DEVNAME, IDC_BTN_SEARCH, 1138, IDC_DATE_FROM,
                                          1140, IDC_DATE_TO, 1134, IDC_LIST, IDC_BTN_CLOSE};
    if (!m_bFullScreen) {
        PlaceDlgItem(1130, 10, 10, 360, 100);
        PlaceDlgItem(1203, 14, 40);  // clear of the filter group's frame line at x 10
        PlaceDlgItem(IDC_STATIC_DEVNAME, 90, 40);
        PlaceDlgItem(IDC_BTN_SEARCH, 270, 32);
        PlaceDlgItem(1138, 30, 75);
        PlaceDlgItem(IDC_DATE_FROM, 90, 70);
        PlaceDlgItem(1140, 203, 75);
        PlaceDlgItem(IDC_DATE_TO, 253, 70);
        PlaceDlgItem(1134, 10, 120, 360, cy - 130);
        PlaceDlgItem(IDC_LIST, 20, 140, 340, cy - 160);
        // The video keeps 16:9 in the space right of the list. At 800 x 500, w is 410 and h is
        // 230, which is under cy - 115 = 385, so the rectangle is (380, 90, 410, 230).
        int w = cx - 390, h = w * 90 / 160;
        if (h > cy - 115) {
            h = cy - 115;
            w = h * 160 / 90;
        }
        m_rcVideo = QRect(380, (cy - h - 90) / 2, w, h);
        // The buttons shift right by half of the video width beyond 320. In the example the shift
        // is 45, so Play, Pause and Stop sit at x 505, 565 and 625, y 400.
        const int shift = std::max(0, (w - 320) / 2);
        PlaceDlgItem(IDC_BTN_PLAY, 460 + shift, cy - 100);
        PlaceDlgItem(IDC_BTN_PAUSE, 520 + shift, cy - 100);
        PlaceDlgItem(IDC_BTN_STOP, 580 + shift, cy - 100);
        PlaceDlgItem(IDC_BTN_CLOSE, cx - 100, cy - 40);
    } else {
        for (int id : kHiddenWhenFull)
            if (QWidget* c = GetDlgItem(id)) c->hide();
        m_rcVideo = camera_dialogs::FullScreenVideoRect(cx, cy);
        // In full screen the three buttons are centred, 60 pixels apart and 40 above the bottom;
        // at 1920 wide they sit at x 890, 950 and 1010.
        const int b = (cx - 140) / 2;
        PlaceDlgItem(IDC_BTN_PLAY, b, cy - 40);
        PlaceDlgItem(IDC_BTN_PAUSE, b + 60, cy - 40);
        PlaceDlgItem(IDC_BTN_STOP, b + 120, cy - 40);
    }
    // The video view follows m_rcVideo, which the double-click test also uses.
    m_pVideo->SetVideoRect(m_rcVideo.x(), m_rcVideo.y(), m_rcVideo.width(), m_rcVideo.height());
}

// --- Closing.

void CDlgEventPlay::OnDestroy() {
    Shutdown();
    CDialog::OnDestroy();
}

void CDlgEventPlay::Shutdown() {
    // Runs once, from OnDestroy or the destructor, whichever comes first.
    if (m_bShutDown) return;
    m_bShutDown = true;
    // Closing is set before the teardown, so status reports and messages already posted are
    // dropped.
    m_bClosing = true;
    KillAllTimers();
    // Video and audio stop, every playback thread is joined, the callbacks
    // are unregistered and unlinked: nothing reaches this dialog after it.
    DetachPlayback();
    CloseAudio();
    // The video is released only after the callbacks are unregistered, so no frame can reach it.
    m_pVideo.reset();
    // The cameras a search connected (connected, no live video).
    for (unsigned i = 0; m_pMgr && i < unsigned(kSlotCount); ++i) {
        CDevInfo* slot = m_pMgr->GetDevInfoBy(i);
        // The test is applied to every slot: connected and without live video.
        if (slot && slot->IsConnected() && !slot->IsStartVideo()) slot->DisconnectDev(0);
    }
    m_pDevInfo = nullptr;
}
