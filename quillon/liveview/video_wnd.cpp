/*
 * Implements one video tile drawn inside a shared view widget. It lays out title, video and status
 * bands, paints the tile's text, focus frame and snapshot icon, and routes decoded frames to a
 * child surface widget. Geometry from SetRect, or from the full-screen CreateRgn, becomes a
 * Regions set stored under m_csText, which painting, hit-testing and surface placement read.
 * Status reports from library threads are formatted where they arrive and handed to the GUI thread
 * through OnGuiThread. Surface visibility is an atomic gate that ApplySurface sets at once; AVPlay
 * drops frames while it is closed, and the widget's show or hide follows later on the GUI thread.
 */
#include "liveview/video_wnd.h"

#include "core/clock.h"
#include "core/output_folders.h"
#include "core/sys_settings.h"
#include "liveview/dev_info.h"
#include "liveview/pan_tilt_holder.h"
#include "liveview/status_line.h"
#include "liveview/tile_snapshot.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/sys/ini.h"
#include "platform/sys/tick.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "widgets/StaticEx.h"

#include <QApplication>
#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWidget>

namespace {

constexpr unsigned kStripLarge = 984;  // three 64-px icons
constexpr unsigned kStripSmall = 985;  // three 25-px icons
// Besides cropping the strip, the width of the snapshot icon rectangle is compared with this value
// to choose which of the two pixmaps DrawVWnd draws.
constexpr int kIconLarge = 64;
constexpr int kIconSmall = 25;
// Pictures wider than this get the large snapshot icon.
constexpr unsigned kLargeIconMinWidth = 1001;

// This build's colours: every fill and the focus frame black, every text white.
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kFocusedFill = kBlack;
const QColor kUnfocusedFill = kBlack;
const QColor kFocusFrame = kBlack;
const QColor kFocusedText = kWhite;
const QColor kUnfocusedText = kWhite;
// Colour of the recording or low-disk banner text in the title band.
const QColor kBanner(255, 0, 0);
// Pixels of exactly this colour become transparent in the snapshot icons.
const QColor kIconKey(0, 0, 255);

// Both tile fonts use this face, passed through platform::ui::MapFontFace first.
const QString kTileFace = QStringLiteral("メイリオ");

// Zero means no fixed width is set; a positive value from SetScreenWidth overrides the measured
// one.
std::atomic<int> g_fixedScreenWidth{0};
// Only the GUI thread refreshes this, so library threads read the last measured width, or 0 if
// none was ever taken.
std::atomic<int> g_screenWidth{0};

// Before a QApplication exists, no thread counts as the GUI thread.
bool OnGuiThreadNow() { return qApp && QThread::currentThread() == qApp->thread(); }

// A font whose cell (ascent + descent) is cellHeight pixels, as a font asked
// for by its cell height is.
QFont FontOfCellHeight(int cellHeight, QFont::Weight weight) {
    QFont f(platform::ui::MapFontFace(kTileFace));
    f.setWeight(weight);
    f.setPixelSize(cellHeight);
    const int h = QFontMetrics(f).height();
    // One proportional shrink, not re-measured: for cellHeight 16 and a measured height of 19, the
    // pixel size becomes 16*16/19 = 13; std::max keeps it at 1 or more.
    if (h > cellHeight) f.setPixelSize(std::max(1, cellHeight * cellHeight / h));
    return f;
}

// The first icon of a strip of square icons, its key colour transparent.
QPixmap FirstIconOf(unsigned id, int size) {
    const QPixmap strip = platform::ui::LoadBitmap(id);
    // A missing strip, or one smaller than one icon, yields a null pixmap; DrawVWnd checks isNull
    // before drawing.
    if (strip.isNull() || strip.width() < size || strip.height() < size) return QPixmap();
    QPixmap icon = strip.copy(0, 0, size, size);
    // MaskInColor masks out the pixels that match kIconKey, leaving the rest opaque.
    icon.setMask(QBitmap::fromImage(icon.toImage().createMaskFromColor(kIconKey.rgb(), Qt::MaskInColor)));
    return icon;
}

// Two 1-pixel frames: the rectangle's border, as a frame of it is drawn.
void FrameRect(QPainter& p, const QRect& r, const QColor& c) {
    // An empty rectangle draws nothing.
    if (r.width() <= 0 || r.height() <= 0) return;
    // Top, bottom, left and right edges, each 1 px thick and lying inside r.
    p.fillRect(QRect(r.x(), r.y(), r.width(), 1), c);
    p.fillRect(QRect(r.x(), r.y() + r.height() - 1, r.width(), 1), c);
    p.fillRect(QRect(r.x(), r.y(), 1, r.height()), c);
    p.fillRect(QRect(r.x() + r.width() - 1, r.y(), 1, r.height()), c);
}

// The web page about the relay mode, appended to the limit's text.
QString RelayHelpAddress() {
    platform::IniFile config;
    // The config is read again on each call; a missing key yields an empty address.
    config.load(platform::DeploymentConfigPath());
    return QString::fromStdString(config.get("liveview", "relay_help_url", ""));
}

}  // namespace

// Only the view is stored here; InitVar sets the drawing state.
CVideoWnd::CVideoWnd(QWidget* pView) : m_pView(pView) {}

// With an address, the address is appended right after the text, with no separator. Without one,
// trailing newlines are stripped and everything from the last blank line on is dropped. For
// example, "Limit reached.\n\nSee:\n" becomes "Limit reached.", because the "\n\n" is found at
// index 14. A blank line at index 0 cuts nothing.
QString CVideoWnd::RelayLimitText(const QString& text, const QString& helpAddress) {
    if (text.isEmpty()) return text;
    const QString address = helpAddress.trimmed();
    if (!address.isEmpty()) return text + address;
    QString body = text;
    while (body.endsWith(QLatin1Char('\n'))) body.chop(1);
    const qsizetype lastBreak = body.lastIndexOf(QStringLiteral("\n\n"));
    return lastBreak > 0 ? body.left(lastBreak) : body;
}

CVideoWnd::~CVideoWnd() = default;

// The brush argument is ignored. Icons and fonts are rebuilt, and every flag is reset, including
// the recording icon and the picture-shown flag.
void CVideoWnd::InitVar(short nFixChnNo, int bStretch, const QBrush* /*pBgnBrush*/) {
    m_nFixChnNo = nFixChnNo;
    m_bStretch = bStretch;
    m_bFocused = 0;
    m_nStatusMode = 4;
    m_nStatusValue = 0;
    m_bIconRecording = 0;
    m_bIconAudio = 0;
    m_bIconSpeak = 0;
    m_bPictureShown = 0;
    m_bmpIconLarge = FirstIconOf(kStripLarge, kIconLarge);
    m_bmpIconSmall = FirstIconOf(kStripSmall, kIconSmall);
    m_fontStatus = FontOfCellHeight(16, QFont::Normal);
    m_fontTitle = FontOfCellHeight(20, QFont::Bold);
    // Called for its side effect: on the GUI thread it caches the screen width that status
    // formatting on library threads later reads.
    ScreenWidth();  // kept for the library threads
    // Status text, failure flag and statistics are guarded together because library threads and
    // the GUI thread both touch them.
    std::lock_guard<std::mutex> lock(m_csText);
    m_stats = Statistics{};
    m_szStatus.clear();
    m_bStatusIsFailure = false;
}

// Snapshots the state that must survive, re-runs InitVar for the new number, then restores it. The
// recording icon and m_bPictureShown are not restored, so they end up 0.
void CVideoWnd::Renumber(short nFixChnNo) {
    const uint8_t focused = m_bFocused.load();
    const int statusValue = m_nStatusValue.load();
    const short statusMode = m_nStatusMode.load();
    const int audio = m_bIconAudio.load(), speak = m_bIconSpeak.load();
    QString status;
    bool failure = false;
    Statistics stats;
    {
        // The lock is dropped before InitVar, which takes the same non-recursive std::mutex
        // itself; holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(m_csText);
        status = m_szStatus;
        failure = m_bStatusIsFailure;
        stats = m_stats;
    }
    InitVar(nFixChnNo, m_bStretch.load(), nullptr);
    m_bFocused = focused;
    m_nStatusValue = statusValue;
    m_nStatusMode = statusMode;
    m_bIconAudio = audio;
    m_bIconSpeak = speak;
    std::lock_guard<std::mutex> lock(m_csText);
    m_szStatus = status;
    m_bStatusIsFailure = failure;
    m_stats = stats;
}

void CVideoWnd::OnCreate() {
    // Runs once: it does nothing without a view, or when a surface already exists.
    if (!m_pView || Surface()) return;
    Init(0, 0, 0, 0, m_pView);
    if (CStaticEx* surface = Surface()) {
        // Clicks and hover go to the view, which finds the tile.
        surface->setAttribute(Qt::WA_TransparentForMouseEvents);
        surface->hide();
    }
    // The gate starts closed, so AVPlay drops frames until ShowSreeen or SetOtherVideoAreaSize(0)
    // opens it.
    m_bSurfaceVisible = false;
}

CDevInfo* CVideoWnd::Slot() const {
    if (!m_pMgr) return nullptr;
    // Fast path: the slot at the tile's own index, kept only if it points back to this tile.
    CDevInfo* s = m_pMgr->GetDevInfoBy(static_cast<unsigned>(m_nFixChnNo));
    if (s && s->VideoWnd() == this) return s;
    // The camera list reorders both arrays together: the slot follows its tile.
    for (unsigned i = 0; i < kSlotCount; ++i) {
        CDevInfo* other = m_pMgr->GetDevInfoBy(i);
        if (other && other->VideoWnd() == this) return other;
    }
    // When no slot points back, the slot at the tile's own index is returned as it is, which may
    // be null.
    return s;
}

// --- Geometry.

void CVideoWnd::SetRect(int left, int top, int right, int bottom) {
    {
        std::lock_guard<std::mutex> lock(m_csText);
        // Negative extents clamp to 0 here, while CreateRgn receives the raw difference and treats
        // a non-positive size as a reason to hide the surface.
        m_rcTile = QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
    }
    // m_rcTile is stored first because CreateRgn reads its top-left through GetWindowRect.
    CreateRgn(right - left, bottom - top);
}

QRect CVideoWnd::GetWindowRect() const {
    std::lock_guard<std::mutex> lock(m_csText);
    return m_rcTile;
}

// Returns 0 when no tile is full screen, 1 when this tile is, and -1 when another tile covers the
// view.
short CVideoWnd::GetFullScrnState() const {
    if (!m_pMgr) return 0;
    const short full = m_pMgr->m_nWndNoFullScrn.load();
    if (full == -1) return 0;
    return m_pMgr->GetVideoWndBy(full) == this ? 1 : -1;
}

QRect CVideoWnd::GetRect() const {
    switch (GetFullScrnState()) {
    case 0: return GetWindowRect();
    case 1: return m_pView ? m_pView->rect() : QRect();
    // A tile behind another's full-screen tile has an empty rectangle.
    default: return QRect();
    }
}

// Letterboxes or pillarboxes the picture inside the band, after a 2 px inset on each side. For a
// 404x200 band and a 1280x720 picture, w=400 and h=200; 400/200 = 2 exceeds 1.78, so newWidth =
// 1280*200/720 = 355, margin = 22, and the video spans x 24 to 380. The long long products keep
// picW*h from overflowing int.
QRect CVideoWnd::CompuVideoRect(const QRect& band, unsigned picW, unsigned picH) {
    int left = band.x() + 2, right = band.x() + band.width() - 2;
    int top = band.y(), bottom = band.y() + band.height();
    const int w = right - left, h = bottom - top;
    // A degenerate band yields an empty rectangle at the inset origin.
    if (w <= 0 || h <= 0) return QRect(left, top, std::max(0, w), std::max(0, h));
    // A picture of unknown size counts as 16:9 in both directions.
    const bool known = picW > 0 && picH > 0;
    const double ratio = known ? double(picW) / double(picH) : 16.0 / 9.0;
    if (double(w) / double(h) > ratio) {
        const long long newWidth = known ? (long long)picW * h / picH : (long long)h * 160 / 90;
        const int margin = std::max(0, int((w - newWidth) / 2));
        left += margin;
        right -= margin;
    } else {
        const long long newHeight = known ? (long long)picH * w / picW : (long long)w * 90 / 160;
        const int margin = std::max(0, int((h - newHeight) / 2));
        top += margin;
        bottom -= margin;
    }
    return QRect(left, top, right - left, bottom - top);
}

void CVideoWnd::BuildRegions(const QRect& tile) {
    const int L = tile.x(), T = tile.y(), cx = tile.width(), cy = tile.height();
    Regions r;
    r.title = QRect(L, T, cx, kTitleHeight);
    // The band is what lies between the title band at the top and the status band at the bottom,
    // clamped to 0 height for short tiles.
    r.band = QRect(L, T + kTitleHeight, cx, std::max(0, cy - kTitleHeight - kStatusHeight));
    r.status = QRect(L, T + cy - kStatusHeight, cx, kStatusHeight);
    if (m_bStretch.load() == 0) {
        unsigned w = 0, h = 0;
        GetCurrentSize(w, h);
        r.video = CompuVideoRect(r.band, w, h);
    } else {
        // Stretch mode fills the band, less the same 2 px side insets, and ignores the picture's
        // size.
        r.video = QRect(r.band.x() + 2, r.band.y(), std::max(0, r.band.width() - 4), r.band.height());
    }
    // Bars around a letterboxed picture, filled by DrawVWnd.
    r.other = QRegion(r.band).subtracted(QRegion(r.video));
    {
        std::lock_guard<std::mutex> lock(m_csText);
        // All four parts are replaced as one struct, so readers never mix old and new geometry.
        m_rgn = r;
    }
    // A surface hidden to blank the tile stays hidden: its state text shows.
    if (Surface()) ApplySurface(m_bSurfaceWanted.load());
}

void CVideoWnd::CreateRgn(int cx, int cy) {
    // The old regions stay; only the surface is hidden, and m_bSurfaceWanted is left as it is, so
    // a later layout can show it again.
    if (cx <= 0 || cy <= 0) {
        ApplySurface(false);
        return;
    }
    BuildRegions(QRect(GetWindowRect().topLeft(), QSize(cx, cy)));
}

void CVideoWnd::CreateRgn() {
    // The full-screen tile covers the view, which covers the screen then.
    const QRect client = m_pView ? m_pView->rect() : QRect();
    BuildRegions(QRect(0, 0, client.width(), client.height()));
}

CVideoWnd::Regions CVideoWnd::CurrentRegions() const {
    std::lock_guard<std::mutex> lock(m_csText);
    return m_rgn;
}

QRect CVideoWnd::TitleRect() const { return CurrentRegions().title; }
QRect CVideoWnd::VideoRect() const { return CurrentRegions().video; }
QRect CVideoWnd::StatusRect() const { return CurrentRegions().status; }
QRegion CVideoWnd::OtherRegion() const { return CurrentRegions().other; }

// Only the full-screen tile has a snapshot icon. Both sizes leave 15 px to the right edge (79-64
// and 40-25), and the size follows the last decoded width.
QRect CVideoWnd::SnapshotIconRect() const {
    if (GetFullScrnState() != 1) return QRect();
    const QRect r = GetRect();
    const int right = r.x() + r.width();
    unsigned w = 0, h = 0;
    GetLastSize(w, h);
    // Below the title band, so that the channel text and the recording
    // banner never cover it.
    const int top = r.y() + kTitleHeight;
    if (w >= kLargeIconMinWidth) return QRect(right - 79, top + 10, kIconLarge, kIconLarge);
    return QRect(right - 40, top + 5, kIconSmall, kIconSmall);
}

short CVideoWnd::CheckClickVideoBtn(unsigned /*nFlags*/, const QPoint& point) const {
    const QRect icon = SnapshotIconRect();
    // nFlags is unused; outside full screen the icon rectangle is empty, so no click hits it.
    return !icon.isEmpty() && icon.contains(point) ? kClickSnapshot : kClickNone;
}

// --- Painting.

void CVideoWnd::DrawVWnd(QPainter& p) {
    CDevInfo* s = Slot();
    const short full = GetFullScrnState();
    // A tile hidden behind another's full-screen tile paints nothing.
    if (full == -1) return;
    const Regions r = CurrentRegions();
    // The focus look never applies in full screen.
    const bool focusLook = m_bFocused.load() && full != 1;
    const QColor fill = focusLook ? kFocusedFill : kUnfocusedFill;
    p.setBackgroundMode(Qt::TransparentMode);
    // Every area is filled with the same colour in this build, so focus shows only through the
    // frame drawn at the end.
    for (const QRect& part : r.other) p.fillRect(part, fill);
    p.fillRect(r.status, fill);
    p.fillRect(r.video, fill);
    p.fillRect(r.title, fill);

    const int state = s ? s->m_nState.load() : DEVSTATE_DISCONNECTED;
    // The icon lies over the picture: the view paints what of it lies
    // outside the surface, the surface the rest, over its picture.
    QPixmap snapshotIcon;
    QRect icon;
    if (state == DEVSTATE_CONNECTED && full == 1) {
        icon = SnapshotIconRect();
        // The rectangle's width tells which size SnapshotIconRect chose.
        snapshotIcon = icon.width() == kIconLarge ? m_bmpIconLarge : m_bmpIconSmall;
        if (!snapshotIcon.isNull()) p.drawPixmap(icon.topLeft(), snapshotIcon);
    }
    if (CStaticEx* surface = Surface())
        surface->SetOverlay(snapshotIcon, icon.topLeft() - surface->geometry().topLeft());

    // The painter's font is restored after each band; PaintStateText also draws with it.
    const QFont previous = p.font();
    const QColor textColour = m_bFocused.load() ? kFocusedText : kUnfocusedText;
    p.setFont(m_fontStatus);
    p.setPen(textColour);
    p.drawText(r.status.adjusted(10, 2, 0, 0), Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, StatusText());
    p.setFont(previous);

    const bool named = state == DEVSTATE_CONNECTING || state == DEVSTATE_CONNECTED;
    // The device name appears only while connecting or connected; otherwise the 1-based number, so
    // index 0 shows "1".
    const QString title = named && s ? s->GetDevName() : QString::number(m_nFixChnNo + 1);
    p.setFont(m_fontTitle);
    p.drawText(r.title.adjusted(10, 3, 0, 0), Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, title);
    p.setFont(previous);

    // Called after the title so the banner and channel text lie over the title band.
    DrawMultiCH(p);

    // A visible surface paints its own picture over the video area (Qt
    // repaints it with the view); a hidden one leaves room for the state.
    if (!m_bSurfaceVisible.load()) PaintStateText(p, r, previous, textColour);

    if (focusLook) {
        const QRect t = GetWindowRect();
        // Two nested 1 px frames give a 2 px border over the tile, with its bottom row excluded.
        const QRect outer(t.x(), t.y(), t.width(), t.height() - 1);
        FrameRect(p, outer, kFocusFrame);
        FrameRect(p, outer.adjusted(1, 1, -1, -1), kFocusFrame);
    }
}

QString CVideoWnd::StateText() const {
    // An empty result means no state text; the connected state and other unnamed states also give
    // none.
    if (m_bSurfaceVisible.load()) return QString();
    CDevInfo* s = Slot();
    switch (s ? s->m_nState.load() : DEVSTATE_DISCONNECTED) {
        case DEVSTATE_DISCONNECTING: return QStringLiteral("Disconnecting ....");
        case DEVSTATE_DISCONNECTED: return QStringLiteral("Disconnected");
        case DEVSTATE_CONNECTING: return QStringLiteral("Connecting ....");
        default: return QString();
    }
}

void CVideoWnd::PaintStateText(QPainter& p, const Regions& r, const QFont& previous, const QColor& colour) {
    const QString text = StateText();
    if (text.isEmpty()) return;
    p.setFont(previous);
    p.setPen(colour);
    // Centred in the video rectangle, which the hidden surface leaves uncovered.
    p.drawText(r.video, Qt::TextSingleLine | Qt::AlignHCenter | Qt::AlignVCenter, text);
}

void CVideoWnd::DrawMultiCH(QPainter& p) {
    const QFont previous = p.font();
    p.setFont(m_fontTitle);
    p.setBackgroundMode(Qt::TransparentMode);
    // Cleared on each paint, so ChannelText and BannerText report what the last paint drew.
    m_strChannel.clear();
    m_strBanner.clear();
    CDevInfo* s = Slot();
    if (!s) {
        p.setFont(previous);
        return;
    }
    const bool connected = s->m_nState.load() == DEVSTATE_CONNECTED;
    // Session mode 1 is timed only while painted. The first paint sets the start tick, and each
    // paint moves the last tick. For a start of 1000 and a last tick of 92000, 91000/1000 = 91 >
    // 90 fires the limit. In this mode neither banner nor channel is drawn.
    if (connected && GetStatistics().mode == 1) {
        const uint32_t now = platform::TickCount();
        if (s->m_dwRelayStartTick.load() == 0) s->m_dwRelayStartTick = now;
        s->m_dwRelayLastTick = now;
        if ((s->m_dwRelayLastTick.load() - s->m_dwRelayStartTick.load()) / 1000 > 90) {
            // Only the start tick is cleared here: the rest, with its box,
            // runs after the paint.
            s->m_dwRelayStartTick = 0;
            RelayLimitReached();
        }
        p.setFont(previous);
        return;
    }

    // Banner priority: low disk, then manual, full-time, and finally schedule recording, the last
    // only within its scheduled time.
    const bool lowDisk = g_objSysSettings.m_bFreeSpaceLow.load();
    QString banner;
    if (lowDisk)
        banner = QStringLiteral("＜空き容量不足＞");
    else if (s->m_bManualRec.load())
        banner = QStringLiteral("●録画中");
    else if (s->m_bFullTimeRec.load())
        banner = QStringLiteral("FULLTIME REC");
    else if (s->m_bScheduleRec.load() && s->IsScheduleRecTime())
        banner = QStringLiteral("SCHEDULE REC");

    const QRect title = CurrentRegions().title;
    const int right = title.x() + title.width();
    // Even the low-disk banner shows only on a connected tile.
    const bool showBanner = connected && (s->m_bRecording.load() || lowDisk);
    // The banner is 150 px wide, right-aligned to bannerRight.
    auto drawBanner = [&](int bannerRight) {
        m_strBanner = banner;
        p.setPen(kBanner);
        p.drawText(QRect(bannerRight - 150, title.y() + 3, 150, title.height() - 3),
                   Qt::TextSingleLine | Qt::AlignRight | Qt::AlignTop, banner);
    };
    // With several streams, "CH n" sits in a 40 px box at the right edge, and the banner ends 6 px
    // before it. For right=640 the box spans 600 to 640 and the banner 444 to 594.
    if (connected && s->m_nStreamCount.load() > 1) {
        m_strChannel = QStringLiteral("CH %1").arg(s->m_nChannel.load() + 1);
        const QRect channelBox(right - 40, title.y() + 3, 40, title.height() - 3);
        if (showBanner) drawBanner(channelBox.x() - 6);
        p.setPen(m_bFocused.load() ? kFocusedText : kUnfocusedText);
        p.drawText(channelBox, Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, m_strChannel);
    } else if (showBanner) {
        drawBanner(right - 6);
    }
    p.setFont(previous);
}

QString CVideoWnd::ChannelText() const { return m_strChannel; }
QString CVideoWnd::BannerText() const { return m_strBanner; }

void CVideoWnd::RelayLimitReached() {
    // Queued even on the GUI thread: no box runs inside a paint.
    QPointer<QWidget> view = m_pView;
    QMetaObject::invokeMethod(
        &m_queueContext,
        [this, view] {
            CDevInfo* s = Slot();
            if (!s) return;
            CleanSreeen();
            // The slot is disconnected and its timeout flag set before the box opens, so a modal
            // box does not hold up the disconnect.
            s->DisconnectDev(2);
            s->m_bRelayTimeout = true;
            const QString text = RelayLimitText(platform::ui::LoadString(kStrRelayLimit), RelayHelpAddress());
            // The tile may go while the box is open: only the view is used after it.
            platform::ui::MessageBox(view, text, platform::ui::LoadString(kStrAppTitle),
                                     platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
            if (!view) return;
            // The pan-tilt overlay is found by object name under the view.
            QWidget* overlay = view->findChild<QWidget*>(QString::fromLatin1(kPanTiltObjectName));
            if (overlay && overlay->isVisible()) overlay->hide();
        },
        Qt::QueuedConnection);
}

// --- Media and status.

void CVideoWnd::AVPlay(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize) {
    if (!m_bSurfaceVisible.load()) {
        // While the gate is closed, frames are counted and dropped before reaching the decoder
        // path.
        ++m_nFramesGated;
        return;
    }
    ++m_nFramesPassed;
    // Cleared once frames flow; ApplySurface sets it to 1 again on every show or hide.
    if (CStaticEx* surface = Surface()) surface->m_bEraseBkgnd = 0;
    CVideo::AVPlay(pData, nSize, pFrmInfo, nFrmInfoSize);
}

// A negative width counts as 0, which means not fixed.
void CVideoWnd::SetScreenWidth(int w) { g_fixedScreenWidth = std::max(0, w); }

// A fixed width wins. Otherwise the primary screen's available width is measured on the GUI thread
// only; other threads get the cached value.
int CVideoWnd::ScreenWidth() {
    const int fixed = g_fixedScreenWidth.load();
    if (fixed > 0) return fixed;
    if (OnGuiThreadNow()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) g_screenWidth = screen->availableGeometry().width();
    }
    return g_screenWidth.load();
}

bool CVideoWnd::SlotOver() const {
    CDevInfo* s = Slot();
    // A missing slot or one without a UID counts as over, just as a disconnecting or disconnected
    // one does.
    if (!s || !s->HasUID()) return true;
    const int state = s->m_nState.load();
    return state == DEVSTATE_DISCONNECTING || state == DEVSTATE_DISCONNECTED;
}

void CVideoWnd::ClearStatusLine(bool all) {
    OnGuiThread([this, all] {
        {
            std::lock_guard<std::mutex> lock(m_csText);
            // With all false, a failure text stays, so an error's explanation survives later
            // clears.
            if (!all && m_bStatusIsFailure) return;
            m_szStatus.clear();
            m_bStatusIsFailure = false;
        }
        RepaintBands();
    });
}

void CVideoWnd::SlotStateChanged() {
    OnGuiThread([this] {
        if (SlotOver()) {
            CDevInfo* s = Slot();
            {
                std::lock_guard<std::mutex> lock(m_csText);
                // A failure text is kept only while its slot still has a UID.
                if (!s || !s->HasUID() || !m_bStatusIsFailure) {
                    m_szStatus.clear();
                    m_bStatusIsFailure = false;
                }
            }
            // The arrow belongs to the selected camera's connection.
            if (m_pMgr && s && m_pMgr->GetDevInfoBy(static_cast<unsigned>(m_pMgr->m_nSelDevIndex.load())) == s)
                HidePanTiltOverlay();
        }
        if (m_pView) m_pView->update(GetRect());
    });
}

void CVideoWnd::SetStatus(int /*nType*/, void* pObj, int nValue, const char16_t* pcsInfo, short nVWndMode) {
    CDevInfo* s = Slot();
    if (!s || !s->HasUID()) {
        ClearStatusLine(true);
        return;
    }
    // An error on the first channel ends its session (the manager has begun
    // the disconnect by now): its text says why, and stays.
    const bool failure = nValue < 0 && pObj && pObj == s->GetP2PHandle(0);
    // A report on an ended session clears only non-failure text.
    if (SlotOver() && !failure) {
        ClearStatusLine(false);
        return;
    }
    m_nStatusValue = nValue;
    m_nStatusMode = nVWndMode;

    // Value 3, or a null info string, gives an empty line.
    QString text = nValue == 3 || !pcsInfo ? QString() : QString::fromUtf16(pcsInfo);
    // Value 3 or a negative value makes Snapshot refuse until a later statistics report marks a
    // picture as shown.
    const bool clearsPicture = nValue == 3 || nValue < 0;
    const bool statistics = nValue == 4;
    Statistics stats;
    // The size this report writes into the status line; the picture counts
    // as shown by the report that knows its size, so the line and the
    // letterbox never disagree (a picture decoded after the report waits
    // for the next one).
    unsigned reportW = 0, reportH = 0;
    if (statistics) {
        // The size first: a frame is counted in the session's values before
        // it is decoded, so values read after a known size include its frame.
        GetLastSize(reportW, reportH);
        auto* h = static_cast<HB_HANDLE>(pObj);
        // Online count and mode are zeroed first, so a failed query leaves 0.
        stats.online = 0;
        stats.mode = 0;
        apiGetObjInfo(h, HB_INFO_ONLINE_NUMBER, &stats.online);
        apiGetObjInfo(h, HB_INFO_SESSION_MODE, &stats.mode);
        apiGetObjInfo(h, HB_INFO_FRAME_RATE, &stats.frameRate);
        apiGetObjInfo(h, HB_INFO_BYTE_RATE, &stats.byteRate);
        // Any full-screen tile forces layout mode 4 for every tile's line.
        const int mode = m_pMgr && m_pMgr->m_nWndNoFullScrn.load() != -1 ? 4 : nVWndMode;
        // Recorded as the size BuildRegions reads through GetCurrentSize, so the letterbox matches
        // the size the line reports.
        SetCurrentSize(reportW, reportH);
        // The byte rate times 8 is passed as a bit rate.
        liveview::StatusLineValues v{liveview::ConnectionModeName(stats.mode), int(reportW), int(reportH),
                                     stats.frameRate, stats.byteRate * 8.0, stats.online};
        text = liveview::ReportStatusLine(ScreenWidth(), mode, v);
    }
    // Everything is captured by value; the GUI-thread part only stores results and relayouts.
    OnGuiThread([this, text, failure, clearsPicture, statistics, stats, reportW, reportH] {
        {
            std::lock_guard<std::mutex> lock(m_csText);
            m_szStatus = text;
            m_bStatusIsFailure = failure;
            if (statistics) m_stats = stats;
        }
        if (clearsPicture) m_bPictureShown = 0;
        if (statistics) {
            // The regions are rebuilt, and the picture counted as shown, only when the surface is
            // visible and the report knew a size.
            if (m_bSurfaceVisible.load() && reportW > 0 && reportH > 0) {
                if (GetFullScrnState() == 1)
                    CreateRgn();
                else
                    CreateRgn(GetWindowRect().width(), GetWindowRect().height());
                m_bPictureShown = 1;
            }
        }
        RepaintBands();
    });
    // A surface left holding the last picture is blanked, until the next
    // picture when the session goes on.
    if (nValue < 0 && Surface() && Surface()->picture()) {
        CleanSreeen();
        m_bBlankedByError = !SlotOver();
    }
}

// Re-lays out the last statistics line from the stored m_stats, without querying the library, for
// instance after a layout mode change.
void CVideoWnd::SetStatus(short nVWndMode) {
    CDevInfo* s = Slot();
    if (SlotOver()) {
        // All text, including a failure's, is cleared only when the slot is gone or has no UID.
        ClearStatusLine(!s || !s->HasUID());
        return;
    }
    const int last = m_nStatusValue.load();
    if (last == 4) {
        const int mode = m_pMgr && m_pMgr->m_nWndNoFullScrn.load() != -1 ? 4 : nVWndMode;
        unsigned w = 0, h = 0;
        GetLastSize(w, h);
        SetCurrentSize(w, h);
        std::lock_guard<std::mutex> lock(m_csText);
        liveview::StatusLineValues v{liveview::ConnectionModeName(m_stats.mode), int(w), int(h), m_stats.frameRate,
                                     m_stats.byteRate * 8.0, m_stats.online};
        m_szStatus = liveview::LayoutStatusLine(ScreenWidth(), mode, v);
        m_bStatusIsFailure = false;
    } else if (last == 3) {
        // After a value-3 report, only non-failure text is cleared; other values keep their line.
        ClearStatusLine(false);
    }
    RepaintBands();
}

QString CVideoWnd::StatusText() const {
    std::lock_guard<std::mutex> lock(m_csText);
    return m_szStatus;
}

CVideoWnd::Statistics CVideoWnd::GetStatistics() const {
    std::lock_guard<std::mutex> lock(m_csText);
    return m_stats;
}

int CVideoWnd::Snapshot(QString* pSavedPath) {
    // Nothing is written until a statistics report has marked a picture as shown.
    if (!m_bPictureShown.load()) return kSnapshotNoPicture;
    const QString folder = PrepareOutputFolder(SnapshotFolderName(), g_objSysSettings);
    CDevInfo* s = Slot();
    const QString stem = liveview::SnapshotStem(folder, s ? s->GetDevName() : QString(), quillon::LocalNow());

    QString path;
    QByteArray bytes;
    // MJPEG streams save the JPEG of the shown frame; other codecs encode the full decoded frame
    // as PNG.
    if (CodecId() == MEDIA_CODEC_VIDEO_MJPEG) {
        // The JPEG as the camera sent it.
        const ShownFrame frame = GetShownFrame();
        if (frame.jpeg.isEmpty()) return kSnapshotNoPicture;
        bytes = frame.jpeg;
        path = stem + QStringLiteral(".jpg");
    } else {
        const ShownFrame frame = GetFullFrame();
        if (frame.image.isNull()) return kSnapshotNoPicture;
        bytes = liveview::EncodePng(frame.image);
        if (bytes.isEmpty()) return kSnapshotNotWritten;
        path = stem + QStringLiteral(".png");
    }
    if (!liveview::WriteWholeFile(path, bytes)) return kSnapshotNotWritten;
    // The path is reported only on success.
    if (pSavedPath) *pSavedPath = path;
    return kSnapshotSaved;
}

// --- Surface.

void CVideoWnd::CleanSreeen() {
    // Clearing m_bSurfaceWanted keeps a later relayout from showing the surface again.
    m_bBlankedByError = false;
    m_bSurfaceWanted = false;
    ApplySurface(false);
    OnGuiThread([this] {
        if (m_pView) m_pView->update(GetWindowRect());
    });
}

void CVideoWnd::ShowSreeen() {
    if (Surface()) SetOtherVideoAreaSize(0);
}

void CVideoWnd::ShowAgainAfterError() {
    // Only a surface blanked by an error report, on a session that still goes on, is shown again.
    if (!m_bBlankedByError.load() || SlotOver()) return;
    m_bBlankedByError = false;
    SetOtherVideoAreaSize(0);
}

void CVideoWnd::SetOtherVideoAreaSize(int bHasWndMax) {
    // A nonzero argument hides the surface but leaves m_bSurfaceWanted as it is, so ReplaceSurface
    // or a relayout can restore it.
    if (!bHasWndMax) m_bSurfaceWanted = true;
    const bool show = !bHasWndMax && !GetWindowRect().isEmpty();
    ApplySurface(show);
}

void CVideoWnd::ReplaceSurface() { ApplySurface(m_bSurfaceWanted.load() && !GetWindowRect().isEmpty()); }

void CVideoWnd::IconSetAudio(int bShow) {
    m_bIconAudio = bShow;
    Repaint();
}

void CVideoWnd::IconSetSpeak(int bShow) {
    m_bIconSpeak = bShow;
    Repaint();
}

void CVideoWnd::IconSetRecording(int bShow) {
    // exchange returns the old value, so only a change repaints.
    if (m_bIconRecording.exchange(bShow) != bShow) Repaint();
}

void CVideoWnd::ApplySurface(bool visible) {
    // The gate changes now; the widget follows on the GUI thread.
    m_bSurfaceVisible = visible && Surface() != nullptr;
    if (!Surface()) return;
    OnGuiThread([this, visible] {
        CStaticEx* surface = Surface();
        // m_surfaceAlive is checked because this runs later, when the surface may be gone.
        if (!surface || !m_surfaceAlive) return;
        // A later call may have changed its mind meanwhile: the gate decides.
        if (visible && m_bSurfaceVisible.load()) {
            surface->setGeometry(VideoRect());
            surface->m_bEraseBkgnd = 1;
            surface->show();
        } else if (!m_bSurfaceVisible.load()) {
            surface->hide();
            surface->m_bEraseBkgnd = 1;
            // The hidden surface also drops the picture it holds.
            surface->dropPicture();
        }
    });
}

void CVideoWnd::Repaint() {
    OnGuiThread([this] {
        if (m_pView) m_pView->update();
    });
}

void CVideoWnd::RepaintBands() {
    OnGuiThread([this] {
        if (!m_pView) return;
        const Regions r = CurrentRegions();
        QRegion bands = QRegion(r.title).united(r.status);
        // The video area is repainted only while the surface is hidden, because the state text is
        // painted there.
        if (!m_bSurfaceVisible.load()) bands += r.video;
        m_pView->update(bands);
    });
}

void CVideoWnd::OnGuiThread(std::function<void()> fn) {
    // On the queue context's thread the function runs inline, so its effects are visible before
    // OnGuiThread returns; other threads queue it.
    if (QThread::currentThread() == m_queueContext.thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(&m_queueContext, std::move(fn), Qt::QueuedConnection);
}
