// CVideoWndMgr: the live-view manager. It owns the 16 tiles and the 16
// camera slots, registers its frame, status and command callbacks on all
// 128 session objects, fills the slots from device_info (or with the
// command-line camera), decides per frame whether a slot records, reacts to
// status reports, and runs the command-reply worker: replies are copied into
// a bounded queue by the library's command thread and applied to the slots
// by one worker thread, which also raises the camera-event alarm (event log
// row, alarm mail, event recording, alarm sound).
//
// Threads. Construction, destruction and the lookups of the GUI run on the
// GUI thread. The callbacks run on the library's threads; GetDevPtr,
// GetVWndPtr and GetDeviceAlarmStat also there. The slot and tile arrays are
// fixed arrays of atomic pointers, so a reorder never tears a lookup.
// Destruction stops the worker, waits for callbacks still running, destroys
// the slots (joining their threads) and only then the tiles, so no callback
// ever reaches a freed tile.
#pragma once

#include "halbrisk/session.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd.h"

#include <QBrush>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::ui {
class CWnd;
}

// One queued command message.
struct ST_QUEUE_SENDIO {
    uint32_t nTag = 0;
    int32_t nIOType = 0;
    void* pObj = nullptr;  // the receiving session object (borrowed)
    int32_t nIOSize = 0;   // clamped to the record
    uint8_t pIOData[ioctrl::kMaxRecord] = {};
};

constexpr int kSlotCount = 16;
// When this many messages wait, new ones are dropped.
constexpr size_t kMaxQueuedReplies = 4096;
// The command the control panel gets when low disk space stops a manual
// recording.
constexpr unsigned kCmdStopRecordingButton = 32785;

class CVideoWndMgr {
public:
    // pParent: the view the tiles belong to (may be null: tiles without
    // surfaces). nVWndMode has no effect; the manager starts with one tile.
    CVideoWndMgr(QWidget* pParent, int nVWndMode);
    virtual ~CVideoWndMgr();
    CVideoWndMgr(const CVideoWndMgr&) = delete;
    CVideoWndMgr& operator=(const CVideoWndMgr&) = delete;

    // The library's callbacks (user: the manager).
    static void OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned nTag, void* param);
    static void OnStatus(int nType, int nValue, void* pObj, unsigned nTag, void* param);
    static void OnRecvIOCtrl(int nIOType, char* pIOData, int nIODataSize, void* pObj, unsigned nTag, void* param);

    // Copies one message into the queue (dropped when the queue is full).
    void AppendIOCtrl(int nIOType, const char* pIOData, int nIODataSize, void* pObj, unsigned nTag);
    // Applies one message to its slot, as the worker does. A message of a type
    // not handled, of no slot, or too short for what its handler reads
    // changes nothing.
    void DispatchReply(const ST_QUEUE_SENDIO& node);

    CDevInfo* GetDevInfoBy(unsigned index) const;
    CVideoWnd* GetVideoWndBy(short index) const;
    CDevInfo* GetDevPtr(unsigned nTag) const;
    CVideoWnd* GetVWndPtr(unsigned nTag) const;
    CDevInfo* GetEmptyDevInfo(int row) const;
    // Replaces both arrays by the 16 entries given (the camera list's moves).
    void SetDevWndInfos(const std::array<CDevInfo*, kSlotCount>& newSlots,
                        const std::array<CVideoWnd*, kSlotCount>& newTiles);
    void ReloadRecFileMaxTime();
    bool GetDeviceAlarmStat() const;
    // The status text of a value (at most 1023 UTF-16 units and a zero).
    static void Code2Str(int nValue, char16_t* pBuffer);
    static QString Code2Str(int nValue);
    void ReadDevInfosFromDB();

    // Stores the layout and repaints (the wall lays it out). From a library
    // thread it is queued and dropped when the manager is gone.
    void SetMode(int nVWndMode);
    // Where command 32785 goes (the control panel); null: nowhere.
    void SetCtrlPanelWnd(platform::ui::CWnd* pWnd) { m_pCtrlPanel.store(pWnd); }

    // Messages waiting, and dropped because the queue was full.
    size_t QueuedReplies() const;
    uint64_t DroppedReplies() const { return m_nDroppedReplies.load(); }
    // Messages the worker has finished (dispatched or dropped).
    uint64_t HandledReplies() const { return m_nHandledReplies.load(); }

    std::atomic<int> m_nVWndMode{1};
    std::atomic<short> m_nWndNoFullScrn{-1};
    std::atomic<int> m_nSelDevIndex{0};
    std::atomic<int> m_bStopThread{0};
    std::atomic<uint32_t> m_dwAlarmSoundTick{0};

private:
    // Counts a callback in; false (and counted out) once the manager stops.
    class CallbackScope;
    void OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned nTag);
    void OnStatus(int nType, int nValue, void* pObj, unsigned nTag);
    void RecordingDecision(CDevInfo& s, CVideoWnd* t);
    void ConnectedSequence(int nType, void* pObj, CDevInfo& s, CVideoWnd* t, int channel, const char16_t* text);
    void DoHandleRecvIOCtrl();
    void CameraEventAlarm(CDevInfo& s, const uint8_t* d, size_t n);
    void ConnectStreams(CDevInfo& s, const uint8_t* d, size_t n);
    void PlayRecordReply(CDevInfo& s, const uint8_t* d, size_t n);
    void StopAlarmSoundAfterLimit();

    QPointer<QWidget> m_pView;
    QBrush m_brBackground;
    QObject m_queueContext;  // queued calls die with the manager
    // Owned, in creation order; the arrays below are the current order.
    std::array<std::unique_ptr<CVideoWnd>, kSlotCount> m_ownedTiles;
    std::array<std::unique_ptr<CDevInfo>, kSlotCount> m_ownedSlots;
    std::array<std::atomic<CVideoWnd*>, kSlotCount> m_arrVideoWnd{};
    std::array<std::atomic<CDevInfo*>, kSlotCount> m_arrDevInfo{};

    std::atomic<platform::ui::CWnd*> m_pCtrlPanel{nullptr};
    std::atomic<int> m_nInCallback{0};

    mutable std::mutex m_csIOCtrl;
    std::condition_variable m_cvIOCtrl;
    std::deque<std::unique_ptr<ST_QUEUE_SENDIO>> m_listIOCtrl;
    std::atomic<uint64_t> m_nDroppedReplies{0};
    std::atomic<uint64_t> m_nHandledReplies{0};
    std::thread m_hThreadIOCtrl;
};
