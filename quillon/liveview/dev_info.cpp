/*
 * Keeps one camera slot's eight session objects, its flags and its stored texts in step with the
 * streaming library's calls. Connects and media starts go through a state or flag that is
 * exchanged atomically, so a repeated call does not reach the library twice. Recording files are
 * registered as open for writing when they start. They are unregistered when they stop, or, after
 * a disconnect, once the library's disconnect has ended. Lists, paths and texts live under m_lock,
 * which is always released before any library call that may call back into the slot.
 */
#include "liveview/dev_info.h"

#include "core/clock.h"
#include "core/open_for_writing.h"
#include "core/output_folders.h"
#include "core/safe_name.h"
#include "core/string_funcs.h"
#include "core/sys_settings.h"
#include "liveview/video_wnd.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// Byte capacities of the buffers that ToUtf8 converts into.
constexpr size_t kIdentityBuffer = 128;
constexpr size_t kPathBuffer = 1024;
// One plan string per weekday, indexed by tm_wday (Sunday is 0).
constexpr int kPlanDays = 7;
// Tries for a free event-recording name within one second.
constexpr int kMaxEventNameTries = 1000;

// Converts into a zero-filled buffer, then cuts at the first NUL, so the result holds only what
// the conversion wrote before its terminator.
std::string ToUtf8(const QString& s, size_t capacity) {
    std::string buffer(capacity, '\0');
    CStrFromWSTRU(CP_ACP, s, buffer.data(), capacity);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// Drops the last extension. A dot before the last '/' belongs to a folder, so "a.b/rec" stays
// whole while "a/rec.bin" gives "a/rec".
std::string StemOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

CDevInfo::CDevInfo(int nGridOrder, CVideoWnd* pVideoWnd, const QString& name, const QString& uid,
                   const QString& account, const QString& password)
    : m_nGridOrder(nGridOrder), m_pVideoWnd(pVideoWnd) {
    // Slot 2, channel 3 gets tag 19. An object the library failed to make stays null and is
    // skipped by the loops below.
    for (int c = 0; c < kSlotChannels; ++c)
        m_hP2P[c] = apiCreateObj(static_cast<uint32_t>(nGridOrder * kSlotChannels + c), nullptr, nullptr, nullptr);
    // Starts the slot with seven empty day plans.
    SetRecPlan({});
    SetDevInfo(name, uid, account, password, -1);
}

CDevInfo::~CDevInfo() {
    // The playback shares the live platform session: it stops first, and no
    // longer names that session when it is released.
    DisconnectEventPlay();
    // Everything is stopped and disconnected before anything is released: a
    // callback still running on one channel's thread may reach another
    // channel's object.
    for (HB_HANDLE h : m_hP2P) {
        if (!h) continue;
        apiStopRecording(h);
        apiStopEventRecording(h);
        apiStopAudioEventRecording(h);
        apiStopAudio(h);
        apiStopVideo(h);
        apiStopSpeak(h);
        apiDisconnect(h, 1);
    }
    // Marked disconnected before the releases, so nothing reads the slot as connected while its
    // objects go away.
    m_nState = DEVSTATE_DISCONNECTED;
    for (HB_HANDLE& h : m_hP2P) {
        if (h) apiReleaseObj(&h);
        h = nullptr;
    }
    // The exchange empties the field before the release, so GetEventPlayHandle no longer returns
    // the object being freed.
    if (HB_HANDLE play = m_hEventPlay.exchange(nullptr)) apiReleaseObj(&play);
    // Taken only after every release has returned. It unregisters both the running recordings and
    // those a disconnect was still closing.
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_pRecPath.empty()) UnregisterOpenForWritingStem(FromUtf8(StemOf(m_pRecPath)));
    if (!m_pEventRecPath.empty()) {
        UnregisterOpenForWriting(FromUtf8(m_pEventRecPath));
        UnregisterOpenForWriting(FromUtf8(StemOf(m_pEventRecPath) + ".binS"));
    }
    for (auto& stem : m_endingRecStems) UnregisterOpenForWritingStem(FromUtf8(stem));
    for (auto& path : m_endingEventPaths) UnregisterOpenForWriting(FromUtf8(path));
}

// --- Identity.

void CDevInfo::SetDevInfo(const QString& name, const QString& uid, const QString& account,
                          const QString& password, int sid) {
    // Converted once; the same strings go to every channel's object.
    const std::string u = ToUtf8(uid, kIdentityBuffer);
    const std::string a = ToUtf8(account, kIdentityBuffer);
    const std::string p = ToUtf8(password, kIdentityBuffer);
    const int tagSid = sid;
    for (int c = 0; c < kSlotChannels; ++c)
        if (m_hP2P[c])
            apiSetConnInfo(m_hP2P[c], static_cast<uint32_t>(m_nGridOrder * kSlotChannels + c), u.c_str(), a.c_str(),
                           p.c_str(), tagSid);
    bool newCamera;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Compared with the stored UID before it is overwritten, so setting the same UID again
        // keeps the remote values.
        newCamera = m_csUID != uid;
        m_csDevName = name;
        m_csUID = uid;
        m_csViewAcc = account;
        m_csViewPasswd = password;
    }
    // -1 leaves the stored session id unchanged.
    if (sid != -1) m_nSID = sid;
    // Nothing may read the previous camera's model or firmware.
    if (newCamera) {
        // Called after the block above because it takes m_lock itself, and that mutex is not
        // recursive.
        ResetRemoteValue();
        StateChanged();  // a slot left without camera forgets its last failure
    }
}

void CDevInfo::AssignCamera(const QString& name, const QString& uid, const QString& account,
                            const QString& password) {
    SetDevInfo(name, uid, account, password, -1);
    SetRecPlan(QStringList(kPlanDays, QString(48, u'0')));
    SetRecType(QStringLiteral("000"));
    m_bAlreadyConnWhenStart = false;
    m_bUserWantConn = false;
    m_bRelayTimeout = false;
    m_bPasswordRefused = false;
    m_nReconnCount = 0;
    // Runs even when the UID is unchanged, where SetDevInfo would not reset anything.
    ResetRemoteValue();
}

void CDevInfo::SetDevName(const QString& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_csDevName = name;
}

QString CDevInfo::GetDevName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_csDevName;
}
QString CDevInfo::GetUID() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_csUID;
}
QString CDevInfo::GetViewAcc() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_csViewAcc;
}
QString CDevInfo::GetViewPasswd() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_csViewPasswd;
}
bool CDevInfo::HasUID() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_csUID.isEmpty();
}

HB_HANDLE CDevInfo::GetP2PHandle(int index) const {
    // Out-of-range indexes give null rather than reading past the array.
    return index >= 0 && index < kSlotChannels ? m_hP2P[index] : nullptr;
}

HB_HANDLE CDevInfo::Current() const {
    const int c = m_nChannel.load();
    // Media and command calls use the channel chosen by m_nChannel. An out-of-range value gives
    // null, which makes them return early.
    return c >= 0 && c < kSlotChannels ? m_hP2P[c] : nullptr;
}

// --- Connection.

int CDevInfo::ConnectDev(int /*nDevType*/, bool startVideoOnConnect) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Read under the lock because other threads may replace these texts.
        if (m_csUID.isEmpty() || !m_hP2P[0] || m_csViewPasswd.isEmpty()) return -1;
    }
    int state = m_nState.load();
    // A connect must not reach channel 0 while its disconnect still runs.
    if (state == DEVSTATE_DISCONNECTING) return 1;
    m_bRelayTimeout = false;
    m_bPasswordRefused = false;
    m_bRemoteReqSent = false;
    m_dwRelayStartTick = 0;
    m_bStartVideoOnConn = startVideoOnConnect;
    // The compare-and-swap lets only one of several concurrent callers move DISCONNECTED to
    // CONNECTING. On failure `state` is reloaded, and any other value returns 1.
    do {
        if (state != DEVSTATE_DISCONNECTED) return 1;
    } while (!m_nState.compare_exchange_weak(state, DEVSTATE_CONNECTING));
    StateChanged();
    // Only channel 0's object connects, and the current channel is passed as a byte.
    return apiConnect(m_hP2P[0], static_cast<uint8_t>(m_nChannel.load()));
}

void CDevInfo::DisconnectDev(int mode) {
    if (!HasUID()) return;
    int state = m_nState.load();
    // Only one caller moves the state to DISCONNECTING; repeated or concurrent calls return here.
    do {
        if (state == DEVSTATE_DISCONNECTING || state == DEVSTATE_DISCONNECTED) return;
    } while (!m_nState.compare_exchange_weak(state, DEVSTATE_DISCONNECTING));
    StateChanged();

    m_bStartVideoOnConn = false;
    m_bMotionAlarm = false;
    m_bManualRec = 0;
    m_nChannel = 0;
    m_byPlayChannel = 0;
    m_bAudioOn = false;
    m_bSpeakOn = false;
    m_bVideoOn = false;
    m_dwRelayStartTick = 0;
    {
        // The library's disconnect ends the recorders; their files stay
        // registered as open until it has.
        std::lock_guard<std::mutex> lock(m_lock);
        m_bRecording = false;
        // Only a started recording that has a path queues its stem. An event recording queues its
        // .bin path and its .binS companion.
        if (m_bRecStarted.exchange(false) && !m_pRecPath.empty()) m_endingRecStems.push_back(StemOf(m_pRecPath));
        m_pRecPath.clear();
        if (m_bEventRecording.exchange(false) && !m_pEventRecPath.empty()) {
            m_endingEventPaths.push_back(m_pEventRecPath);
            m_endingEventPaths.push_back(StemOf(m_pEventRecPath) + ".binS");
        }
        m_pEventRecPath.clear();
    }

    // Channels 1..7 end first with the form that keeps the platform session, which channel 0 still
    // holds.
    for (int c = 1; c < kSlotChannels; ++c)
        if (m_hP2P[c]) apiDisconnect2(m_hP2P[c]);
    // The playback session too, before channel 0 closes the session it shares.
    DisconnectEventPlay();
    HB_HANDLE h0 = m_hP2P[0];
    if (!h0) return;
    // Modes 0 and 1 return after the library's disconnect, so the queued files can be released at
    // once. Any other mode leaves the state DISCONNECTING until DisconnectRespose1 runs, and
    // ConnectDev refuses until then.
    switch (mode) {
        case 0:
            apiDisconnect(h0, 1);
            ReleaseEndedRecordings();
            m_nState = DEVSTATE_DISCONNECTED;
            StateChanged();
            break;
        case 1:
            apiDisconnect2(h0);
            ReleaseEndedRecordings();
            m_nState = DEVSTATE_DISCONNECTED;
            StateChanged();
            break;
        default:
            if (m_pVideoWnd) m_pVideoWnd->CleanSreeen();
            m_stDisconnParam.timeout = 15000;
            m_stDisconnParam.callback = &CDevInfo::DisconnectRespose1;
            m_stDisconnParam.user = reinterpret_cast<long>(this);
            apiBeginDisconnect(h0, 1, &m_stDisconnParam);
            break;
    }
}

void CDevInfo::EndChannel(int c) {
    // Channel 0 is excluded: ending it belongs to DisconnectDev.
    if (c <= 0 || c >= kSlotChannels || !m_hP2P[c]) return;
    apiDisconnect2(m_hP2P[c]);
}

// Called with the slot pointer stored in m_stDisconnParam.user. It does the same tail that modes 0
// and 1 do inline.
void CDevInfo::DisconnectRespose1(int /*result*/, long user) {
    auto* slot = reinterpret_cast<CDevInfo*>(user);
    if (!slot) return;
    slot->ReleaseEndedRecordings();
    slot->m_nState = DEVSTATE_DISCONNECTED;
    slot->StateChanged();
}

void CDevInfo::StateChanged() {
    if (m_pVideoWnd) m_pVideoWnd->SlotStateChanged();
}

void CDevInfo::ReleaseEndedRecordings() {
    // The lists are swapped out under the lock and unregistered after it. Paths queued by a later
    // disconnect land in the now-empty members and are kept for the next release.
    std::vector<std::string> stems, paths;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        stems.swap(m_endingRecStems);
        paths.swap(m_endingEventPaths);
    }
    for (auto& s : stems) UnregisterOpenForWritingStem(FromUtf8(s));
    for (auto& p : paths) UnregisterOpenForWriting(FromUtf8(p));
}

// --- SD-card playback session.

HB_HANDLE CDevInfo::CreateEventPlayHandle() {
    // Makes concurrent first calls create only one object. A null result is stored, so the next
    // call tries again.
    std::lock_guard<std::mutex> lock(m_playLock);
    if (HB_HANDLE h = m_hEventPlay.load()) return h;
    HB_HANDLE h = apiCreateObj(kEventPlayTag, nullptr, nullptr, nullptr);
    m_hEventPlay = h;
    return h;
}

void CDevInfo::DisconnectEventPlay() {
    std::lock_guard<std::mutex> lock(m_playLock);
    // Cleared first, so a start answer arriving during or after this disconnect connects nothing.
    m_bPlayStartPending = false;
    m_byPlayChannel = 0;
    HB_HANDLE play = m_hEventPlay.load();
    if (!play) return;
    apiStopVideo(play);
    apiStopAudio(play);
    apiDisconnect2(play);
    // The session it was given is the live camera's: named no longer, so
    // that neither a release nor a full disconnect of this object closes it.
    apiSetConnInfo(play, kEventPlayTag, "", "", "", -1);
    m_nPlayConnState = DEVSTATE_DISCONNECTED;
}

void CDevInfo::PlayStartAnswered(uint32_t result) {
    std::lock_guard<std::mutex> lock(m_playLock);
    // A late answer (after Stop, a close or another start's answer) is
    // not this start's: it connects nothing.
    if (!m_bPlayStartPending.exchange(false)) return;
    // A channel 1..31 is used: 5 plays on channel 5, while 0 or 32 only marks the start refused.
    if (result < 1 || result > 31) {
        m_bPlayStartRefused = true;
        return;
    }
    // Only the first answer sets the channel. A later answer before a disconnect keeps it but
    // still sets the play state.
    if (m_byPlayChannel.load() == 0) {
        m_byPlayChannel = static_cast<uint8_t>(result);
        HB_HANDLE play = m_hEventPlay.load();
        const int sid = GetSID();
        // Connects only when the playback is not already in state 1, an object exists, the live
        // slot is connected and its session id is known.
        if (m_nPlayConnState.load() != 1 && play && IsConnected() && sid >= 0) {
            std::string uid, account, password;
            {
                // Taken inside m_playLock; this file always takes the two in that order.
                std::lock_guard<std::mutex> textLock(m_lock);
                uid = ToUtf8(m_csUID, 64);
                account = ToUtf8(m_csViewAcc, 64);
                password = ToUtf8(m_csViewPasswd, 64);
            }
            apiSetConnInfo(play, kEventPlayTag, uid.c_str(), account.c_str(), password.c_str(), sid);
            apiConnect(play, m_byPlayChannel.load());
            m_nPlayConnState = 1;
        }
    }
    m_nPlayState = 1;
}

void CDevInfo::PlayEnded() {
    // Moves 1 or 2 to 3 by compare-and-swap, so a state set concurrently to anything else is left
    // as it is.
    for (int from : {1, 2}) {
        int expected = from;
        if (m_nPlayState.compare_exchange_strong(expected, 3)) return;
    }
}

// --- Media.

int CDevInfo::StartVideo() {
    HB_HANDLE h = Current();
    if (!HasUID() || !h) return -1;
    // The exchange makes a second start return 1 without calling the library. The stops call it
    // only when the flag was set. Audio and talk-back follow the same pattern.
    if (m_bVideoOn.exchange(true)) return 1;
    return apiStartVideo(h);
}

void CDevInfo::StopVideo() {
    HB_HANDLE h = Current();
    if (!HasUID() || !h) return;
    if (m_bVideoOn.exchange(false)) apiStopVideo(h);
}

int CDevInfo::StartAudio() {
    HB_HANDLE h = Current();
    if (!HasUID() || !h) return -1;
    if (m_bAudioOn.exchange(true)) return 1;
    return apiStartAudio(h);
}

void CDevInfo::StopAudio() {
    HB_HANDLE h = Current();
    if (!HasUID() || !h) return;
    if (m_bAudioOn.exchange(false)) apiStopAudio(h);
}

int CDevInfo::StartSpeak() {
    HB_HANDLE h = Current();
    if (!HasUID() || !h) return -1;
    if (m_bSpeakOn.exchange(true)) return 1;
    return apiStartSpeak(h, -1);
}

void CDevInfo::StopSpeak() {
    HB_HANDLE h = Current();
    if (!HasUID() || !h) return;
    if (m_bSpeakOn.exchange(false)) apiStopSpeak(h);
}

// --- Recording.

std::string CDevInfo::NewRecordingFolder() const {
    return ToUtf8(PrepareOutputFolder(RecordingFolderName(), g_objSysSettings), kPathBuffer);
}

void CDevInfo::StartRecordingLocked() {
    HB_HANDLE h = Current();
    // Requires a connected slot with no regular recording already started.
    if (m_csUID.isEmpty() || !h || m_bRecStarted.load() || m_nState.load() != DEVSTATE_CONNECTED) return;
    m_bRecStarted = true;
    m_bRecording = true;
    // Device name, '_', the local time to the minute, then ".bin".
    const QString name = SafeFileNamePart(m_csDevName) + u'_' +
                         quillon::FormatLocalTime(quillon::LocalNow(), "%Y-%m-%d-%H-%M") + QStringLiteral(".bin");
    m_pRecPath = ToUtf8(FromUtf8(NewRecordingFolder()) + u'/' + name, kPathBuffer);
    // Registered before the library is asked to write the file.
    RegisterOpenForWritingStem(FromUtf8(StemOf(m_pRecPath)));
    apiStartRecording(h, m_pRecPath.c_str());
}

void CDevInfo::StopRecordingLocked() {
    HB_HANDLE h = Current();
    if (m_csUID.isEmpty() || !h || !m_bRecStarted.load()) return;
    // Both the video and the audio recorder are stopped before the stem is unregistered.
    apiStopRecording(h);
    apiStopAudioRecording(h);
    if (!m_pRecPath.empty()) UnregisterOpenForWritingStem(FromUtf8(StemOf(m_pRecPath)));
    m_pRecPath.clear();
    // Cleared last: whoever sees them clear finds the files closed.
    m_bRecording = false;
    m_bRecStarted = false;
}

void CDevInfo::RecordingWriteReport(int recording, int event) {
    if (recording != HB_REC_VIDEO || !m_bRecStarted.load()) return;
    // Without the slot lock: a stop holds it while it waits for the writer
    // that is reporting. A stop clears m_bRecording before m_bRecStarted, so
    // a report that raced with it is undone here.
    const bool writing = event == HB_REC_WRITE_RESUMED;
    const bool was = m_bRecording.exchange(writing);
    // Suppose a stop cleared m_bRecording, and then this report set it again. The stop's later
    // clear of m_bRecStarted is seen here, and the flag is put back to false.
    if (writing && !m_bRecStarted.load()) m_bRecording = false;
    // The tile is told only when the value actually changed.
    if (was != m_bRecording.load()) StateChanged();
}

void CDevInfo::StartRecording() {
    std::lock_guard<std::mutex> lock(m_lock);
    StartRecordingLocked();
}

void CDevInfo::StopRecording() {
    std::lock_guard<std::mutex> lock(m_lock);
    StopRecordingLocked();
}

bool CDevInfo::TryStartRecording() {
    // true means the body ran, even if its own checks made it do nothing. false means nothing
    // happened.
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    StartRecordingLocked();
    return true;
}

bool CDevInfo::TryStopRecording() {
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    StopRecordingLocked();
    return true;
}

void CDevInfo::StartEventRecording() {
    std::lock_guard<std::mutex> lock(m_lock);
    HB_HANDLE h = Current();
    if (m_csUID.isEmpty() || !h || m_bEventRecording.load() || m_nState.load() != DEVSTATE_CONNECTED) return;
    m_bEventRecording = true;
    // Read once, so the date and time parts come from the same instant.
    const std::tm now = quillon::LocalNow();
    const QString folder = FromUtf8(NewRecordingFolder());
    const QString base = folder + u'/' + SafeFileNamePart(m_csDevName) + QStringLiteral("_event_") +
                         quillon::FormatLocalTime(now, "%Y-%m-%d") + u'_' +
                         quillon::FormatLocalTime(now, "%H-%M-%S");
    // Never the name of a file that exists: motion that ends and starts
    // again within the second would truncate the first recording.
    QString path = base + QStringLiteral(".bin");
    // Tries base.bin, then base_1.bin and onward, skipping names whose .bin or .binS exists or
    // that are registered as open. After kMaxEventNameTries the last name tried is kept.
    for (int n = 1; n <= kMaxEventNameTries && (QFileInfo::exists(path) || QFileInfo::exists(path + u'S') ||
                                                 IsOpenForWriting(path));
         ++n)
        path = base + u'_' + QString::number(n) + QStringLiteral(".bin");
    m_pEventRecPath = ToUtf8(path, kPathBuffer);
    RegisterOpenForWriting(FromUtf8(m_pEventRecPath));
    // The audio companion is the same stem with ".binS".
    RegisterOpenForWriting(FromUtf8(StemOf(m_pEventRecPath) + ".binS"));
    apiStartEventRecording(h, m_pEventRecPath.c_str());
    // The audio event recording is started only while audio is on; it uses the same path.
    if (m_bAudioOn.load()) apiStartAudioEventRecording(h, m_pEventRecPath.c_str());
}

void CDevInfo::StopEventRecording() {
    std::lock_guard<std::mutex> lock(m_lock);
    HB_HANDLE h = Current();
    if (m_csUID.isEmpty() || !h || !m_bEventRecording.load()) return;
    // Both recorders are stopped before their files are unregistered and the flag is cleared.
    apiStopEventRecording(h);
    apiStopAudioEventRecording(h);
    if (!m_pEventRecPath.empty()) {
        UnregisterOpenForWriting(FromUtf8(m_pEventRecPath));
        UnregisterOpenForWriting(FromUtf8(StemOf(m_pEventRecPath) + ".binS"));
    }
    m_pEventRecPath.clear();
    m_bEventRecording = false;
}

std::string CDevInfo::RecPath() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pRecPath;
}

std::string CDevInfo::EventRecPath() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pEventRecPath;
}

// --- Commands and settings.

int CDevInfo::SendIOCtrl(int nIOType, const uint8_t* pData, int nSize) {
    HB_HANDLE h = Current();
    if (!HasUID() || !h || nSize < 0) return -1;
    return apiSendIOCtrl(h, nIOType, pData, static_cast<uint32_t>(nSize));
}

void CDevInfo::ReqRemoteSettings(int which) {
    using namespace ioctrl;
    // which 0 resets the remote values, then sends all nine requests. In kOne, index 0 is unused
    // so that which 1..8 indexes it directly; 1 requests stream control and 8 the supported
    // streams. Other values send nothing.
    static constexpr int32_t kAll[] = {GETSUPPORTSTREAM_REQ, GETTIMEZONE_REQ,     GETSTREAMCTRL_REQ,
                                       GETVIDEOMODE_REQ,     GETENVIRONMENT_REQ,  GETMOTIONDETECT_REQ,
                                       GETRECORD_REQ,        LISTWIFIAP_REQ,      DEVICEINFO_REQ};
    static constexpr int32_t kOne[] = {0,
                                       GETSTREAMCTRL_REQ,
                                       GETVIDEOMODE_REQ,
                                       GETENVIRONMENT_REQ,
                                       GETMOTIONDETECT_REQ,
                                       GETRECORD_REQ,
                                       LISTWIFIAP_REQ,
                                       DEVICEINFO_REQ,
                                       GETSUPPORTSTREAM_REQ};
    if (which == 0) {
        ResetRemoteValue();
        for (int32_t type : kAll) SendIOCtrl(type, ZeroRequest(type));
    } else if (which >= 1 && which <= 8) {
        SendIOCtrl(kOne[which], ZeroRequest(kOne[which]));
    }
}

void CDevInfo::ResetRemoteValue() {
    // Back to -1, the values these fields start with.
    m_nVideoQuality = -1;
    m_nVideoMode = -1;
    m_nEnvMode = -1;
    m_nMotionLevel = -1;
    m_nRecordType = -1;
    m_nWifiApCount = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stWifiAp.clear();
        m_stDevInfo = ioctrl::DeviceInfoResp{};
    }
    // Cleared after the record is emptied.
    m_bDevInfoRecv = false;
}

// --- Recording mode and plan.

void CDevInfo::SetRecType(const QString& recMode) {
    // Each position is '1' or not. "100" turns on event recording only, and a short or empty
    // string leaves the missing positions at 0.
    auto digit = [&](int i) -> uint8_t { return recMode.size() > i && recMode[i] == u'1' ? 1 : 0; };
    m_bEventRec = digit(0);
    m_bFullTimeRec = digit(1);
    m_bScheduleRec = digit(2);
}

void CDevInfo::SetRecPlan(const QStringList& days) {
    // Keeps at most seven days and pads with empty strings. A new list replaces the old one whole,
    // so a reader that holds the old list keeps it intact.
    auto plan = std::make_shared<QStringList>(days.mid(0, kPlanDays));
    while (plan->size() < kPlanDays) plan->append(QString());
    m_pRecPlan.store(std::move(plan));
}

QString CDevInfo::GetRecPlan(int day) const {
    if (day < 0 || day >= kPlanDays) return QStringLiteral("(null)");
    const std::shared_ptr<const QStringList> plan = m_pRecPlan.load();
    // A day beyond the plan's strings gives an empty string.
    return plan ? plan->value(day) : QString();
}

bool CDevInfo::IsScheduleRecTime() const {
    const std::tm now = quillon::LocalNow();
    // hh:30 still belongs to the first half hour.
    const int half = 2 * now.tm_hour + (now.tm_min > 30 ? 1 : 0);
    const QString plan = GetRecPlan(now.tm_wday);
    return half < plan.size() && plan[half] == u'1';
}

// --- Event list.

bool CDevInfo::AddEventLinkListElement(const ioctrl::CamEvent& event, uint32_t channel) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_events.size() >= kMaxEventNodes) return false;
    // Numbers follow the last node, so they restart at 1 after ClearEventLinkList.
    const uint32_t number = m_events.empty() ? 1 : m_events.back().number + 1;
    m_events.push_back({number, channel, event});
    return true;
}

size_t CDevInfo::EventCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events.size();
}

std::optional<SCamEventLinkList> CDevInfo::GetEventLinkListElement(uint32_t number) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // A linear search that returns a copy taken under the lock.
    for (const auto& e : m_events)
        if (e.number == number) return e;
    return std::nullopt;
}

std::vector<SCamEventLinkList> CDevInfo::EventList() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
}

void CDevInfo::ClearEventLinkList() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
    }
    m_nEventTotal = 0;
    m_bEventListDone = false;
}

// --- Records.

ioctrl::DeviceInfoResp CDevInfo::DevInfoRecord() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stDevInfo;
}

void CDevInfo::SetDevInfoRecord(const ioctrl::DeviceInfoResp& r) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stDevInfo = r;
    }
    // Set after the record is stored under the lock. A reader that sees true and then takes the
    // lock finds the new record.
    m_bDevInfoRecv = true;
}

std::vector<ioctrl::WifiAp> CDevInfo::WifiAps() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stWifiAp;
}

void CDevInfo::SetWifiAps(const std::vector<ioctrl::WifiAp>& aps) {
    std::vector<ioctrl::WifiAp> kept;
    for (const auto& ap : aps) {
        // Stops once kMaxWifiAps entries are kept. Entries with an empty SSID are skipped and do
        // not count.
        if (kept.size() >= ioctrl::kMaxWifiAps) break;
        if (ap.ssid[0] != 0) kept.push_back(ap);
    }
    const int count = static_cast<int>(kept.size());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stWifiAp = std::move(kept);
    }
    // The count is stored after the list, and it matches the kept entries.
    m_nWifiApCount = count;
}
