/*
 * Owns the wall's tiles and camera slots and carries what the streaming library reports on its own
 * threads to them. The constructor pairs each tile with a slot, registers the static callbacks on
 * every channel handle the slot has, loads the slots from the camera database and starts the reply
 * thread. A callback finds its slot from the tag (grid order times kSlotChannels plus stream
 * index; the low three bits give the channel) and works inside a CallbackScope. Frames and status
 * reports act on the calling thread. Command replies are copied into a bounded queue that
 * DoHandleRecvIOCtrl empties one at a time. The destructor stops in the reverse order.
 */
#include "liveview/video_wnd_mgr.h"

#include "core/alarm_mail.h"
#include "core/app_folders.h"
#include "core/disk_guard.h"
#include "core/event_log.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "core/string_funcs.h"
#include "core/sys_settings.h"
#include "halbrisk/audio_codecs.h"
#include "halbrisk/frame_info.h"
#include "platform/media/sound_player.h"
#include "platform/sys/tick.h"
#include "platform/ui/wnd.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Size in char16_t of a status text buffer, terminator included, so Code2Str keeps at most 1023
// characters.
constexpr int kStatusTextSize = 1024;
constexpr size_t kConnTextBytes = 64;  // at most 63 bytes of each text


// The buffer is zeroed before the conversion, so the string ends at the first byte the conversion
// left untouched.
std::string ConnText(const QString& s) {
    char buffer[kConnTextBytes] = {};
    CStrFromWSTRU(CP_ACP, s, buffer, sizeof buffer);
    return buffer;
}

// Extra stream channels: channel 0 is the slot's own, 31 the last the
// platform carries.
constexpr uint32_t kFirstExtraChannel = 1;
constexpr uint32_t kLastExtraChannel = 31;

// Reads the first two bytes of the frame info as a little-endian codec id (bytes 0x34, 0x12 give
// 0x1234). A null or shorter info counts as no video, so audio frames never bring a blanked
// surface back.
bool IsVideoFrame(const void* pFrmInfo, int nFrmInfoSize) {
    if (!pFrmInfo || nFrmInfoSize < 2) return false;
    const auto* b = static_cast<const uint8_t*>(pFrmInfo);
    const unsigned codec = b[0] | (b[1] << 8);
    return codec == MEDIA_CODEC_VIDEO_H264 || codec == MEDIA_CODEC_VIDEO_MPEG4 || codec == MEDIA_CODEC_VIDEO_MJPEG;
}

// OnStatus returns early for negative codes on extra channels, so these codes reach this test only
// from channel 0. For them the tile's status is set only when the code differs from the slot's
// last one.
bool IsShownOnlyOnChannel0(int v) { return v == -23 || v == -22 || v == -20009 || v == -20015 || v == -20016; }

}  // namespace

// Counts a callback in progress for the destructor's wait and samples the stop flag on entry. The
// count goes up before the flag is read, so any callback that saw the manager live is already
// counted when the destructor waits for the count to reach zero.
class CVideoWndMgr::CallbackScope {
public:
    explicit CallbackScope(CVideoWndMgr& m) : m_(m) {
        m_.m_nInCallback.fetch_add(1);
        live_ = m_.m_bStopThread.load() == 0;
    }
    ~CallbackScope() { m_.m_nInCallback.fetch_sub(1); }
    bool live() const { return live_; }

private:
    CVideoWndMgr& m_;
    bool live_;
};

// --- Construction and destruction.

CVideoWndMgr::CVideoWndMgr(QWidget* pParent, int /*nVWndMode*/) : m_pView(pParent), m_brBackground(BackgroundColour()) {
    // Resets the shared ADPCM decoder state once, before any stream can deliver audio.
    adpcmResetDecode();
    // Each slot gets tile i, linked to this manager and with its surface created. Callbacks are
    // registered with this as param on every channel handle the slot has, so the static
    // trampolines reach this object.
    for (int i = 0; i < kSlotCount; ++i) {
        auto tile = std::make_unique<CVideoWnd>(pParent);
        tile->InitVar(static_cast<short>(i), 0, &m_brBackground);
        tile->SetManager(this);
        tile->OnCreate();
        auto slot = std::make_unique<CDevInfo>(i, tile.get());
        for (int c = 0; c < kSlotChannels; ++c) {
            HB_HANDLE h = slot->GetP2PHandle(c);
            if (!h) continue;
            apiRegCB_OnAVFrame(h, &CVideoWndMgr::OnAVFrame, this);
            apiRegCB_OnStatus(h, &CVideoWndMgr::OnStatus, this);
            apiRegCB_OnRecvIOCtrl(h, &CVideoWndMgr::OnRecvIOCtrl, this);
            apiRegCB_OnRecWrite(h, &CVideoWndMgr::OnRecWrite, this);
        }
        // Lookups and callbacks read only the atomic arrays; the owning arrays keep the objects
        // alive, so SetDevWndInfos can reorder lookups without moving ownership.
        m_arrVideoWnd[i] = tile.get();
        m_arrDevInfo[i] = slot.get();
        m_ownedTiles[i] = std::move(tile);
        m_ownedSlots[i] = std::move(slot);
    }
    // Runs only after every slot exists, since rows are placed by GridOrder into m_arrDevInfo.
    ReadDevInfosFromDB();
    ReloadRecFileMaxTime();
    // Starts with tile 0 focused and no tile full screen (-1).
    m_ownedTiles[0]->m_bFocused = 1;
    m_nWndNoFullScrn = -1;
    m_bStopThread = 0;
    m_dwAlarmSoundTick = 0;
    // The reply thread starts last; replies that arrive before it starts wait in the queue.
    m_hThreadIOCtrl = std::thread([this] { DoHandleRecvIOCtrl(); });
}

// Sets the stop flag first, so new callbacks do nothing and AppendIOCtrl refuses. It then wakes
// and joins the reply thread and unregisters every callback. It waits for the callbacks still
// running, frees the slots before the tiles they point to, and clears the queue.
CVideoWndMgr::~CVideoWndMgr() {
    m_bStopThread = 1;
    m_cvIOCtrl.notify_all();
    if (m_hThreadIOCtrl.joinable()) m_hThreadIOCtrl.join();
    for (auto& slot : m_ownedSlots) {
        for (int c = 0; c < kSlotChannels; ++c) {
            HB_HANDLE h = slot->GetP2PHandle(c);
            if (!h) continue;
            apiRegCB_OnAVFrame(h, nullptr, this);
            apiRegCB_OnStatus(h, nullptr, this);
            apiRegCB_OnRecvIOCtrl(h, nullptr, this);
            apiRegCB_OnRecWrite(h, nullptr, this);
        }
    }
    // A callback that came in before the stop may still be running.
    while (m_nInCallback.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto& slot : m_ownedSlots) slot.reset();
    for (auto& tile : m_ownedTiles) tile.reset();
    std::lock_guard<std::mutex> lock(m_csIOCtrl);
    m_listIOCtrl.clear();
}

// --- Lookups.

CDevInfo* CVideoWndMgr::GetDevInfoBy(unsigned index) const {
    // Unsigned, so a negative index wraps and fails the bound.
    return index < kSlotCount ? m_arrDevInfo[index].load() : nullptr;
}

CVideoWnd* CVideoWndMgr::GetVideoWndBy(short index) const {
    return index >= 0 && index < kSlotCount ? m_arrVideoWnd[index].load() : nullptr;
}

// The slot is searched for by m_nGridOrder rather than by index, because SetDevWndInfos may have
// reordered the array. A tag built in ConnectStreams as 3 * kSlotChannels + 2 divides back to grid
// order 3. Null when no slot has that order.
CDevInfo* CVideoWndMgr::GetDevPtr(unsigned nTag) const {
    const unsigned order = nTag / kSlotChannels;
    for (const auto& p : m_arrDevInfo) {
        CDevInfo* s = p.load();
        if (s && static_cast<unsigned>(s->m_nGridOrder) == order) return s;
    }
    return nullptr;
}

CVideoWnd* CVideoWndMgr::GetVWndPtr(unsigned nTag) const {
    CDevInfo* s = GetDevPtr(nTag);
    return s ? s->VideoWnd() : nullptr;
}

// Prefers the slot at row when it has no UID, else the first slot without one. Null when every
// slot has a UID; an out-of-range row goes straight to the search.
CDevInfo* CVideoWndMgr::GetEmptyDevInfo(int row) const {
    if (row >= 0 && row < kSlotCount) {
        CDevInfo* s = m_arrDevInfo[row].load();
        if (s && !s->HasUID()) return s;
    }
    for (const auto& p : m_arrDevInfo) {
        CDevInfo* s = p.load();
        if (s && !s->HasUID()) return s;
    }
    return nullptr;
}

// Replaces only the lookup entries, one by one; m_ownedSlots and m_ownedTiles still own and free
// the objects.
void CVideoWndMgr::SetDevWndInfos(const std::array<CDevInfo*, kSlotCount>& newSlots,
                                  const std::array<CVideoWnd*, kSlotCount>& newTiles) {
    for (int i = 0; i < kSlotCount; ++i) {
        m_arrDevInfo[i] = newSlots[i];
        m_arrVideoWnd[i] = newTiles[i];
    }
}

// Each slot's handle for its current channel gets the minutes from the settings.
void CVideoWndMgr::ReloadRecFileMaxTime() {
    const int minutes = g_objSysSettings.RecFileTime.load();
    for (const auto& p : m_arrDevInfo)
        if (CDevInfo* s = p.load()) apiSetRecFileMaxTime(s->GetP2PHandle(s->m_nChannel.load()), minutes);
}

bool CVideoWndMgr::GetDeviceAlarmStat() const {
    for (const auto& p : m_arrDevInfo) {
        CDevInfo* s = p.load();
        if (s && s->m_bMotionAlarm.load()) return true;
    }
    return false;
}

// Codes 1 to 3 are connection states and the listed negatives get their own wording. Anything else
// reads as offline: -20016 gives "Timeout (-20016)", 5 gives "Offline (5)".
QString CVideoWndMgr::Code2Str(int v) {
    switch (v) {
        case 1: return QStringLiteral("Connecting...");
        case 2: return QStringLiteral("Connected");
        case 3: return QStringLiteral("Disconnected");
        case -13:
        case -23:
        case -20011:
        case -20016: return QStringLiteral("Timeout (%1)").arg(v);
        case -22:
        case -20015: return QStringLiteral("Session is closed (%1)").arg(v);
        case -20009: return QStringLiteral("Incorrect view account or password");
        default: return QStringLiteral("Offline (%1)").arg(v);
    }
}

// Writes at most 1023 characters plus a terminator, so pBuffer must hold kStatusTextSize char16_t;
// a null buffer is ignored.
void CVideoWndMgr::Code2Str(int nValue, char16_t* pBuffer) {
    if (!pBuffer) return;
    const QString text = Code2Str(nValue).left(kStatusTextSize - 1);
    std::memcpy(pBuffer, text.utf16(), sizeof(char16_t) * static_cast<size_t>(text.size()));
    pBuffer[text.size()] = 0;
}

// A device given on the command line fills slot 0 only, with seven days of 48 '0' characters and
// type "000", and the database is not read.
void CVideoWndMgr::ReadDevInfosFromDB() {
    if (g_objSysSettings.m_bCmdLineDev.load()) {
        CDevInfo* s = m_arrDevInfo[0].load();
        s->SetDevInfo(QStringLiteral("TestDev"), g_objSysSettings.Text(&CSysSettings::m_csCmdUID),
                      g_objSysSettings.Text(&CSysSettings::m_csCmdACC),
                      g_objSysSettings.Text(&CSysSettings::m_csCmdPWD), -1);
        s->SetRecPlan(QStringList(7, QString(48, u'0')));
        s->SetRecType(QStringLiteral("000"));
        return;
    }
    // The list of duplicate-slot camera names is rebuilt on each read.
    m_leftOutCameras.clear();
    // Reading never creates the database: that is the installation's job.
    if (!QFileInfo::exists(CameraDbPath())) return;
    try {
        g_SQLite3DB.open(CameraDbPath());
        // Of two rows on one slot the older one is loaded, and the other
        // named for the start to tell; nothing is written.
        CppSQLite3Query q =
            g_SQLite3DB.execQuery(QStringLiteral("select * from device_info order by GridOrder, rowid"));
        // The query sorts by GridOrder then rowid, so the first row seen for an order is the
        // oldest one. Rows with an order outside 0 to kSlotCount - 1 are skipped without a note.
        std::array<bool, kSlotCount> taken{};
        for (; !q.eof(); q.nextRow()) {
            const int n = StoredTextToInt(q.fieldValue(QStringLiteral("GridOrder")));
            if (n < 0 || n >= kSlotCount) continue;
            if (taken[static_cast<size_t>(n)]) {
                m_leftOutCameras.append(q.fieldValue(QStringLiteral("dev_name")));
                continue;
            }
            taken[static_cast<size_t>(n)] = true;
            CDevInfo* s = m_arrDevInfo[n].load();
            s->SetDevInfo(q.fieldValue(QStringLiteral("dev_name")), q.fieldValue(QStringLiteral("dev_uid")),
                          q.fieldValue(QStringLiteral("view_acc")),
                          UnprotectStoredPassword(q.fieldValue(QStringLiteral("view_pwd"))), -1);
            // An empty day column becomes 48 '0' characters; a RecMode not exactly 3 characters
            // long becomes "000".
            QStringList plan;
            for (int d = 0; d < 7; ++d) {
                QString day = q.fieldValue(QStringLiteral("record_plan_w%1").arg(d));
                plan.append(day.isEmpty() ? QString(48, u'0') : day);
            }
            s->SetRecPlan(plan);
            QString mode = q.fieldValue(QStringLiteral("RecMode"));
            s->SetRecType(mode.size() == 3 ? mode : QStringLiteral("000"));
        }
    } catch (const CppSQLite3Exception&) {
        // The slots keep what was loaded until then.
    }
    // Reached after an exception too, so the database is closed either way.
    g_SQLite3DB.close();
}

size_t CVideoWndMgr::QueuedReplies() const {
    std::lock_guard<std::mutex> lock(m_csIOCtrl);
    return m_listIOCtrl.size();
}

// --- Frames.

void CVideoWndMgr::OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned nTag, void* param) {
    // param is the manager registered in the constructor; a null param drops the frame.
    if (param) static_cast<CVideoWndMgr*>(param)->OnAVFrame(pData, nSize, pFrmInfo, nFrmInfoSize, nTag);
}

// Every frame of a known slot drives the recording decision. Only the full-screen case limits
// display: then frames of unfocused tiles never reach the tile's gate.
void CVideoWndMgr::OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned nTag) {
    CallbackScope scope(*this);
    if (!scope.live()) return;
    CDevInfo* s = GetDevPtr(nTag);
    if (!s) return;
    CVideoWnd* t = s->VideoWnd();
    RecordingDecision(*s, t);
    if (t && (m_nWndNoFullScrn.load() == -1 || t->m_bFocused.load())) {
        // Channel 0 streams on after an error that only blanked its tile:
        // its next picture brings the surface back.
        if ((nTag & 7u) == 0 && IsVideoFrame(pFrmInfo, nFrmInfoSize)) t->ShowAgainAfterError();
        t->AVPlay(pData, nSize, pFrmInfo, nFrmInfoSize);
    }
    // The first channel-0 frame asks once for the remote settings. ConnectedSequence already sets
    // the flag, so this fires only when the flag was cleared elsewhere.
    if ((nTag & 7u) == 0 && !s->m_bRemoteReqSent.exchange(true)) s->ReqRemoteSettings(0);
}

// With low free space, either the oldest records are deleted or a manual recording is stopped
// once, and nothing else is decided. Otherwise the slot records while manual, full-time, or
// scheduled within its time, and the icon follows.
void CVideoWndMgr::RecordingDecision(CDevInfo& s, CVideoWnd* t) {
    if (g_objSysSettings.m_bFreeSpaceLow.load()) {
        if (g_objSysSettings.ctrl_bit.load() & CTRL_BIT_DELETE_OLDEST) {
            DeleteOldestVideoRecord(g_objSysSettings);
        } else if (s.m_bManualRec.exchange(0)) {
            // Only the frame that cleared the request gets here, so the
            // control panel hears of it once.
            if (t) t->IconSetRecording(0);
            s.StopRecording();
            if (platform::ui::CWnd* panel = m_pCtrlPanel.load())
                panel->PostMessage(platform::ui::WM_COMMAND, kCmdStopRecordingButton, 0);
        }
        return;
    }
    const bool record = s.m_bManualRec.load() || s.m_bFullTimeRec.load() ||
                        (s.m_bScheduleRec.load() && s.IsScheduleRecTime());
    if (t) t->IconSetRecording(record ? 1 : 0);
    if (record)
        s.TryStartRecording();
    else
        s.TryStopRecording();
}

// --- Recording writes.

void CVideoWndMgr::OnRecWrite(int recording, int event, int error, void* /*handle*/, unsigned nTag, void* param) {
    if (param) static_cast<CVideoWndMgr*>(param)->OnRecWrite(recording, event, error, nTag);
}

// Each write report goes to the slot and then recomputes free space at once.
void CVideoWndMgr::OnRecWrite(int recording, int event, int error, unsigned nTag) {
    CallbackScope scope(*this);
    if (!scope.live()) return;
    CDevInfo* s = GetDevPtr(nTag);
    if (!s) return;
    s->RecordingWriteReport(recording, event);
    // At once rather than at the next 60-second pass: a full disk sets the
    // latch (event 64, and the deletion of the oldest files when that is
    // on); space that came back clears it.
    CalculateFreeSpace(g_objSysSettings);
    // Full-disk and quota errors are left to the free-space latch; any other write failure is
    // logged as an event for the tag's channel.
    if (event == HB_REC_WRITE_FAILED && error != ENOSPC && error != EDQUOT)
        InsertEvent(s->GetDevName(), s->GetUID(), static_cast<int>(nTag & 7u), EVENT_ID_RECORD_WRITE_FAILED,
                    CurrentUtcTimeDay());
}

// --- Status.

void CVideoWndMgr::OnStatus(int nType, int nValue, void* pObj, unsigned nTag, void* param) {
    if (param) static_cast<CVideoWndMgr*>(param)->OnStatus(nType, nValue, pObj, nTag);
}

void CVideoWndMgr::OnStatus(int nType, int v, void* pObj, unsigned nTag) {
    CallbackScope scope(*this);
    if (!scope.live()) return;
    CDevInfo* s = GetDevPtr(nTag);
    if (!s) return;
    CVideoWnd* t = s->VideoWnd();
    const int c = static_cast<int>(nTag & 7u);
    // The text is built for every report, even when the tile's status is not updated.
    char16_t text[kStatusTextSize] = {};
    Code2Str(v, text);

    // Any negative code but -20012 clears the slot's motion alarm and stops the sound once no slot
    // still alarms. A -19 on channel 0 while connecting or connected also disconnects.
    if (v < 0 && v != -20012) {
        const int state = s->m_nState.load();
        if (c == 0 && (state == DEVSTATE_CONNECTING || state == DEVSTATE_CONNECTED) && v == -19) s->DisconnectDev(2);
        s->m_bMotionAlarm = false;
        if (!GetDeviceAlarmStat()) platform::media::StopSound();
    }

    // Retrying a password the camera refused would only hand it guesses:
    // the camera list stops connecting it by itself.
    if (c == 0 && v == -20009) s->m_bPasswordRefused = true;
    // An extra stream channel that fails ends on its own. The tile, its
    // surface and status line, and the slot's last status belong to channel
    // 0, which is still streaming: nothing of them changes.
    if (v < 0 && c != 0) {
        s->EndChannel(c);
        return;
    }

    // Actions run only on a change from the slot's last status, so a repeated code triggers
    // nothing here.
    const int last = s->m_nLastStatus.load();
    if (v != last) {
        auto blank = [&] {
            if (t) t->CleanSreeen();
        };
        // The session id stays -1 when the query does not write it; the reconnect count restarts
        // on every fresh connect.
        if (v == 2) {
            int32_t sid = -1;
            apiGetObjInfo(static_cast<HB_HANDLE>(pObj), HB_INFO_SESSION_ID, &sid);
            s->m_nSID = sid;
            s->m_nReconnCount = 0;
        } else if (v == 3) {
            SetMode(m_nVWndMode.load());
        } else if (v == -20019 || v == -20017 || v == -20016 || v == -20015 || (v >= -20011 && v <= -20000)) {
            blank();
            s->StopVideo();
            s->DisconnectDev(2);
        } else if (v == -43 || v == -42 || v == -41 || v == -23 || v == -22 || v == -19 || v == -13 || v == -10) {
            blank();
            s->DisconnectDev(2);
        } else if (v == -20014 || v == -20013 || v == -20012) {
            // none
        } else if (v < 0) {
            s->DisconnectDev(2);
        }
    }

    // A connected report goes through ConnectedSequence every time; other codes update the last
    // status and the tile every time.
    if (IsShownOnlyOnChannel0(v)) {
        if (v != last) {
            s->m_nLastStatus = v;
            if (t) t->SetStatus(nType, pObj, v, text, static_cast<short>(m_nVWndMode.load()));
        }
    } else if (v == 2) {
        ConnectedSequence(nType, pObj, *s, t, c, text);
    } else {
        s->m_nLastStatus = v;
        if (t) t->SetStatus(nType, pObj, v, text, static_cast<short>(m_nVWndMode.load()));
    }
}

void CVideoWndMgr::ConnectedSequence(int nType, void* pObj, CDevInfo& s, CVideoWnd* t, int c,
                                     const char16_t* text) {
    if (c == 0) {
        int state = s.m_nState.load();
        // compare_exchange_weak reloads state on failure, so the loop ends once Connected is
        // stored or Disconnecting is seen, leaving a disconnect in progress alone.
        while (state != DEVSTATE_DISCONNECTING && !s.m_nState.compare_exchange_weak(state, DEVSTATE_CONNECTED)) {
        }
        s.StateChanged();
        // Before video starts: its first frame must not ask a second time.
        s.m_bRemoteReqSent = true;
    }
    // Starting video shows the surface and clears the three icons before StartVideo.
    if (c == 0 && s.m_bStartVideoOnConn.load()) {
        if (t && t->Surface()) t->SetOtherVideoAreaSize(0);
        if (t) {
            t->IconSetAudio(0);
            t->IconSetSpeak(0);
            t->IconSetRecording(0);
        }
        s.StartVideo();
    }
    s.m_nLastStatus = 2;
    if (t) t->SetStatus(nType, pObj, 2, text, static_cast<short>(m_nVWndMode.load()));
    // Every connected report, on any channel, asks again for channel 0's remote settings.
    s.m_bRemoteReqSent = true;
    s.ReqRemoteSettings(0);
}

// --- Command replies.

void CVideoWndMgr::OnRecvIOCtrl(int nIOType, char* pIOData, int nIODataSize, void* pObj, unsigned nTag,
                                void* param) {
    auto* m = static_cast<CVideoWndMgr*>(param);
    if (!m) return;
    CallbackScope scope(*m);
    if (!scope.live()) return;
    m->AppendIOCtrl(nIOType, pIOData, nIODataSize, pObj, nTag);
}

// Copies at most kMaxRecord bytes; a null pointer or negative size stores none. A full queue drops
// the reply and counts it instead of waiting. The wake-up comes after the lock is released.
void CVideoWndMgr::AppendIOCtrl(int nIOType, const char* pIOData, int nIODataSize, void* pObj, unsigned nTag) {
    if (m_bStopThread.load()) return;
    auto node = std::make_unique<ST_QUEUE_SENDIO>();
    node->nTag = nTag;
    node->nIOType = nIOType;
    node->pObj = pObj;
    const int size = pIOData ? std::clamp(nIODataSize, 0, static_cast<int>(ioctrl::kMaxRecord)) : 0;
    node->nIOSize = size;
    if (size > 0) std::memcpy(node->pIOData, pIOData, static_cast<size_t>(size));
    {
        std::lock_guard<std::mutex> lock(m_csIOCtrl);
        if (m_listIOCtrl.size() >= kMaxQueuedReplies) {
            ++m_nDroppedReplies;
            return;
        }
        m_listIOCtrl.push_back(std::move(node));
    }
    m_cvIOCtrl.notify_one();
}

// Wakes at least every 200 ms to check the stop flag. Each node is handled outside the lock, so
// library threads can keep appending meanwhile; nodes left at stop are cleared by the destructor.
void CVideoWndMgr::DoHandleRecvIOCtrl() {
    while (!m_bStopThread.load()) {
        std::unique_ptr<ST_QUEUE_SENDIO> node;
        {
            std::unique_lock<std::mutex> lock(m_csIOCtrl);
            m_cvIOCtrl.wait_for(lock, std::chrono::milliseconds(200),
                                [this] { return m_bStopThread.load() || !m_listIOCtrl.empty(); });
            if (m_bStopThread.load()) break;
            if (m_listIOCtrl.empty()) continue;
            node = std::move(m_listIOCtrl.front());
            m_listIOCtrl.pop_front();
        }
        // Runs only when a reply was taken, so while the queue stays empty the alarm sound is not
        // checked.
        StopAlarmSoundAfterLimit();
        DispatchReply(*node);
        ++m_nHandledReplies;
    }
}

// A tick of 0 means no alarm sound was started. A negative duration counts as 0; a duration of 10
// gives a limit of 10000 ms.
void CVideoWndMgr::StopAlarmSoundAfterLimit() {
    const uint32_t started = m_dwAlarmSoundTick.load();
    if (started == 0) return;
    const uint32_t limit = static_cast<uint32_t>(std::max(0, g_objSysSettings.sound_duration.load())) * 1000u;
    if (platform::TicksSince(started) > limit) platform::media::StopSound();
}

// Types below 0 or above CAM_EVENT are ignored. The size is clamped again, and a reader that
// yields nothing leaves the slot as it was.
void CVideoWndMgr::DispatchReply(const ST_QUEUE_SENDIO& node) {
    using namespace ioctrl;
    if (node.nIOType < 0 || node.nIOType > CAM_EVENT) return;
    CDevInfo* s = GetDevPtr(node.nTag);
    if (!s) return;
    const uint8_t* d = node.pIOData;
    const size_t n = static_cast<size_t>(std::clamp(node.nIOSize, 0, static_cast<int>(kMaxRecord)));
    switch (node.nIOType) {
        case GETRECORD_RESP:
            // Only record types 0 to 3 are kept.
            if (auto v = ReadU32At4(d, n); v && *v <= 3) s->m_nRecordType = static_cast<int>(*v);
            break;
        case LISTEVENT_RESP:
            if (auto r = ReadListEventResp(d, n)) {
                for (const CamEvent& e : r->events) s->AddEventLinkListElement(e, r->channel);
                // The total and the done flag are set only by the packet marked last; earlier
                // packets only add events.
                if (r->last) {
                    s->m_nEventTotal = r->total;
                    s->m_bEventListDone = true;
                }
            }
            break;
        case PLAYRECORD_RESP: PlayRecordReply(*s, d, n); break;
        case GETSTREAMCTRL_RESP:
            if (auto v = ReadU8At4(d, n)) s->m_nVideoQuality = *v;
            break;
        case GETMOTIONDETECT_RESP:
            if (auto v = ReadU32At4(d, n))
                if (auto level = MotionLevelOf(*v)) s->m_nMotionLevel = *level;
            break;
        case GETSUPPORTSTREAM_RESP: ConnectStreams(*s, d, n); break;
        case DEVICEINFO_RESP:
            if (auto r = ReadDeviceInfoResp(d, n)) s->SetDevInfoRecord(*r);
            break;
        case SETPASSWD_RESP:
            if (auto v = ReadSetPasswdResp(d, n)) {
                s->m_bPasswdAccepted = *v == 0;
                s->m_bPasswdAnswered = true;
            }
            break;
        case LISTWIFIAP_RESP:
            if (auto r = ReadWifiApList(d, n)) s->SetWifiAps(r->aps);
            break;
        case GETENVIRONMENT_RESP:
            if (auto v = ReadU8At4(d, n)) s->m_nEnvMode = *v;
            break;
        case GETVIDEOMODE_RESP:
            if (auto v = ReadU8At4(d, n)) s->m_nVideoMode = *v;
            break;
        case CAM_EVENT: CameraEventAlarm(*s, d, n); break;
        default: break;
    }
}

// The slot's stream count is stored even when no channel is joined.
void CVideoWndMgr::ConnectStreams(CDevInfo& s, const uint8_t* d, size_t n) {
    auto r = ioctrl::ReadSupportStreamResp(d, n);
    if (!r) return;
    // Caps the camera's count so the conversion to int cannot overflow.
    s.m_nStreamCount = static_cast<int>(std::min<uint32_t>(r->number, INT32_MAX));
    // Extra channels share the slot's open platform session: without one
    // there is nothing to join.
    const int sid = s.GetSID();
    if (!s.IsConnected() || sid < 0) return;
    // The account texts are converted once for all channels joined below.
    const std::string uid = ConnText(s.GetUID()), acc = ConnText(s.GetViewAcc()), pwd = ConnText(s.GetViewPasswd());
    const size_t count = std::min<size_t>(r->streams.size(), r->number);
    // Index 0 is the slot's own channel and is skipped; the loop stops at the smaller of the
    // listed streams, the reported number and kSlotChannels.
    for (size_t i = 1; i < count && i < static_cast<size_t>(kSlotChannels); ++i) {
        HB_HANDLE h = s.GetP2PHandle(static_cast<int>(i));
        // The camera names the channels; only those a stream can have are joined.
        const uint32_t channel = r->streams[i].channel;
        if (!h || channel < kFirstExtraChannel || channel > kLastExtraChannel) continue;
        // The tag encodes the slot and stream index: grid order 3, index 2 gives 3 * kSlotChannels
        // + 2, which GetDevPtr divides back to slot 3.
        apiSetConnInfo(h, static_cast<uint32_t>(s.m_nGridOrder * kSlotChannels + static_cast<int>(i)), uid.c_str(),
                       acc.c_str(), pwd.c_str(), sid);
        apiConnect(h, static_cast<uint8_t>(channel));
    }
}

void CVideoWndMgr::PlayRecordReply(CDevInfo& s, const uint8_t* d, size_t n) {
    auto r = ioctrl::ReadPlayRecordResp(d, n);
    if (!r) return;
    // Command 16 passes its result only when the reply carries one; command 7 ends playback; other
    // commands are ignored.
    if (r->command == 16) {
        if (r->hasResult) s.PlayStartAnswered(r->result);
    } else if (r->command == 7) {
        s.PlayEnded();
    }
}

void CVideoWndMgr::CameraEventAlarm(CDevInfo& s, const uint8_t* d, size_t n) {
    auto e = ioctrl::ReadCamEvent(d, n);
    if (!e) return;
    // Events are logged only with a year from 2001 to 2999; the alarm handling below runs
    // regardless.
    if (e->time.year > 2000 && e->time.year < 3000)
        InsertEvent(s.GetDevName(), s.GetUID(), static_cast<int>(e->channel), static_cast<int>(e->eventType),
                    e->time);
    const int bits = g_objSysSettings.ctrl_bit.load();
    if (e->eventType == ioctrl::kEventMotion) {
        s.m_bMotionAlarm = true;
        // Motion start mails when the control bit is set, while motion end mails when
        // IsEnableSendEmail says so.
        if (bits & CTRL_BIT_MAIL_ALARM)
            AsyncSendmail(s.GetDevName(), s.GetUID(), QStringLiteral("Motion Detection"), g_objSysSettings);
        // Low free space stops event recording rather than starting it.
        if (g_objSysSettings.m_bFreeSpaceLow.load())
            s.StopEventRecording();
        else if (s.m_bEventRec.load())
            s.StartEventRecording();
        if (bits & CTRL_BIT_ALARM_SOUND) {
            const uint32_t now = platform::TickCount();
            m_dwAlarmSoundTick = now ? now : 1;  // 0 means never
            platform::media::PlaySoundFile(
                CStrFromWSTRU(CP_ACP, g_objSysSettings.Text(&CSysSettings::sound_file_path)));
        }
    } else if (e->eventType == ioctrl::kEventMotionEnd) {
        s.m_bMotionAlarm = false;
        if (g_objSysSettings.IsEnableSendEmail())
            AsyncSendmail(s.GetDevName(), s.GetUID(), QStringLiteral("Motion Detection End"), g_objSysSettings);
        if (s.m_bEventRec.load()) s.StopEventRecording();
    }
}
