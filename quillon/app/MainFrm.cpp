#include "app/MainFrm.h"

#include "devicelist/camera_list_csv.h"

#include "app/FullScreenHandler.h"
#include "app/QuillonApp.h"
#include "app/AboutDlg.h"
#include "devicelist/CtrlPanel1.h"
#include "liveview/QuillonView.h"
#include "core/DlgSysLogin.h"
#include "core/sys_settings.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QProxyStyle>
#include <QStatusBar>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrReady = 57345;
constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrPanel = 108;
constexpr uint32_t kStrConfirmExit = 163;
constexpr uint32_t kStrLoginDate = 1510;

// Widths of panes 1-4; pane 0 takes the rest, the lock-key panes their
// standard width.
constexpr int kPaneWidths[CMainFrame::kPaneCount] = {0, 120, 140, 190, 165, 0, 0, 0};

// The frame's own style: no separator between the view and the docked bar,
// so the view keeps its 450 pixels above the bar.
class NoSeparatorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
        if (m == PM_DockWidgetSeparatorExtent) return 0;
        return QProxyStyle::pixelMetric(m, o, w);
    }
};

}  // namespace

CMyDockPageBar::CMyDockPageBar(QWidget* parent) : CDockPageBar(parent) {}

bool CMyDockPageBar::Create(const QString& title, QWidget* parent, QSize defaultSize, int id) {
    return CDockPageBar::Create(title, parent, defaultSize, id);
}

void CMyDockPageBar::OnWindowPosChanged() { m_bCloseGreyed = isFloating() ? 1 : 0; }

CMainFrame::CMainFrame(QWidget* parent) : CFrameWnd(parent), m_wndDockPageBar(nullptr) {
    auto* style = new NoSeparatorStyle;
    style->setParent(this);
    setStyle(style);
    // The toolkit drops a close on a window that a modal dialog blocks; the
    // frame's close ends the program, so it must be heard all the same.
    m_pBlockedClose = std::make_unique<BlockedCloseWatch>(this, [this] { OnCloseWhileBlocked(); });
}

void CProgramDialogs::About(QWidget* owner) {
    CAboutDlg dlg(owner);
    dlg.DoModal();
}

void CProgramDialogs::ExportDevices(QWidget*) {
    IListPage* page = m_pPanel ? m_pPanel->ListPage() : nullptr;
    if (page && page->CsvPage()) devicelist::ExportCameraList(*page->CsvPage());
}

void CProgramDialogs::ImportDevices(QWidget*) {
    IListPage* page = m_pPanel ? m_pPanel->ListPage() : nullptr;
    if (page && page->CsvPage()) devicelist::ImportCameraList(*page->CsvPage());
}

CMainFrame::~CMainFrame() {
    m_pBlockedClose.reset();
    // Nothing posts to the panel any more; the view goes first, and with it
    // the live-view manager and every camera session (threads joined), so
    // no frame callback reaches a panel or page that is gone.
    SetActiveView(nullptr);
    if (m_pQuillonView) {
        m_pQuillonView->SetPanelLink(nullptr);
        m_pQuillonView->SetFrameLink(nullptr);
        m_pQuillonView->GetVideoWndMgr().SetCtrlPanelWnd(nullptr);
    }
    if (m_wndCtrlPanel1) m_wndCtrlPanel1->DestroyWindow();
    delete m_pView;
    m_pView = nullptr;
    m_pQuillonView = nullptr;
    delete m_wndCtrlPanel1;
    m_wndCtrlPanel1 = nullptr;
    m_pCtrlPanel = nullptr;
    // The bar is a member: take it out of Qt's ownership before the
    // widgets go.
    removeDockWidget(&m_wndDockPageBar);
    m_wndDockPageBar.setParent(nullptr);
    if (g_objFullScrnHandle.IsFullScreen()) g_objFullScrnHandle = CFullScreenHandler();
}

bool CMainFrame::Create() {
    // PreCreateWindow: no menu bar; a stored position and size when both
    // sizes are set.
    setMenuBar(nullptr);
    if (g_stWndPosSize.cx != 0 && g_stWndPosSize.cy != 0)
        setGeometry(g_stWndPosSize.x, g_stWndPosSize.y, g_stWndPosSize.cx, g_stWndPosSize.cy);
    setWindowIcon(LoadIcon(CDialog::kProgramIcon));
    return OnCreate();
}

QWidget* CMainFrame::CreateView() { return new CQuillonView(this); }

CDialog* CMainFrame::CreateControlPanel() { return new CCtrlPanel1(nullptr); }

bool CMainFrame::OnCreate() {
    // The view of the upper part comes first, as the base creation makes it.
    m_pView = CreateView();
    if (!m_pView) {
        createError_ = QStringLiteral("the view could not be created");
        return false;
    }
    m_pView->setMinimumSize(0, 0);
    setCentralWidget(m_pView);
    SetActiveView(CWnd::FromWidget(m_pView));
    m_pQuillonView = dynamic_cast<CQuillonView*>(m_pView);
    if (m_pQuillonView) m_pQuillonView->SetFrameLink(this);

    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QString::number(ID_STATUSBAR));
    m_wndStatusBar->setSizeGripEnabled(false);
    for (int i = 0; i < kPaneCount; ++i) {
        auto* pane = new QLabel(m_wndStatusBar);
        pane->setObjectName(QString::number(kIndicators[i]));
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        if (kPaneWidths[i] > 0) {
            pane->setFixedWidth(kPaneWidths[i]);
        } else if (i >= 5) {
            // The lock-key panes keep the width their indicator needs; they
            // stay empty here.
            pane->setFixedWidth(pane->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 8);
        }
        m_wndStatusBar->addWidget(pane, i == 0 ? 1 : 0);
        panes_[i] = pane;
    }
    setStatusBar(m_wndStatusBar);
    panes_[0]->setText(LoadString(kStrReady));
    panes_[2]->setText(g_csLoginUser);
    QString loginDate = LoadString(kStrLoginDate);
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const qsizetype at = loginDate.indexOf(QStringLiteral("%s"));
    panes_[3]->setText(at < 0 ? loginDate : loginDate.replace(at, 2, now));

    setDockOptions(dockOptions() & ~QMainWindow::AnimatedDocks);
    if (!m_wndDockPageBar.Create(QStringLiteral("DockPageBar"), this, QSize(400, kDockHeightList), ID_DOCKPAGEBAR)) {
        createError_ = QStringLiteral("the docking bar could not be created");
        return false;
    }
    m_wndDockPageBar.SetTitleRowHeight(kDockTitleRowHeight);
    m_wndDockPageBar.setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::BottomDockWidgetArea, &m_wndDockPageBar);
    // Clicks on the bar's close are ignored: it cannot be hidden that way.
    m_wndDockPageBar.SetCloseEnabled(false);

    m_wndCtrlPanel1 = CreateControlPanel();
    m_pCtrlPanel = dynamic_cast<CCtrlPanel1*>(m_wndCtrlPanel1);
    if (m_pCtrlPanel) {
        m_pCtrlPanel->SetFrame(this);
        m_pCtrlPanel->SetDialogs(&m_dialogs);
        m_dialogs.m_pPanel = m_pCtrlPanel;
        if (m_pQuillonView) m_pCtrlPanel->SetLiveView(&m_pQuillonView->GetVideoWndMgr(), m_pQuillonView);
    }
    if (!m_wndCtrlPanel1 || !m_wndCtrlPanel1->Create(&m_wndDockPageBar)) {
        createError_ = QStringLiteral("the control panel could not be created");
        if (m_wndCtrlPanel1 && !m_wndCtrlPanel1->TemplateError().isEmpty())
            createError_ += QStringLiteral(": ") + m_wndCtrlPanel1->TemplateError();
        delete m_wndCtrlPanel1;
        m_wndCtrlPanel1 = nullptr;
        m_pCtrlPanel = nullptr;
        return false;
    }
    if (m_pQuillonView && m_pCtrlPanel) m_pQuillonView->SetPanelLink(m_pCtrlPanel);
    m_wndDockPageBar.AddPage(m_wndCtrlPanel1, LoadString(kStrPanel), LoadIcon(IDI_PANEL));

    // Neither maximise box nor sizing border.
    Qt::WindowFlags f = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
    setWindowFlags(f);
    SetWindowNormal();
    ShowStatusBarByPara();
    g_objFullScrnHandle.SetMainWindow(this);
    return true;
}

bool CMainFrame::OnCmdMsg(int id, int code, const NotifyInfo& info) {
    if (m_wndCtrlPanel1 && m_wndCtrlPanel1->OnCmdMsg(id, code, info)) return true;
    return CFrameWnd::OnCmdMsg(id, code, info);
}

void CMainFrame::SetWindowNormal() {
    const bool list = g_objSysSettings.ShowList != 0;
    m_sizeMinTrack = list ? kFrameSizeList : kFrameSizeNoList;
    // The bar follows, so the view keeps its height above it.
    m_wndDockPageBar.SetDockedHeight(list ? kDockHeightList : kDockHeightNoList);
    applyFixedSize();
}

void CMainFrame::SwitchWindowType() {
    SetWindowNormal();
    if (!g_objFullScrnHandle.IsFullScreen()) {
        const QPoint topLeft = geometry().topLeft();
        setGeometry(QRect(topLeft, m_sizeMinTrack));
    }
    update();
}

void CMainFrame::InitialUpdateFrame() {
    if (m_pQuillonView) m_pQuillonView->OnInitialUpdate();
}

bool CMainFrame::IsFullScreen() const { return g_objFullScrnHandle.IsFullScreen(); }
void CMainFrame::Maximize(QWidget* view) { g_objFullScrnHandle.Maximize(this, view); }
void CMainFrame::Restore() {
    g_objFullScrnHandle.Restore(this);
    applyFixedSize();
}
QSize CMainFrame::GetMaxSize() const { return g_objFullScrnHandle.GetMaxSize(); }

QSize CMainFrame::DockSize() const { return QSize(kFrameSizeList.width(), m_wndDockPageBar.DockedHeight()); }
void CMainFrame::SetDockSize(const QSize& size) { m_wndDockPageBar.SetDockedHeight(size.height()); }

void CMainFrame::SetMinTrackSize(const QSize& size) {
    m_sizeMinTrack = size;
    // A minimum raised beyond the normal form is the view getting ready for
    // full screen: the frame is not resized for it, Maximize takes over.
    if (size.width() <= kFrameSizeList.width() && size.height() <= kFrameSizeList.height()) applyFixedSize();
}

void CMainFrame::applyFixedSize() {
    // Full screen lifts the limits; Restore puts back those of before.
    if (g_objFullScrnHandle.IsFullScreen()) return;
    setFixedSize(m_sizeMinTrack.boundedTo(kFrameSizeList.expandedTo(m_sizeMinTrack)));
}

void CMainFrame::ShowStatusBarByPara() {
    if (!m_wndStatusBar) return;
    m_wndStatusBar->setVisible((g_objSysSettings.ctrl_bit & CTRL_BIT_HIDE_STATUSBAR) == 0);
    if (layout()) layout()->activate();
}

void CMainFrame::ShowDockBar(bool show) { m_wndDockPageBar.setVisible(show); }
bool CMainFrame::IsDockBarShown() const { return !m_wndDockPageBar.isHidden(); }

QString CMainFrame::PaneText(int pane) const {
    return pane >= 0 && pane < kPaneCount && panes_[pane] ? panes_[pane]->text() : QString();
}

int CMainFrame::PaneWidth(int pane) const {
    return pane >= 0 && pane < kPaneCount && panes_[pane] ? panes_[pane]->width() : 0;
}

bool CMainFrame::ConfirmExit() {
    if (m_bCloseForced || !(g_objSysSettings.ctrl_bit & CTRL_BIT_CONFIRM_EXIT)) return true;
    const int answer = MessageBox(this, LoadString(kStrConfirmExit), LoadString(kStrNote), MB_YESNO | MB_ICONQUESTION);
    // A shut-down that came while the box was open closes all the same.
    return answer == IDYES || m_bCloseForced;
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    if (!ConfirmExit()) {
        e->ignore();
        return;
    }
    e->accept();
    QMainWindow::closeEvent(e);
    emit closed();
}

void CMainFrame::OnCloseWhileBlocked() {
    if (m_bCloseForced || !ConfirmExit()) return;
    m_bCloseForced = true;
    EndModalDialogs();
    // The close runs once the modal loops just ended have unwound.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isVisible()) close();
        },
        Qt::QueuedConnection);
}
