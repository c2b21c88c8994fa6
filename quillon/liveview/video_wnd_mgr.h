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
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QPainter;

namespace platform::ui {
class CWnd;
}

// Wall layouts: the number of tiles shown.
enum ENUM_MODE { MODE_1 = 1, MODE_4 = 4, MODE_6 = 6, MODE_9 = 9, MODE_16 = 16 };

// One cell of a wall layout in view client coordinates (right and bottom
// excluded); tile -1 marks a cell without a tile (painted black).
struct WallCell {
    int tile = -1;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const WallCell&) const = default;
};

// The cells of layout nVWndMode (1, 4, 6, 9, 16) in a W x H client area, in
// tile order: 2-pixel gaps, outer cells reaching the edges, and the one-tile
// layout leaving a 1-pixel edge at the right and bottom for tile
// nSelDevIndex. Any other layout has no cells.
std::vector<WallCell> WallLayoutCells(int nVWndMode, int W, int H, int nSelDevIndex);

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
    // A recording writer's report (HB_OnRecWrite): the slot's recording
    // state follows it; a failure runs the disk guard at once and, unless
    // the disk is full, logs event 67; a resumption runs the guard again.
    static void OnRecWrite(int recording, int event, int error, void* handle, unsigned nTag, void* param);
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
    // The names of the cameras the last read left out because an older row
    // had their slot already.
    const QStringList& LeftOutCameras() const { return m_leftOutCameras; }

    // --- The wall: layouts, focus, hit test, painting (GUI thread).

    // Leaves full screen, lays the wall out for nVWndMode, moves the focus
    // off tiles that disappear, stores the layout and repaints. From a
    // library thread it is queued (dropped when the manager is gone). A
    // value other than 1, 4, 6, 9, 16 lays nothing out but is stored.
    void SetMode(int nVWndMode);
    // Lay the wall out in m_rcClient for 1, 4, 6, 9, 16 tiles; no repaint;
    // nothing while m_rcClient is empty (the view has no size yet).
    void CalcuMode0();
    void CalcuMode1();
    void CalcuMode2();
    void CalcuMode3();
    void CalcuMode4();
    // Lays the wall out again in the current layout.
    void CalcuCurrentMode();
    // Takes every tile off the wall (empty rectangles).
    void VideoWndRectNull(int nVWndMode = MODE_1, int nPage = 0);
    // Paints the background and no-tile regions, then every tile shown.
    void DrawVWnd(QPainter& painter);
    // Focuses tile nCurWndIndex only; returns the (highest) index that had
    // the focus before, -1 when none. bDoTalkSound has no effect.
    short SetFocusBy(short nCurWndIndex, bool bDoTalkSound = true);
    void KillFocusAllWnd();
    // The full-screen tile while there is one, else the lowest focused
    // tile; -1 when none.
    short GetFocusWndIndex() const;
    CVideoWnd* GetVideoWndFocused() const;
    // The full-screen tile while there is one, else the lowest tile whose
    // rectangle holds the point (right and bottom edges excluded); -1 when none.
    short GetHitWndIndexBy(const QPoint& point) const;
    // Stores the full-screen tile; -1 lays the wall out again (no repaint).
    void SetWndIndexFullScrn(short nWndNoFullScrn);
    // 1 hides the surfaces of every tile but nWndIndexExcluded, 0 shows them
    // again; other values do nothing.
    void ChgOtherWndSize(short nOpType, short nWndIndexExcluded);
    // What SetMode runs to leave full screen: the view's double-click
    // handler (null: none).
    void SetDblClkHandler(std::function<void(unsigned, QPoint)> fn) { m_fnDblClk = std::move(fn); }
    const QRegion& BackgroundRegion() const { return m_rgnBackground; }
    const QRegion& NoTileRegion() const { return m_rgnNoTile; }
    // The wall's background colour (red 24, green 100, blue 104).
    static QColor BackgroundColour();
    // Where command 32785 goes (the control panel); null: nowhere.
    void SetCtrlPanelWnd(platform::ui::CWnd* pWnd) { m_pCtrlPanel.store(pWnd); }

    // Messages waiting, and dropped because the queue was full.
    size_t QueuedReplies() const;
    uint64_t DroppedReplies() const { return m_nDroppedReplies.load(); }
    // Messages the worker has finished (dispatched or dropped).
    uint64_t HandledReplies() const { return m_nHandledReplies.load(); }

    QRect m_rcClient;  // the view's client rectangle (the view keeps it)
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
    void OnRecWrite(int recording, int event, int error, unsigned nTag);
    void RecordingDecision(CDevInfo& s, CVideoWnd* t);
    void ConnectedSequence(int nType, void* pObj, CDevInfo& s, CVideoWnd* t, int channel, const char16_t* text);
    void DoHandleRecvIOCtrl();
    void CameraEventAlarm(CDevInfo& s, const uint8_t* d, size_t n);
    void ConnectStreams(CDevInfo& s, const uint8_t* d, size_t n);
    void PlayRecordReply(CDevInfo& s, const uint8_t* d, size_t n);
    void StopAlarmSoundAfterLimit();
    void ApplyLayout(int nVWndMode);
    void SetModeNow(int nVWndMode);

    QPointer<QWidget> m_pView;
    QBrush m_brBackground;
    QBrush m_brBlack{Qt::black};
    QRegion m_rgnBackground;
    QRegion m_rgnNoTile;
    std::function<void(unsigned, QPoint)> m_fnDblClk;
    QObject m_queueContext;  // queued calls die with the manager
    // Owned, in creation order; the arrays below are the current order.
    std::array<std::unique_ptr<CVideoWnd>, kSlotCount> m_ownedTiles;
    std::array<std::unique_ptr<CDevInfo>, kSlotCount> m_ownedSlots;
    std::array<std::atomic<CVideoWnd*>, kSlotCount> m_arrVideoWnd{};
    std::array<std::atomic<CDevInfo*>, kSlotCount> m_arrDevInfo{};
    QStringList m_leftOutCameras;

    std::atomic<platform::ui::CWnd*> m_pCtrlPanel{nullptr};
    std::atomic<int> m_nInCallback{0};

    mutable std::mutex m_csIOCtrl;
    std::condition_variable m_cvIOCtrl;
    std::deque<std::unique_ptr<ST_QUEUE_SENDIO>> m_listIOCtrl;
    std::atomic<uint64_t> m_nDroppedReplies{0};
    std::atomic<uint64_t> m_nHandledReplies{0};
    std::thread m_hThreadIOCtrl;
};
