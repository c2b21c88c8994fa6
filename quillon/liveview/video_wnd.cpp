#include "liveview/video_wnd.h"

#include "widgets/StaticEx.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

CVideoWnd::CVideoWnd(QWidget* pView) : m_pView(pView) {}

CVideoWnd::~CVideoWnd() = default;

void CVideoWnd::InitVar(short nFixChnNo, int bStretch, const QBrush* /*pBgnBrush*/) {
    m_nFixChnNo = nFixChnNo;
    m_bStretch = bStretch;
    m_bFocused = 0;
    m_nStatusMode = 4;
    m_nStatusValue = 0;
    m_bIconRecording = 0;
    m_bIconAudio = 0;
    m_bIconSpeak = 0;
    std::lock_guard<std::mutex> lock(m_csText);
    m_szStatus.clear();
}

void CVideoWnd::OnCreate() {
    if (!m_pView || Surface()) return;
    Init(0, 0, 0, 0, m_pView);
    if (Surface()) Surface()->hide();
    m_bSurfaceVisible = false;
}

void CVideoWnd::SetRect(int left, int top, int right, int bottom) {
    {
        std::lock_guard<std::mutex> lock(m_csText);
        m_rcTile = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }
    if (right <= left || bottom <= top) ApplySurface(false);
}

QRect CVideoWnd::Rect() const {
    std::lock_guard<std::mutex> lock(m_csText);
    return m_rcTile;
}

void CVideoWnd::AVPlay(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize) {
    if (!m_bSurfaceVisible.load()) {
        ++m_nFramesGated;
        return;
    }
    ++m_nFramesPassed;
    CVideo::AVPlay(pData, nSize, pFrmInfo, nFrmInfoSize);
}

void CVideoWnd::SetStatus(int /*nType*/, void* /*pObj*/, int nValue, const char16_t* pcsInfo, short nVWndMode) {
    {
        std::lock_guard<std::mutex> lock(m_csText);
        m_szStatus = pcsInfo ? QString::fromUtf16(pcsInfo) : QString();
    }
    m_nStatusValue = nValue;
    m_nStatusMode = nVWndMode;
    Repaint();
}

void CVideoWnd::SetStatus(short nVWndMode) {
    m_nStatusMode = nVWndMode;
    Repaint();
}

QString CVideoWnd::StatusText() const {
    std::lock_guard<std::mutex> lock(m_csText);
    return m_szStatus;
}

void CVideoWnd::CleanSreeen() {
    ApplySurface(false);
    Repaint();
}

void CVideoWnd::ShowSreeen() {
    if (Surface()) SetOtherVideoAreaSize(0);
}

void CVideoWnd::SetOtherVideoAreaSize(int bHasWndMax) {
    const bool show = !bHasWndMax && !Rect().isEmpty();
    ApplySurface(show);
}

void CVideoWnd::IconSetAudio(int bShow) {
    m_bIconAudio = bShow;
    Repaint();
}

void CVideoWnd::IconSetSpeak(int bShow) {
    m_bIconSpeak = bShow;
    Repaint();
}

void CVideoWnd::IconSetRecording(int bShow) {
    if (m_bIconRecording.exchange(bShow) != bShow) Repaint();
}

void CVideoWnd::ApplySurface(bool visible) {
    // The gate changes now; the widget follows on the GUI thread.
    m_bSurfaceVisible = visible && Surface() != nullptr;
    if (!Surface()) return;
    OnGuiThread([this, visible] {
        CStaticEx* surface = Surface();
        if (!surface || !m_surfaceAlive) return;
        // A later call may have changed its mind meanwhile: the gate decides.
        if (visible && m_bSurfaceVisible.load()) {
            surface->setGeometry(Rect());
            surface->m_bEraseBkgnd = 1;
            surface->show();
        } else if (!m_bSurfaceVisible.load()) {
            surface->hide();
            surface->m_bEraseBkgnd = 1;
            surface->dropPicture();
        }
    });
}

void CVideoWnd::Repaint() {
    OnGuiThread([this] {
        if (m_pView) m_pView->update();
    });
}

void CVideoWnd::OnGuiThread(std::function<void()> fn) {
    if (QThread::currentThread() == m_queueContext.thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(&m_queueContext, std::move(fn), Qt::QueuedConnection);
}
