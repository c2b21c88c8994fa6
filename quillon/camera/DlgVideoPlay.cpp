/*
 * Lists the .bin recordings of the output folder's Recording folder, filtered by checked cameras
 * and by a whole-day range of file modification times, and plays the selected one through a player
 * handle whose frame callback OnAVFrame feeds the CVideo sink. Search and VideoFileSet fill the
 * result list; Play, a double-click or Enter reach PlayVideo, which stops both players, registers
 * the callback, reads the length and starts the video and, when present, the audio file. OnAVFrame
 * runs on the player's thread, updates the atomic timing fields and posts WM_UPDATE_TIME, whose
 * handler redraws the time text and slider and notices the end. A 500 ms watchdog timer ends
 * playback once frames stop, a seek pauses and restarts at the computed offset, and OnSize lays
 * the controls out windowed or full screen.
 */
#include "camera/DlgVideoPlay.h"

#include "camera/camera_text.h"
#include "core/clock.h"
#include "core/local_instant.h"
#include "core/open_for_writing.h"
#include "core/output_folders.h"
#include "core/safe_name.h"
#include "core/string_funcs.h"
#include "halbrisk/audio_codecs.h"
#include "halbrisk/frame_info.h"
#include "liveview/dev_info.h"
#include "liveview/video.h"
#include "liveview/video_wnd_mgr.h"
#include "liveview/wave_out_player.h"
#include "platform/sys/tick.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace platform::ui;

namespace {

// String-table ids for LoadStr; the column string is split on ';' into the two result-list column
// titles.
constexpr uint32_t kStrResultColumns = 1468;
constexpr uint32_t kStrNotDeleted = 2104;
constexpr uint32_t kStrAppTitle = 57344;
// Timer id of the watchdog, started by PlayVideo and killed by StopPlayers.
constexpr int kWatchdogTimer = 1;

const QString kDeleteQuestion = QStringLiteral("選択した動画を削除します。\nよろしいですか？");

bool IsVideoCodec(uint16_t codec) {
    return codec >= 76 && codec <= 79;  // MPEG-4, H.263, H.264, Motion JPEG
}

// Seconds since the epoch of the last change, without following a symlink; -1 when lstat fails,
// which the date filter drops whenever the range starts at or after the epoch.
int64_t ModificationTime(const QString& path) {
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

}  // namespace

CDlgVideoPlay::CDlgVideoPlay(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_SEARCH, &CDlgVideoPlay::OnBnClickedSearch);
    BindCommand(IDC_BTN_PLAY, &CDlgVideoPlay::OnBnClickedBtnPlay);
    BindCommand(IDC_BTN_PAUSE, &CDlgVideoPlay::OnBnClickedBtnPause);
    BindCommand(IDC_BTN_STOP, &CDlgVideoPlay::OnBnClickedBtnStop);
    BindCommand(IDC_BTN_DELETE, &CDlgVideoPlay::OnBnClickedDelete);
    BindCommand(IDC_BTN_SELECT_ALL, &CDlgVideoPlay::OnBnClickedSelectAll);
    BindCommand(IDC_BTN_UNSELECT_ALL, &CDlgVideoPlay::OnBnClickedUnselectAll);
    // Each filter's two radio buttons, exclusive by hand.
    const std::pair<int, int> pairs[] = {{IDC_RADIO_DEV_ALL, IDC_RADIO_DEV_SOME},
                                         {IDC_RADIO_DEV_SOME, IDC_RADIO_DEV_ALL},
                                         {IDC_RADIO_DATE_ALL, IDC_RADIO_DATE_SOME},
                                         {IDC_RADIO_DATE_SOME, IDC_RADIO_DATE_ALL}};
    for (const auto& [on, off] : pairs) {
        // Each lambda captures its own pair by value, so clicking DEV_SOME checks it and unchecks
        // DEV_ALL, and the reverse.
        BindCommandFn(on, BN_CLICKED, [this, on = on, off = off](int) {
            CheckDlgButton(on, 1);
            CheckDlgButton(off, 0);
        });
    }
    // Focusing a filter's own control selects that filter.
    for (int id : {IDC_DATE_FROM, IDC_DATE_TO}) {
        BindNotifyFn(id, NM_SETFOCUS, [this](const NotifyInfo&) {
            CheckDlgButton(IDC_RADIO_DATE_SOME, 1);
            CheckDlgButton(IDC_RADIO_DATE_ALL, 0);
        });
    }
    BindNotifyFn(IDC_LIST_DEVICES, NM_SETFOCUS, [this](const NotifyInfo&) {
        CheckDlgButton(IDC_RADIO_DEV_SOME, 1);
        CheckDlgButton(IDC_RADIO_DEV_ALL, 0);
    });
    // A negative item (a double-click outside any row) plays nothing.
    BindNotifyFn(IDC_LIST_RESULT, NM_DBLCLK, [this](const NotifyInfo& i) {
        if (i.item >= 0) PlayRow(i.item);
    });
    // WM_UPDATE_TIME is posted by OnAVFrame from the player's thread and handled here on the
    // dialog's thread.
    BindMessage(WM_UPDATE_TIME, &CDlgVideoPlay::OnUpdateTime);
}

CDlgVideoPlay::~CDlgVideoPlay() {
    // The players call into the sink and this object until they stop.
    StopPlayers();
    // The handle is released only after StopPlayers, and the sink goes last because OnAVFrame
    // writes into it.
    if (m_hPlayer) apiReleaseObj(&m_hPlayer);
    m_pVideo.reset();
}

void CDlgVideoPlay::LoadUIString() {
    SetDlgItemString(0, 1453);
    SetDlgItemString(1130, 1454);
    SetDlgItemString(1132, 1455);
    SetDlgItemString(1134, 1456);
    SetDlgItemString(1138, 1457);
    SetDlgItemString(1140, 1458);
    SetDlgItemString(IDC_RADIO_DEV_ALL, 1459);
    SetDlgItemString(IDC_RADIO_DEV_SOME, 1460);
    SetDlgItemString(IDC_RADIO_DATE_ALL, 1461);
    SetDlgItemString(IDC_RADIO_DATE_SOME, 1462);
    SetDlgItemString(IDC_BTN_SELECT_ALL, 1463);
    SetDlgItemString(IDC_BTN_UNSELECT_ALL, 1464);
    SetDlgItemString(IDC_BTN_DELETE, 1465);
    SetDlgItemString(IDC_BTN_SEARCH, 1466);
    SetDlgItemString(IDCANCEL, 1467);
}

bool CDlgVideoPlay::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    // The two radio buttons of each filter are exclusive by hand.
    for (int id : {IDC_RADIO_DEV_ALL, IDC_RADIO_DATE_ALL}) {
        if (auto* b = DlgItem<QAbstractButton>(id); b && b->group()) b->group()->setExclusive(false);
    }
    // Both filters start at "all", so the first listing ignores cameras and dates.
    CheckDlgButton(IDC_RADIO_DEV_ALL, 1);
    CheckDlgButton(IDC_RADIO_DEV_SOME, 0);
    CheckDlgButton(IDC_RADIO_DATE_ALL, 1);
    CheckDlgButton(IDC_RADIO_DATE_SOME, 0);
    FillDevices();
    // Both days start at today, on the program's clock.
    const std::tm now = quillon::LocalNow();
    for (int id : {IDC_DATE_FROM, IDC_DATE_TO})
        DlgItem<CDateTimeCtrl>(id)->SetTime({now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, 0, 0, 0});

    // The seek bar is built here rather than taken from the form; the property lets it be found as
    // IDC_SLIDER, and its scroll callback leads to OnHScroll.
    m_pSlider = new CNiceSliderCtrl(this);
    m_pSlider->setProperty("platformControlId", int(IDC_SLIDER));
    m_pSlider->show();
    m_pSlider->m_bSeekEnabled = true;
    m_pSlider->onScroll = [this](int code, int position) { OnHScroll(code, position); };

    if (auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT)) {
        QStringList headers;
        SplitString(LoadStr(kStrResultColumns), headers, u';');
        // The built-in titles are used unless the string splits into at least two parts.
        list->InsertColumn(0, headers.size() >= 2 ? headers[0] : QStringLiteral("No."), LVCFMT_LEFT, 40);
        list->InsertColumn(1, headers.size() >= 2 ? headers[1] : QStringLiteral("Filename"), LVCFMT_LEFT, 350);
        list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    }
    m_pVideo = std::make_unique<CVideo>();
    // The sink's first rectangle only holds until the OnSize call below sets m_rcVideo.
    m_pVideo->Init(300, 10, 300, 300, this);
    // The player handle is created only when none exists, so one handle serves every playback of
    // the dialog.
    if (!m_hPlayer) m_hPlayer = apiCreateObj(999, nullptr, nullptr, nullptr);
    resize(870, 500);

    // The list is empty here, so VideoFileSet's appending gives the first listing; the first row
    // is then selected so Play has a target.
    VideoFileSet();
    if (auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT); list && list->GetItemCount() > 0) {
        list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        list->SetSelectionMark(0);
    }
    SetPlayButtons(true, false, false);
    OnSize(width(), height());
    return true;
}

// Adds one checkbox row per slot, up to kSlotCount, whose camera name is not empty; with m_pMgr
// unset the list stays empty, and the column is added only on the first call.
void CDlgVideoPlay::FillDevices() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_DEVICES);
    if (!list) return;
    list->DeleteAllItems();
    if (list->GetColumnCount() == 0) list->InsertColumn(0, LoadStr(1469), LVCFMT_LEFT, 200);
    list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    for (unsigned i = 0; m_pMgr && i < unsigned(kSlotCount); ++i) {
        CDevInfo* slot = m_pMgr->GetDevInfoBy(i);
        if (!slot || slot->GetDevName().isEmpty()) continue;
        list->InsertItem(list->GetItemCount(), slot->GetDevName());
    }
}

QString CDlgVideoPlay::RecordingFolderPath() const { return RecordingFolder(OutputRoot()); }

// After the prefix the rest must start with "event_" or with four digits and '-': "1234-x" passes,
// "12a4-x" and "123-x" fail.
bool CDlgVideoPlay::BelongsToCamera(const QString& fileName, const QString& deviceName) {
    const QString prefix = SafeFileNamePart(deviceName) + u'_';
    if (!fileName.startsWith(prefix)) return false;
    const QStringView rest = QStringView(fileName).mid(prefix.size());
    if (rest.startsWith(u"event_")) return true;
    if (rest.size() < 5 || rest[4] != u'-') return false;
    return std::all_of(rest.begin(), rest.begin() + 4, [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A missing or unreadable folder gives an empty list.
QStringList CDlgVideoPlay::ListRecordings(const QString& folder) {
    QStringList names;
    const QByteArray dirBytes = QFile::encodeName(folder);
    DIR* dir = opendir(dirBytes.constData());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!name.endsWith(QStringLiteral(".bin"), Qt::CaseInsensitive)) continue;
        struct stat st {};
        // Only regular files: a FIFO or a device would block the search.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // The open only proves the file can be opened for reading; O_NONBLOCK keeps it from
        // waiting, O_NOFOLLOW refuses a link, and the descriptor is closed at once.
        const int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// VideoFileSet only appends, so the rows are cleared first or a second search would list every
// file twice.
void CDlgVideoPlay::OnBnClickedSearch() {
    if (auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT)) list->DeleteAllItems();
    VideoFileSet();
}

void CDlgVideoPlay::VideoFileSet() {
    auto* results = DlgItem<CListCtrl>(IDC_LIST_RESULT);
    auto* devices = DlgItem<CListCtrl>(IDC_LIST_DEVICES);
    if (!results) return;
    platform::LocalTime from = DlgItem<CDateTimeCtrl>(IDC_DATE_FROM)->GetTime();
    platform::LocalTime to = DlgItem<CDateTimeCtrl>(IDC_DATE_TO)->GetTime();
    // The range covers whole days: the first day from 00:00:00, the last to 23:59:59, both ends
    // kept; a time that cannot be converted counts as 0.
    from.hour = from.minute = from.second = 0;
    to.hour = 23;
    to.minute = to.second = 59;
    const int64_t fromSecs = InstantOfLocal(from, false).value_or(0);
    const int64_t toSecs = InstantOfLocal(to, true).value_or(0);
    const bool byDevice = IsDlgButtonChecked(IDC_RADIO_DEV_SOME) != 0;
    const bool byDate = IsDlgButtonChecked(IDC_RADIO_DATE_SOME) != 0;
    QStringList checked;
    for (int i = 0; devices && i < devices->GetItemCount(); ++i) {
        if (devices->GetCheck(i)) checked.push_back(devices->GetItemText(i, 0));
    }
    const QString folder = RecordingFolderPath();
    for (const QString& name : ListRecordings(folder)) {
        // With "some cameras" chosen and none checked, nothing is listed.
        if (byDevice && std::none_of(checked.begin(), checked.end(),
                                     [&](const QString& d) { return BelongsToCamera(name, d); }))
            continue;
        if (byDate) {
            const int64_t mtime = ModificationTime(folder + u'/' + name);
            if (mtime < fromSecs || mtime > toSecs) continue;
        }
        // Rows are numbered 1, 2, 3 in name order at insertion; deletion does not renumber them.
        const int row = results->InsertItem(results->GetItemCount(), QString::number(results->GetItemCount() + 1));
        results->SetItemText(row, 1, name);
    }
}

// Uses the selection mark, not the selected state; no mark gives an empty name, which PlayVideo
// ignores.
QString CDlgVideoPlay::SelectedFileName() const {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT);
    if (!list) return QString();
    const int row = list->GetSelectionMark();
    return row >= 0 ? list->GetItemText(row, 1) : QString();
}

void CDlgVideoPlay::SetPlayButtons(bool play, bool pause, bool stop) {
    EnableDlgItem(IDC_BTN_PLAY, play);
    EnableDlgItem(IDC_BTN_PAUSE, pause);
    EnableDlgItem(IDC_BTN_STOP, stop);
}

// Can be called when nothing plays; the destructor, Cancel, destroy, pause and every new start go
// through it.
void CDlgVideoPlay::StopPlayers() {
    if (m_hPlayer) {
        apiStopPlayback(m_hPlayer);
        apiStopAudioPlayback(m_hPlayer);
    }
    m_bPlaying = false;
    KillTimer(kWatchdogTimer);
}

void CDlgVideoPlay::OnBnClickedBtnPlay() {
    // After an end the run restarts from 0; otherwise it resumes from m_nElapsedMs, left there by
    // a pause or a seek.
    if (m_bPlayEnded) {
        m_nTotalMs = 0;
        m_nElapsedMs = 0;
        m_nBaseTs = 0;
    }
    PlayVideo(m_nElapsedMs);
}

void CDlgVideoPlay::PlayVideo(uint32_t nPos) {
    const QString name = SelectedFileName();
    if (name.isEmpty() || !m_hPlayer) return;
    const QString video = RecordingFolderPath() + u'/' + name;
    if (!QFile::exists(video)) return;
    // Every start stops both players first, so no frame of an earlier run
    // can reach the sink after this one began.
    StopPlayers();
    // Another recording starts on an empty picture.
    if (video != m_csPlaying && m_pVideo) m_pVideo->ClearOutput();
    const QByteArray videoPath = video.toUtf8();
    // The sound is a separate file named as the video plus 'S', for example "x.bin" gives
    // "x.binS"; it starts only if it exists, at the same position.
    const QByteArray audioPath = videoPath + 'S';
    // The ADPCM decoder state is reset before each start.
    adpcmResetDecode();
    apiRegCB_OnAVFrame(m_hPlayer, &CDlgVideoPlay::OnAVFrame, this);
    m_nTotalMs = apiGetRecFileLength(m_hPlayer, videoPath.constData());
    // The slider counts whole seconds: a 95 500 ms recording gives the range 0..95.
    m_pSlider->setRange(0, static_cast<int>(m_nTotalMs / 1000));
    m_csPlaying = video;
    // The watchdog's silence is counted from this start until the first frame arrives.
    m_nLastFrameTick = platform::TickCount();
    apiStartPlayback(m_hPlayer, videoPath.constData(), static_cast<int32_t>(nPos));
    if (QFile::exists(QString::fromUtf8(audioPath)))
        apiStartAudioPlayback(m_hPlayer, audioPath.constData(), static_cast<int32_t>(nPos));
    m_bPlayEnded = 0;
    m_bPlaying = true;
    SetTimer(kWatchdogTimer, 500);
    SetPlayButtons(false, true, true);
}

// The timestamp is read little-endian from bytes 12..15 of a record of at least 16 bytes; the
// first frame (base 0) or an elapsed time past the total sets a new base, so with base 5 000 a
// frame at 7 500 gives 2 500 ms.
void CDlgVideoPlay::OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned, void* param) {
    auto* self = static_cast<CDlgVideoPlay*>(param);
    if (!self) return;
    if (pFrmInfo && nFrmInfoSize >= 16) {
        const auto* info = static_cast<const uint8_t*>(pFrmInfo);
        const uint32_t ts = uint32_t(info[12]) | uint32_t(info[13]) << 8 | uint32_t(info[14]) << 16 |
                            uint32_t(info[15]) << 24;
        if (self->m_nBaseTs == 0 || self->m_nElapsedMs > self->m_nTotalMs) self->m_nBaseTs = ts;
        self->m_nElapsedMs = ts - self->m_nBaseTs;
        const uint16_t codec = uint16_t(info[0] | info[1] << 8);
        // Only frames of the four video codecs post the time update; audio frames still refresh
        // the watchdog and reach the sink.
        if (IsVideoCodec(codec)) self->PostMessage(WM_UPDATE_TIME);
    }
    self->m_nLastFrameTick = platform::TickCount();
    if (self->m_frameWatch) self->m_frameWatch(static_cast<const uint8_t*>(pFrmInfo), nFrmInfoSize);
    if (self->m_pVideo) self->m_pVideo->AVPlay(pData, nSize, pFrmInfo, nFrmInfoSize);
    // A seek turns seeking off; the first frame after it turns it back on.
    if (self->m_pSlider) self->m_pSlider->m_bSeekEnabled = true;
}

// Whole seconds, fraction dropped: 3 725 000 and 7 200 000 ms give "01:02:05 / 02:00:00".
QString CDlgVideoPlay::TimeText(uint32_t elapsedMs, uint32_t totalMs) {
    const uint32_t e = elapsedMs / 1000, t = totalMs / 1000;
    return QString::asprintf("%02u:%02u:%02u / %02u:%02u:%02u", e / 3600, e / 60 % 60, e % 60, t / 3600, t / 60 % 60,
                             t % 60);
}

LRESULT CDlgVideoPlay::OnUpdateTime(WPARAM, LPARAM) {
    const uint32_t e = m_nElapsedMs / 1000, t = m_nTotalMs / 1000;
    SetDlgItemText(IDC_TIME, TimeText(m_nElapsedMs, m_nTotalMs));
    // The end is seen in whole seconds: with a 95 500 ms total, an elapsed 95 000 ms gives 95 >=
    // 95 and resets the buttons for a fresh start.
    if (e >= t) {
        SetPlayButtons(true, false, false);
        m_bPlayEnded = 1;
    }
    // The move is made with signals blocked, so the program's own change is not reported as the
    // user's.
    m_pSlider->blockSignals(true);
    m_pSlider->setValue(static_cast<int>(e));
    m_pSlider->blockSignals(false);
    return 0;
}

void CDlgVideoPlay::OnTimer(int id) {
    if (id != kWatchdogTimer) return CDialog::OnTimer(id);
    // A damaged or cut recording stops delivering frames: it has ended.
    if (m_bPlaying && platform::TicksSince(m_nLastFrameTick) > kSilentEndMs) {
        StopPlayers();
        if (m_pVideo) m_pVideo->ClearOutput();
        m_bPlayEnded = 1;
        SetPlayButtons(true, false, false);
    }
}

void CDlgVideoPlay::OnBnClickedBtnPause() {
    // Pause keeps m_csPlaying and m_nElapsedMs, so Play resumes there; Stop stays enabled.
    StopPlayers();
    SetPlayButtons(true, false, true);
}

void CDlgVideoPlay::OnBnClickedBtnStop() {
    // Stop forgets the position and the file, clears the picture, marks the sink's audio closed
    // and closes the audio output, so the next Play starts at 0.
    m_nTotalMs = 0;
    m_nElapsedMs = 0;
    m_nBaseTs = 0;
    StopPlayers();
    m_csPlaying.clear();
    if (m_pVideo) {
        m_pVideo->ClearOutput();
        m_pVideo->m_bAudioOpened = false;
    }
    WIN_Audio_close();
    SetPlayButtons(true, false, false);
}

void CDlgVideoPlay::OnHScroll(int, int position) {
    // Ignored until a frame has arrived since the last seek, so further drags while the player
    // restarts do nothing.
    if (!m_pSlider || !m_pSlider->m_bSeekEnabled) return;
    OnBnClickedBtnPause();
    m_pSlider->blockSignals(true);
    m_pSlider->setValue(position);
    m_pSlider->blockSignals(false);
    const int maximum = m_pSlider->maximum();
    // One slider step is total/maximum ms in integer division: 95 500 ms over 95 steps is 1 005
    // ms, so position 10 seeks to 10 050 ms.
    m_nElapsedMs = maximum > 0 ? (m_nTotalMs / uint32_t(maximum)) * uint32_t(std::max(position, 0)) : 0;
    m_pSlider->m_bSeekEnabled = false;
    m_bPlayEnded = 0;
    PlayVideo(m_nElapsedMs);
}

void CDlgVideoPlay::PlayRow(int row) {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT);
    if (!list || row < 0 || row >= list->GetItemCount()) return;
    // Stop first clears the position and the file, so the new row plays from its start.
    OnBnClickedBtnStop();
    list->SetSelectionMark(row);
    OnBnClickedBtnPlay();
}

void CDlgVideoPlay::OnBnClickedDelete() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT);
    if (!list || list->GetSelectedCount() == 0) return;
    if (MessageBox(this, kDeleteQuestion, LoadStr(kStrAppTitle), MB_OKCANCEL | MB_ICONWARNING) != IDOK) return;
    // The names first: rows move while they are removed.
    QStringList names;
    // Each selected row's name is read before any row is removed.
    for (int row = list->GetNextItem(-1, LVNI_SELECTED); row >= 0; row = list->GetNextItem(row, LVNI_SELECTED))
        names.push_back(list->GetItemText(row, 1));
    const QString folder = RecordingFolderPath();
    for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        // The players are stopped before the file being played is removed.
        if (path == m_csPlaying) OnBnClickedBtnStop();
        // A recording still being written stays, with its row.
        if (IsOpenForWriting(path)) continue;
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            // The row stays: the file is still there.
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            MessageBox(this, FillPlaceholders(LoadStr(kStrNotDeleted), {name, why}), LoadStr(kStrAppTitle),
                       MB_OK | MB_ICONWARNING);
            continue;
        }
        // Only the first row with that name goes, after the file is gone.
        for (int row = 0; row < list->GetItemCount(); ++row) {
            if (list->GetItemText(row, 1) == name) {
                list->DeleteItem(row);
                break;
            }
        }
    }
}

void CDlgVideoPlay::OnBnClickedSelectAll() {
    if (auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT)) {
        list->setFocus();
        // Row -1 applies the state to every row; the focus makes the selection show.
        list->SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    }
}

void CDlgVideoPlay::OnBnClickedUnselectAll() {
    if (auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT)) {
        list->setFocus();
        list->SetItemState(-1, 0, LVIS_SELECTED);
    }
}

// Esc (and the close box) leaves full screen first.
void CDlgVideoPlay::OnCancel() {
    // With full screen on, Esc only leaves full screen and the dialog stays open.
    if (m_bFullScreen) return ToggleFullScreen();
    StopPlayers();
    CDialog::OnCancel();
}

void CDlgVideoPlay::OnDestroy() {
    // Stops the players before the base class destroys the window.
    StopPlayers();
    CDialog::OnDestroy();
}

QRect CDlgVideoPlay::VideoRect() const { return m_rcVideo; }

void CDlgVideoPlay::ToggleFullScreen() {
    // The layout follows the flag; the resize that the window state brings
    // lays the controls out again.
    m_bFullScreen = m_bFullScreen ? 0 : 1;
    if (m_bFullScreen)
        m_windowed = camera_dialogs::EnterFullScreen(this);
    else
        camera_dialogs::LeaveFullScreen(this, m_windowed);
    OnSize(width(), height());
}

void CDlgVideoPlay::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double-click inside the picture toggles full screen; elsewhere it goes to the base class.
    if (VideoRect().contains(e->pos())) return ToggleFullScreen();
    CDialog::mouseDoubleClickEvent(e);
}

bool CDlgVideoPlay::PreTranslateMessage(QObject* target, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter plays the selection when the result list has the focus,
            // and does nothing elsewhere.
            auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT);
            if (list && list->hasFocus()) PlayRow(list->GetSelectionMark());
            // Enter is always consumed, so it never reaches the dialog's default button.
            return true;
        }
    }
    return CDialog::PreTranslateMessage(target, event);
}

void CDlgVideoPlay::resizeEvent(QResizeEvent* e) {
    CDialog::resizeEvent(e);
    OnSize(width(), height());
}

void CDlgVideoPlay::OnSize(int cx, int cy) {
    // Heights under 400 keep the last layout, as does any call before OnInitDialog made the
    // slider.
    if (cy < 400 || !m_pSlider) return;
    const bool full = m_bFullScreen != 0;
    const int hiddenWhenFull[] = {1130, IDC_RADIO_DEV_ALL, IDC_RADIO_DEV_SOME, IDC_LIST_DEVICES, 1132, IDC_RADIO_DATE_ALL,
                   IDC_RADIO_DATE_SOME, 1138, 1140, IDC_DATE_FROM, IDC_DATE_TO, IDC_BTN_SEARCH, IDCANCEL, 1134,
                   IDC_BTN_DELETE, IDC_LIST_RESULT};
    for (int id : hiddenWhenFull) {
        if (full) {
            if (QWidget* c = GetDlgItem(id)) c->hide();
        }
    }
    if (!full) {
        PlaceDlgItem(1130, 10, 10, 180, cy - 200);
        PlaceDlgItem(IDC_RADIO_DEV_ALL, 20, 30);
        PlaceDlgItem(IDC_RADIO_DEV_SOME, 20, 50);
        PlaceDlgItem(IDC_LIST_DEVICES, 20, 70, 160, cy - 270);
        PlaceDlgItem(1132, 10, cy - 180, 180, 130);
        PlaceDlgItem(IDC_RADIO_DATE_ALL, 20, cy - 160);
        PlaceDlgItem(IDC_RADIO_DATE_SOME, 20, cy - 140);
        PlaceDlgItem(1138, 20, cy - 115);
        PlaceDlgItem(1140, 20, cy - 85);
        PlaceDlgItem(IDC_DATE_FROM, 70, cy - 120);
        PlaceDlgItem(IDC_DATE_TO, 70, cy - 85);
        PlaceDlgItem(IDC_BTN_SEARCH, 10, cy - 45);
        PlaceDlgItem(IDCANCEL, 100, cy - 45);
        PlaceDlgItem(1134, 200, 10, 320, cy - 20);
        PlaceDlgItem(IDC_BTN_DELETE, 425, cy - 45);
        PlaceDlgItem(IDC_LIST_RESULT, 210, 30, 300, cy - 80);
        // The picture is 310x174 at x 530, centred in the height above the bottom 90 px: for cy
        // 500 its top is (500 - 264) / 2 = 118.
        m_rcVideo = QRect(530, (cy - 174 - 90) / 2, 310, 174);
        m_pSlider->setGeometry(530, cy - 85, 310, 35);
        PlaceDlgItem(IDC_TIME, cx - 150, cy - 35, 130, 20);
        PlaceDlgItem(IDC_BTN_PLAY, 540, cy - 45);
        PlaceDlgItem(IDC_BTN_PAUSE, 600, cy - 45);
        PlaceDlgItem(IDC_BTN_STOP, 660, cy - 45);
    } else {
        m_rcVideo = camera_dialogs::FullScreenVideoRect(cx, cy);
        m_pSlider->setGeometry(10, cy - 75, cx - 20, 35);
        PlaceDlgItem(IDC_TIME, cx - 230, cy - 35, 200, 20);
        // The three buttons are centred 60 px apart: for cx 1920 they sit at 880, 940 and 1000.
        const int b = (cx - 160) / 2;
        PlaceDlgItem(IDC_BTN_PLAY, b, cy - 35);
        PlaceDlgItem(IDC_BTN_PAUSE, b + 60, cy - 35);
        PlaceDlgItem(IDC_BTN_STOP, b + 120, cy - 35);
    }
    m_pSlider->show();
    // The sink always follows m_rcVideo, in both layouts.
    if (m_pVideo) m_pVideo->SetVideoRect(m_rcVideo.x(), m_rcVideo.y(), m_rcVideo.width(), m_rcVideo.height());
}
