// CDevInfo: the program's model of one camera slot. It owns the eight
// session objects of the camera's stream channels (tag slot x 8 + channel)
// and wraps the session functions in operations that keep the slot's flags
// and state in step: connect and three kinds of disconnect; video, audio and
// talk-back; manual and event recording with their file names; commands and
// the settings requests. It also holds what the program reads about the
// camera: identity, connection state, recording mode and weekly plan, the
// values command replies fill in, and the SD-card event list.
//
// Threads. Operations run on the GUI thread, the reply worker, the library's
// callback threads and its disconnect thread. One lock guards the strings,
// paths, lists and the device-information record; flags and numbers are
// atomics. No lock is held across a call that waits for threads that may
// call back in (disconnects, media stops, release). A recording's start or
// stop and its flag change in one step under the lock; the frame threads
// only try the lock (TryStartRecording / TryStopRecording) and leave the
// decision to the next frame when it is taken.
#pragma once

#include "halbrisk/session.h"
#include "liveview/event_play_link.h"
#include "liveview/ioctrl_catalogue.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CVideoWnd;

constexpr int DEVSTATE_CONNECTING = 1;
constexpr int DEVSTATE_CONNECTED = 2;
constexpr int DEVSTATE_DISCONNECTING = 4;
constexpr int DEVSTATE_DISCONNECTED = 8;

constexpr int kSlotChannels = 8;
// The tag of the SD-card playback session.
constexpr uint32_t kEventPlayTag = 888;
// The most events one search keeps; later ones are dropped.
constexpr size_t kMaxEventNodes = 65535;

// One node of the SD-card event list.
struct SCamEventLinkList {
    uint32_t number = 0;   // 1 for the first node, then +1
    uint32_t channel = 0;
    ioctrl::CamEvent event;
};

class CDevInfo {
public:
    // Creates the eight session objects (tags nGridOrder x 8 + channel), then
    // SetDevInfo(name, uid, account, password, -1).
    CDevInfo(int nGridOrder, CVideoWnd* pVideoWnd, const QString& name = QString(), const QString& uid = QString(),
             const QString& account = QString(), const QString& password = QString());
    // Stops media and recordings, disconnects and releases every session
    // object (waiting for their threads).
    virtual ~CDevInfo();
    CDevInfo(const CDevInfo&) = delete;
    CDevInfo& operator=(const CDevInfo&) = delete;

    // Identity. The connection information goes to every session object (the
    // library keeps at most 23 bytes of each text); a sid other than -1 is
    // stored. A new UID forgets the last camera's remote values.
    void SetDevInfo(const QString& name, const QString& uid, const QString& account, const QString& password,
                    int sid);
    // Gives the slot a camera (or, with empty texts, empties it) as the
    // loader would fill it from a new row: SetDevInfo with sid -1, every day
    // plan all '0', RecMode "000", the start-pass and wanted flags, the relay
    // flag and the reconnect count cleared, the remote values reset. Add,
    // import and delete all go through it, so no camera inherits anything of
    // the one the slot held before.
    void AssignCamera(const QString& name, const QString& uid, const QString& account, const QString& password);
    // Renames the camera and nothing else: the session objects keep their
    // connection information, so a live session is neither forgotten nor
    // left open by the next disconnect.
    void SetDevName(const QString& name);
    QString GetDevName() const;
    QString GetUID() const;
    QString GetViewAcc() const;
    QString GetViewPasswd() const;
    int GetSID() const { return m_nSID.load(); }
    HB_HANDLE GetP2PHandle(int index) const;
    HB_HANDLE GetEventPlayHandle() const { return m_hEventPlay.load(); }
    // The SD-card playback session object, created on first use (tag 0
    // until a start answer connects it). The slot owns it: a disconnect
    // stops it (keeping the platform session it shares), and it is released
    // with the slot. Null when the library cannot make one.
    HB_HANDLE CreateEventPlayHandle();
    // Its callbacks go through this link (user pointer: the link).
    CEventPlayLink& EventPlayLink() { return m_eventPlayLink; }
    // Stops the playback session's threads and channel, keeping the live
    // platform session, and marks it not connected.
    void DisconnectEventPlay();
    // The camera's answer to a play request (0x31B command 16) with the
    // channel it plays on. Counted only while a start is pending: a channel
    // 1..31 (never the live channel 0) connects the playback session over
    // the slot's open platform session and makes the state playing; any
    // other value connects nothing and marks the start refused.
    void PlayStartAnswered(uint32_t result);
    // The camera's end of the playback (0x31B command 7): ended, when
    // playing or paused.
    void PlayEnded();
    bool HasUID() const;

    bool IsConnected() const { return m_nState.load() == DEVSTATE_CONNECTED; }
    bool IsDisconnected() const { return m_nState.load() == DEVSTATE_DISCONNECTED; }
    bool IsStartVideo() const { return m_bVideoOn.load(); }
    bool IsStartSpeak() const { return m_bSpeakOn.load(); }
    bool IsUserWantConnected() const { return m_bUserWantConn.load(); }
    bool IsAlreadyConnWhenStart() const { return m_bAlreadyConnWhenStart.load(); }
    bool IsRelayModeTimeout() const { return m_bRelayTimeout.load(); }
    // The camera refused the view password (-20009): nothing connects it by
    // itself again until the user selects it, edits it, or restarts.
    bool IsPasswordRefused() const { return m_bPasswordRefused.load(); }
    void SetUserConnWantConnected(bool b) { m_bUserWantConn = b; }
    void SetAlreadyConnWhenStart(bool b) { m_bAlreadyConnWhenStart = b; }

    // -1: no UID, no channel-0 object or no view password. 1: already
    // connecting or connected, or a disconnect still runs (refused). Else the
    // connect's result (0). nDevType is not used.
    int ConnectDev(int nDevType, bool startVideoOnConnect);
    // 0 and 1 return once the session's threads have ended (1 keeps the
    // platform session); 2 disconnects asynchronously and the slot becomes
    // DISCONNECTED when the library's completion runs.
    void DisconnectDev(int mode);
    // The completion of the asynchronous disconnect (user: the slot).
    static void DisconnectRespose1(int result, long user);
    // Ends extra stream channel c (1..7) alone, keeping the platform session
    // that channel 0 and the other channels share. Safe on that channel's
    // own library threads.
    void EndChannel(int c);

    int StartVideo();
    void StopVideo();
    int StartAudio();
    void StopAudio();
    int StartSpeak();
    void StopSpeak();
    // Start only on a connected slot. Each is one step under the slot lock.
    void StartRecording();
    void StopRecording();
    void StartEventRecording();
    void StopEventRecording();
    // The frame threads' forms: nothing (false) when the lock is taken.
    bool TryStartRecording();
    bool TryStopRecording();
    // Whether a regular recording is started (it may be waiting for its
    // disk: m_bRecording tells whether frames are being written).
    bool RecordingStarted() const { return m_bRecStarted.load(); }
    // What the library's writer reported about a recording of this slot
    // (HB_OnRecWrite's recording and event): m_bRecording
    // follows the regular video recording's writes. Any thread.
    void RecordingWriteReport(int recording, int event);

    // -1 without UID or session object; else the library's result.
    int SendIOCtrl(int nIOType, const uint8_t* pData, int nSize);
    int SendIOCtrl(int nIOType, const ioctrl::Bytes& data) {
        return SendIOCtrl(nIOType, data.data(), static_cast<int>(data.size()));
    }
    void ReqRemoteSettings(int which);
    void ResetRemoteValue();

    void SetRecType(const QString& recMode);
    void SetRecPlan(const QStringList& days);  // w0..w6, Sunday first
    QString GetRecPlan(int day) const;         // "(null)" outside 0..6
    bool IsScheduleRecTime() const;

    // False (nothing added) once the list holds kMaxEventNodes.
    bool AddEventLinkListElement(const ioctrl::CamEvent& event, uint32_t channel);
    size_t EventCount() const;
    // The node with that running number, if any (a copy).
    std::optional<SCamEventLinkList> GetEventLinkListElement(uint32_t number) const;
    std::vector<SCamEventLinkList> EventList() const;
    // Empties the list and resets the total and the done flag.
    void ClearEventLinkList();

    // The last device-information reply (a copy) and the access points.
    ioctrl::DeviceInfoResp DevInfoRecord() const;
    void SetDevInfoRecord(const ioctrl::DeviceInfoResp& r);
    std::vector<ioctrl::WifiAp> WifiAps() const;
    // Stores at most 32 entries with a non-empty SSID; the count follows.
    void SetWifiAps(const std::vector<ioctrl::WifiAp>& aps);

    // The current recording paths (empty when none runs).
    std::string RecPath() const;
    std::string EventRecPath() const;

    CVideoWnd* VideoWnd() const { return m_pVideoWnd; }
    // Tells the tile that m_nState changed (every change of the slot's own
    // operations does; the manager's connected report too).
    void StateChanged();

    // ---- fields other parts read and write ----
    const int m_nGridOrder;
    std::atomic<int> m_nChannel{0};
    std::atomic<int> m_nSID{-1};
    std::atomic<int> m_nServType{0xFFFF};
    std::atomic<int> m_nState{DEVSTATE_DISCONNECTED};
    std::atomic<bool> m_bStartVideoOnConn{false};
    std::atomic<int> m_nLastStatus{0};
    std::atomic<bool> m_bRemoteReqSent{false};
    std::atomic<uint32_t> m_dwRelayStartTick{0};
    std::atomic<uint32_t> m_dwRelayLastTick{0};
    std::atomic<bool> m_bRelayTimeout{false};
    std::atomic<bool> m_bPasswordRefused{false};
    std::atomic<bool> m_bUserWantConn{false};
    std::atomic<int> m_nReconnCount{0};
    std::atomic<bool> m_bAlreadyConnWhenStart{false};

    std::atomic<bool> m_bVideoOn{false};
    std::atomic<bool> m_bAudioOn{false};
    std::atomic<bool> m_bSpeakOn{false};
    // True only while a started regular recording writes frames: a write
    // that failed clears it until the library reports the writes resumed.
    std::atomic<bool> m_bRecording{false};
    std::atomic<bool> m_bEventRecording{false};
    std::atomic<uint8_t> m_bEventRec{0};
    std::atomic<uint8_t> m_bFullTimeRec{0};
    std::atomic<uint8_t> m_bScheduleRec{0};
    std::atomic<uint8_t> m_bManualRec{0};
    std::atomic<bool> m_bMotionAlarm{false};

    std::atomic<bool> m_bDevInfoRecv{false};
    std::atomic<int> m_nWifiApCount{-1};
    std::atomic<int> m_nVideoQuality{-1};
    std::atomic<int> m_nVideoMode{-1};
    std::atomic<int> m_nEnvMode{-1};
    std::atomic<int> m_nMotionLevel{-1};
    std::atomic<int> m_nRecordType{-1};
    std::atomic<int> m_nStreamCount{0};
    std::atomic<bool> m_bPasswdAnswered{false};
    std::atomic<bool> m_bPasswdAccepted{false};

    std::atomic<uint32_t> m_nEventTotal{0};
    std::atomic<bool> m_bEventListDone{false};
    std::atomic<uint8_t> m_byPlayChannel{0};
    std::atomic<int> m_nPlayConnState{DEVSTATE_DISCONNECTED};
    std::atomic<int> m_nPlayState{0};
    // A play request was sent and its start answer is awaited: only then
    // does a start answer connect the playback session. Cleared by the
    // answer, by Stop, by closing the playback window and by a disconnect.
    std::atomic<bool> m_bPlayStartPending{false};
    // The awaited start answer named no channel a playback can use.
    std::atomic<bool> m_bPlayStartRefused{false};

private:
    HB_HANDLE Current() const;
    // The start and stop bodies; the slot lock is held.
    void StartRecordingLocked();
    void StopRecordingLocked();
    // Recording paths whose files a disconnect is still closing; released
    // from the files-open registry once it has ended.
    void ReleaseEndedRecordings();
    std::string NewRecordingFolder() const;

    CVideoWnd* const m_pVideoWnd;
    std::array<HB_HANDLE, kSlotChannels> m_hP2P{};
    std::atomic<HB_HANDLE> m_hEventPlay{nullptr};
    CEventPlayLink m_eventPlayLink;
    // Orders the start answer's connect against the playback's disconnect.
    std::mutex m_playLock;
    tagDisconnParam m_stDisconnParam{};

    std::atomic<bool> m_bRecStarted{false};  // set and cleared with the start and stop, under m_lock
    mutable std::mutex m_lock;  // the texts, paths, lists and records below
    QString m_csDevName, m_csUID, m_csViewAcc, m_csViewPasswd;
    std::string m_pRecPath;       // the stem is registered as open for writing
    std::string m_pEventRecPath;  // video and audio files registered
    std::vector<std::string> m_endingRecStems;
    std::vector<std::string> m_endingEventPaths;
    ioctrl::DeviceInfoResp m_stDevInfo;
    std::vector<ioctrl::WifiAp> m_stWifiAp;
    std::vector<SCamEventLinkList> m_events;
    // The weekly plan, replaced whole: the frame threads read it without the lock.
    std::atomic<std::shared_ptr<const QStringList>> m_pRecPlan;
};
