// CVideoWnd: one tile of the video wall, showing one camera slot. It is a
// stream sink (CVideo) whose surface sits in the middle of a rectangle of the
// view; the tile itself is no window. Around the surface it paints, on the
// view, a 22-pixel title band (camera name or tile number, channel text,
// recording banner) and an 18-pixel status band (the status line), the
// state text while the surface is hidden, the focus frame and, full screen,
// the snapshot icon.
//
// Rectangles are in view client coordinates as QRect, whose exclusive right
// and bottom edges are x() + width() and y() + height(): a tile set with
// SetRect(0, 0, 640, 480) covers pixels 0..639 x 0..479.
//
// Threads. The tile is created, laid out, painted and destroyed on the GUI
// thread. The manager calls AVPlay, SetStatus (with a report), CleanSreeen,
// SetOtherVideoAreaSize and the icon setters from library threads too: every
// widget effect of such a call is queued to the GUI thread and dies with the
// tile, and the frame gate reads a "surface visible" flag that every hide or
// show sets at once, before its queued widget call, so frames stop the moment
// the surface is hidden. A report's status line is formatted on the library
// thread; the text, the statistics and the region rebuild reach the GUI
// thread in one queued call, so painting and the mode-only SetStatus always
// see a report whole.
#pragma once

#include "liveview/video.h"

#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CDevInfo;
class CVideoWndMgr;
class QBrush;
class QColor;
class QPainter;
class QWidget;

class CVideoWnd : public CVideo {
public:
    static constexpr int kTitleHeight = 22;
    static constexpr int kStatusHeight = 18;
    // The view's child with this object name is the pan/tilt overlay: the
    // relay limit hides it when it cuts a connection.
    static constexpr const char* kPanTiltObjectName = "pantilt";
    // Codes of CheckClickVideoBtn.
    static constexpr short kClickSnapshot = 3;
    static constexpr short kClickNone = -1;
    // Results of Snapshot.
    static constexpr int kSnapshotSaved = 0;
    static constexpr int kSnapshotNoPicture = -1;
    static constexpr int kSnapshotNotWritten = -2;
    // The relay connection's viewing limit: cut from this many ms on.
    static constexpr uint32_t kRelayLimitMs = 91000;
    // String ids of the relay limit's box.
    static constexpr uint32_t kStrAppTitle = 57344;
    static constexpr uint32_t kStrRelayLimit = 2024;
    // The relay limit's box text: `text` followed by the help page's address;
    // with no address, without its last paragraph, which only leads to it.
    static QString RelayLimitText(const QString& text, const QString& helpAddress);

    // The statistics of the last statistics report.
    struct Statistics {
        float frameRate = 0;  // frames per second
        float byteRate = 0;   // bytes per millisecond
        uint8_t online = 0;   // viewers
        uint8_t mode = 255;   // 0 direct, 1 relay, 2 LAN, 255 before a report
    };

    // pView: the widget the tile paints on and whose child the surface is
    // (may be null: a tile without a window drops every frame).
    explicit CVideoWnd(QWidget* pView);
    ~CVideoWnd() override;

    // Tile number (position in the manager's arrays) and stretch flag; clears
    // the focus, the statistics, the status and the icons, loads the icons
    // and fonts. pBgnBrush is not used.
    void InitVar(short nFixChnNo, int bStretch, const QBrush* pBgnBrush);
    // The camera list moved this tile, with its camera, to position nFixChnNo:
    // InitVar, keeping what the tile shows of that camera (its focus, its
    // sound and talk icons, and its status line with the report it was built
    // from). GUI thread.
    void Renumber(short nFixChnNo);
    // The manager whose slot array and full-screen tile number the tile
    // reads (borrowed; it outlives its tiles). Without one the tile shows no
    // camera and is never full screen.
    void SetManager(const CVideoWndMgr* pMgr) { m_pMgr = pMgr; }
    // Creates the hidden surface on the view (once the view exists).
    void OnCreate();

    // ---- Geometry (GUI thread) ----

    // Stores the tile rectangle (right and bottom exclusive) and rebuilds the
    // regions for its size; an empty one takes the tile off the wall (the
    // surface hides, the regions keep their shapes).
    void SetRect(int left, int top, int right, int bottom);
    // Rebuilds the regions for a tile of cx x cy at the stored top-left
    // corner and shows the surface over the video area; with cx or cy 0 it
    // only hides the surface.
    void CreateRgn(int cx, int cy);
    // The same for the full-screen tile, over the view's client rectangle.
    void CreateRgn();
    // Where the manager paints the tile: the tile rectangle when no tile is
    // full screen, the view's client rectangle when this tile is, an empty
    // rectangle when another tile is.
    QRect GetRect() const;
    // The stored tile rectangle.
    QRect GetWindowRect() const;
    QRect Rect() const { return GetWindowRect(); }
    // 0 no tile full screen, 1 this one, -1 another.
    short GetFullScrnState() const;

    // The video area in the middle band for a picture of picW x picH (16:9
    // while either is 0): 2 px off the band's left and right, then centred at
    // the picture's aspect, the rest of the band being "other".
    static QRect CompuVideoRect(const QRect& band, unsigned picW, unsigned picH);
    // The regions' bounding boxes as last built, and "other" (the middle band
    // less the video area).
    QRect TitleRect() const;
    QRect VideoRect() const;
    QRect StatusRect() const;
    QRegion OtherRegion() const;

    // The snapshot icon's square as DrawVWnd draws it (64 px at (right - 79,
    // top + 10) when the last picture is wider than 1,000 px, else 25 px at
    // (right - 40, top + 5), in the painted rectangle); empty unless this tile
    // is full screen.
    QRect SnapshotIconRect() const;
    // 3 when this tile is full screen and point lies in its snapshot icon,
    // else -1. nFlags is not used.
    short CheckClickVideoBtn(unsigned nFlags, const QPoint& point) const;

    // ---- Painting (GUI thread) ----

    // Paints the tile on the view's painter (the manager calls it for each
    // tile whose GetRect is not empty, after its own background). The relay
    // limit is checked here; what it does beyond clearing the start tick runs
    // in a queued call after the paint.
    void DrawVWnd(QPainter& p);
    // The title band's channel text and recording banner, and the relay limit
    // check (a step of DrawVWnd).
    void DrawMultiCH(QPainter& p);
    // The channel text and the banner the last paint drew (empty when none).
    QString ChannelText() const;
    QString BannerText() const;

    // ---- Media and status ----

    // The frame gate: a frame, audio included, goes to the sink only while
    // the surface is visible.
    void AVPlay(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize);

    // One status report of session pObj (value nValue, text pcsInfo, wall
    // mode nVWndMode); any thread. A statistics report (4) reads the session's
    // statistics and builds the statistics line. nType is not used.
    void SetStatus(int nType, void* pObj, int nValue, const char16_t* pcsInfo, short nVWndMode);
    // Lays the statistics line out for another wall mode (GUI thread).
    void SetStatus(short nVWndMode);
    // The slot's connection state changed (any thread): a line of a session
    // that is over goes, unless it says why the session failed; the tile is
    // repainted, and the pan/tilt arrow of the selected camera goes with
    // its connection.
    void SlotStateChanged();
    int StatusValue() const { return m_nStatusValue.load(); }
    // The wall mode of the last report.
    short StatusMode() const { return m_nStatusMode.load(); }
    // The status line. The text of the last error report on the slot's
    // first channel stays there after its session is over, until the next
    // connect attempt reports.
    QString StatusText() const;
    // The state text the tile shows over its video area while the surface
    // is hidden ("Connecting ....", "Disconnecting ....", "Disconnected";
    // free tiles are disconnected); empty while the surface shows.
    QString StateText() const;
    Statistics GetStatistics() const;
    bool PictureShown() const { return m_bPictureShown.load() != 0; }

    // The screen width W the statistics line's wording follows: read from
    // the primary screen on the GUI thread and kept for other threads. A
    // value above 0 fixes it (tests); 0 follows the screen again.
    static void SetScreenWidth(int w);
    static int ScreenWidth();

    // Saves the picture shown: the last JPEG as received for Motion JPEG
    // (".jpg"), else a PNG of the decoded picture at its full size, as
    // "<output root>/Snapshot/<name>_<YYYY-mm-dd>_<HH-MM-SS>.<ext>". 0 saved
    // (pSavedPath gets the path), -1 no picture shown yet, -2 the folder or
    // file refused or the image not written whole. GUI thread.
    int Snapshot(QString* pSavedPath = nullptr);

    // ---- Surface ----

    // Hides the surface and blanks the tile; layouts keep it hidden until
    // it is shown again, so the tile's state text stays in sight.
    void CleanSreeen();
    // Shows the surface again (SetOtherVideoAreaSize with 0).
    void ShowSreeen();
    // After an error report blanked the surface of a session that goes on
    // (channel 0 still streaming): shows it again. Nothing when the surface
    // was blanked for another reason or the slot's session is ending.
    void ShowAgainAfterError();
    // 0: shows the surface over the tile's video area (hides it when the tile
    // has no rectangle) and from then on every layout places it; anything
    // else hides it for now and drops its picture (leaving full screen shows
    // it again).
    void SetOtherVideoAreaSize(int bHasWndMax);
    // Places the surface as the layouts do: shown when it was last shown
    // rather than blanked, and the tile has a rectangle (back from another
    // tile's full screen).
    void ReplaceSurface();
    bool SurfaceVisible() const { return m_bSurfaceVisible.load(); }

    void IconSetAudio(int bShow);
    void IconSetSpeak(int bShow);
    void IconSetRecording(int bShow);

    short FixChnNo() const { return m_nFixChnNo; }
    // The camera slot this tile shows (null without a manager).
    CDevInfo* Slot() const;

    std::atomic<int> m_bIconRecording{0};
    std::atomic<int> m_bIconAudio{0};
    std::atomic<int> m_bIconSpeak{0};
    std::atomic<int> m_bStretch{0};
    std::atomic<uint8_t> m_bFocused{0};

    // Frames the gate let through and dropped (for tests and the status line).
    std::atomic<uint64_t> m_nFramesPassed{0};
    std::atomic<uint64_t> m_nFramesGated{0};

private:
    struct Regions {
        QRect title, band, video, status;
        QRegion other;
    };

    // Runs fn on the GUI thread: at once when called there, else queued; a
    // queued call is dropped when the tile is gone by then.
    void OnGuiThread(std::function<void()> fn);
    void Repaint();
    // Invalidates the title and status bands of the view, and the video area
    // while it shows the state text.
    void RepaintBands();
    void ApplySurface(bool visible);
    void BuildRegions(const QRect& tile);
    Regions CurrentRegions() const;
    void RelayLimitReached();
    void PaintStateText(QPainter& p, const Regions& r, const QFont& previous, const QColor& colour);
    // Sets the status line on the GUI thread (failure: the text says why the
    // session failed and outlives it).
    void SetStatusLine(const QString& text, bool failure);
    // Empties the status line unless it says why a session failed (all:
    // that too).
    void ClearStatusLine(bool all);
    bool SlotOver() const;

    const CVideoWndMgr* m_pMgr = nullptr;
    QPointer<QWidget> m_pView;
    // The context of the tile's queued calls: destroyed with the tile, which
    // drops the calls still waiting.
    QObject m_queueContext;
    short m_nFixChnNo = 0;
    std::atomic<bool> m_bSurfaceVisible{false};
    // Shown by ShowSreeen or SetOtherVideoAreaSize(0), taken back by
    // CleanSreeen: whether the layouts place the surface.
    std::atomic<bool> m_bSurfaceWanted{false};
    // The surface was blanked by an error report alone (see ShowAgainAfterError).
    std::atomic<bool> m_bBlankedByError{false};
    std::atomic<int> m_nStatusValue{0};
    std::atomic<short> m_nStatusMode{4};
    std::atomic<int> m_bPictureShown{0};

    QFont m_fontStatus;
    QFont m_fontTitle;
    QPixmap m_bmpIconLarge;  // the camera icon of strip 984, keyed
    QPixmap m_bmpIconSmall;  // of strip 985
    QString m_strChannel;    // GUI thread only
    QString m_strBanner;     // GUI thread only

    mutable std::mutex m_csText;  // guards the status text, the statistics, the rectangle and the regions
    QString m_szStatus;
    bool m_bStatusIsFailure = false;  // m_szStatus says why the last session failed
    Statistics m_stats;
    QRect m_rcTile;
    Regions m_rgn;
};
