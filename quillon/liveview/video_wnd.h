// CVideoWnd: one tile of the video wall, showing one camera slot. It is a
// stream sink (CVideo) with a rectangle of the view, a status value and
// text, indicator flags and a focus flag.
//
// This is the part of the tile the manager and the slots call; painting,
// the status line's wording and the layouts complete it behind the same
// members.
//
// Threads. The tile is created, laid out and destroyed on the GUI thread.
// The manager calls AVPlay, SetStatus, CleanSreeen, SetOtherVideoAreaSize and
// the icon setters from library threads too: every widget effect of such a
// call is queued to the GUI thread and dies with the tile, and the frame gate
// reads a "surface visible" flag that every hide or show sets at once, before
// its queued widget call, so frames stop the moment the surface is hidden.
#pragma once

#include "liveview/video.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QBrush;
class QWidget;

class CVideoWnd : public CVideo {
public:
    // pView: the widget the tile paints on and whose child the surface is
    // (may be null: a tile without a window drops every frame).
    explicit CVideoWnd(QWidget* pView);
    ~CVideoWnd() override;

    // Tile number (position in the manager's arrays) and stretch flag; clears
    // the focus, the status and the icons. pBgnBrush is not used.
    void InitVar(short nFixChnNo, int bStretch, const QBrush* pBgnBrush);
    // Creates the hidden surface on the view (once the view exists).
    void OnCreate();

    // The tile's rectangle in the view; an empty one takes it off the wall
    // (the surface hides).
    void SetRect(int left, int top, int right, int bottom);
    QRect Rect() const;

    // The frame gate: a frame, audio included, goes to the sink only while
    // the surface is visible.
    void AVPlay(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize);

    // One status report: keeps its value and text and repaints. nType and
    // pObj are kept for the status line.
    void SetStatus(int nType, void* pObj, int nValue, const char16_t* pcsInfo, short nVWndMode);
    // Lays the status line out for another wall mode.
    void SetStatus(short nVWndMode);
    int StatusValue() const { return m_nStatusValue.load(); }
    QString StatusText() const;
    short StatusMode() const { return m_nStatusMode.load(); }

    // Hides the surface and blanks the tile.
    void CleanSreeen();
    // Shows the surface again (SetOtherVideoAreaSize with 0).
    void ShowSreeen();
    // 0: shows the surface over the tile's video area (hides it when the tile
    // has no rectangle); anything else hides it and drops its picture.
    void SetOtherVideoAreaSize(int bHasWndMax);
    bool SurfaceVisible() const { return m_bSurfaceVisible.load(); }

    void IconSetAudio(int bShow);
    void IconSetSpeak(int bShow);
    void IconSetRecording(int bShow);

    short FixChnNo() const { return m_nFixChnNo; }

    std::atomic<int> m_bIconRecording{0};
    std::atomic<int> m_bIconAudio{0};
    std::atomic<int> m_bIconSpeak{0};
    std::atomic<int> m_bStretch{0};
    std::atomic<uint8_t> m_bFocused{0};

    // Frames the gate let through and dropped (for tests and the status line).
    std::atomic<uint64_t> m_nFramesPassed{0};
    std::atomic<uint64_t> m_nFramesGated{0};

private:
    // Runs fn on the GUI thread: at once when called there, else queued; a
    // queued call is dropped when the tile is gone by then.
    void OnGuiThread(std::function<void()> fn);
    void Repaint();
    void ApplySurface(bool visible);

    QPointer<QWidget> m_pView;
    // The context of the tile's queued calls: destroyed with the tile, which
    // drops the calls still waiting.
    QObject m_queueContext;
    short m_nFixChnNo = 0;
    std::atomic<bool> m_bSurfaceVisible{false};
    std::atomic<int> m_nStatusValue{0};
    std::atomic<short> m_nStatusMode{4};
    mutable std::mutex m_csText;  // guards the status text and the rectangle
    QString m_szStatus;
    QRect m_rcTile;
};
