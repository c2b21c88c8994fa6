/*
 * Builds and runs the control panel beside the live view: a row of image buttons, a set of kit
 * buttons and a tab frame holding a camera list page and an internet device page. OnInitDialog
 * must run first, because it creates the kit buttons, the pages and the image buttons. Handlers
 * check for buttons that failed to attach, which stay null. Button handlers act on the device and
 * tile that the video window manager marks as selected, where Manager() uses the manager given to
 * SetLiveView or else the global view's one. Dialogs open through Dialogs(), which uses a default
 * set when none was given. Commands reach the pages before the panel's own bindings, and the list,
 * top-most and disk checks read and write g_objSysSettings.
 */
#include "devicelist/CtrlPanel1.h"

#include "core/disk_guard.h"
#include "core/output_folders.h"
#include "core/sys_settings.h"
#include "devicelist/KitButton.h"
#include "devicelist/PanelInternetDev.h"
#include "devicelist/panel_list_page.h"
#include "liveview/QuillonView.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd.h"
#include "liveview/video_wnd_mgr.h"
#include "liveview/wave_out_player.h"
#include "platform/sys/shell.h"
#include "platform/ui/grid_ctrl.h"
#include "platform/ui/message_box.h"
#include "widgets/ButtonPv.h"

#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QTabWidget>

using namespace platform::ui;

namespace {

// Looks of the image buttons: the first of five bitmaps (normal, pressed,
// disabled, hover, focus) and the tooltip's string id.
struct Look {
    unsigned firstBitmap;
    unsigned tip;
};
constexpr uint32_t kStrTipSnapShot = 2002;
constexpr uint32_t kStrTipSnapView = 2003;
constexpr uint32_t kStrTipPlayback = 2004;
constexpr uint32_t kStrTipRecordIdle = 2005;
constexpr uint32_t kStrTipRecordRequested = 2006;
constexpr uint32_t kStrTipSpeakerOn = 2007;
constexpr uint32_t kStrTipSpeakerOff = 2008;
constexpr uint32_t kStrTipSetting = 2009;
constexpr uint32_t kStrTipEvent = 2010;
constexpr uint32_t kStrTipListShown = 2011;
constexpr uint32_t kStrTipListHidden = 2012;
// Each look's firstBitmap starts five consecutive ids that SetLook hands over in state order. The
// record, speaker and list buttons switch between two looks each.
constexpr Look kSnapShotLook{1529, kStrTipSnapShot};
constexpr Look kSnapViewLook{1534, kStrTipSnapView};
constexpr Look kRecordIdle{1539, kStrTipRecordIdle};
constexpr Look kRecordRequested{1574, kStrTipRecordRequested};
constexpr Look kPlaybackLook{1544, kStrTipPlayback};
constexpr Look kSpeakerOff{1579, kStrTipSpeakerOff};
constexpr Look kSpeakerOn{1549, kStrTipSpeakerOn};
constexpr Look kEventLook{1554, kStrTipEvent};
constexpr Look kSettingLook{1559, kStrTipSetting};
constexpr Look kListShown{1569, kStrTipListShown};
constexpr Look kListHidden{1589, kStrTipListHidden};

// The tooltip every image button carries.
constexpr int kTipAutoPopMs = 30000;
constexpr int kTipInitialMs = 1000;
constexpr int kTipReshowMs = -1;
constexpr int kTipMaxWidth = 300;
constexpr COLORREF kTipBackground = 0xC8FFFF;
constexpr COLORREF kTipText = 0;

// Passed to Notice with the snapshot result.
constexpr unsigned kNoticeSeconds = 2;
constexpr uint32_t kStrSnapshotDone = 165;
constexpr uint32_t kStrSnapshotFailed = 168;
constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrFolderNotWritable = 2019;
constexpr uint32_t kStrDiskLow = 2001;
constexpr uint32_t kStrNoFolderOpener = 2105;

// The kit buttons: control, bitmaps (pointer over / normal), tooltip.
struct KitSpec {
    int id;
    unsigned over;
    unsigned normal;
    uint32_t tip;
};
constexpr uint32_t kStrTipSplit4 = 400;
constexpr uint32_t kStrTipSplit6 = 401;
constexpr uint32_t kStrTipSplit9 = 402;
constexpr uint32_t kStrTipSplit16 = 403;
constexpr uint32_t kStrTipLanSearch = 404;
constexpr uint32_t kStrTipSysSetting = 405;
constexpr uint32_t kStrTipBrowse = 406;
constexpr uint32_t kStrTipAbout = 407;
constexpr uint32_t kStrTipExport = 1113;
constexpr uint32_t kStrTipImport = 1115;
// InitUI pairs this table by index with its own array of member slots, so an entry added here
// needs a slot at the same position there. LoadUIString and the destructor go by id or by their
// own lists instead.
constexpr KitSpec kKitButtons[] = {
    {CCtrlPanel1::IDC_BTN_LANSEARCH, 302, 301, kStrTipLanSearch},
    {CCtrlPanel1::IDC_BTN_PARA, 304, 303, kStrTipSysSetting},
    {CCtrlPanel1::IDC_BTN_MENU, 306, 305, kStrTipBrowse},
    {CCtrlPanel1::IDC_BTN_ABOUT, 308, 307, kStrTipAbout},
    {CCtrlPanel1::IDC_CHECK_SPLIT4, 313, 309, kStrTipSplit4},
    {CCtrlPanel1::IDC_CHECK_SPLIT6, 314, 310, kStrTipSplit6},
    {CCtrlPanel1::IDC_CHECK_SPLIT9, 315, 311, kStrTipSplit9},
    {CCtrlPanel1::IDC_CHECK_SPLIT16, 316, 312, kStrTipSplit16},
    {CCtrlPanel1::IDC_BTN_EXPORT, 32167, 32166, kStrTipExport},
    {CCtrlPanel1::IDC_BTN_IMPORT, 32170, 32169, kStrTipImport},
};

// A page with a grid standing in for the camera list where the program
// gives no page of its own.
class CPlainListPage : public IListPage {
public:
    // The page is always allocated; if Create fails it is only hidden, and Grid() still asks it
    // for its grid item.
    explicit CPlainListPage(QWidget* parent) : m_page(new CPanelInternetDev(parent)) {
        if (!m_page->Create(parent)) m_page->hide();
    }
    // The page is owned here, so resetting the unique pointer in the panel deletes it.
    ~CPlainListPage() override { delete m_page; }
    CDialog* Page() override { return m_page; }
    void FillDevInfo() override {}
    void OnTimer(int) override {}
    CGridCtrl* Grid() override { return m_page->DlgItem<CGridCtrl>(CPanelInternetDev::IDC_GRID); }
    void UpdateTbtnStatus(int) override {}

private:
    CPanelInternetDev* m_page;
};

}  // namespace

// ---- the panel ----

CCtrlPanel1::CCtrlPanel1(QWidget* pParent) : CDialog(IDD, pParent) {
    // Several menu ids share handlers with buttons. For example, ID_MI_HIST_SNAP ends in the
    // snap-view handler, and the settings button and the kit parameter button both reach
    // OnBnClickedMiPara.
    BindCommand(IDC_BTN_SNAPSHOT, &CCtrlPanel1::OnBnClickedBtnSnapShot);
    BindCommand(IDC_BTN_SNAPVIEW, &CCtrlPanel1::OnBnClickedBtnSnapView);
    BindCommand(IDC_BTN_VIDEORECORD, &CCtrlPanel1::OnBnClickedBtnVideoRecord);
    BindCommand(IDC_BTN_VIDEOSHOW, &CCtrlPanel1::OnBnClickedBtnVideoShow);
    BindCommand(IDC_BTN_MUTE, &CCtrlPanel1::OnBnClickedBtnMute);
    BindCommand(IDC_BTN_EVENT, &CCtrlPanel1::OnBnClickedBtnEvent);
    BindCommand(IDC_BTN_SETTING, &CCtrlPanel1::OnBnClickedBtnSetting);
    BindCommand(IDC_BTN_LIST, &CCtrlPanel1::OnBnClickedBtnList);
    BindCommand(IDC_CHECK_SPLIT4, &CCtrlPanel1::OnBnClickedCheck1);
    BindCommand(IDC_CHECK_SPLIT6, &CCtrlPanel1::OnBnClickedCheck2);
    BindCommand(IDC_CHECK_SPLIT9, &CCtrlPanel1::OnBnClickedCheck3);
    BindCommand(IDC_CHECK_SPLIT16, &CCtrlPanel1::OnBnClickedCheck4);
    BindCommand(IDC_BTN_EXPORT, &CCtrlPanel1::OnBnClickedBtnExport);
    BindCommand(IDC_BTN_IMPORT, &CCtrlPanel1::OnBnClickedBtnImport);
    BindCommand(IDC_BTN_ABOUT, &CCtrlPanel1::OnBnClickedAbout);
    BindCommand(IDC_BTN_LANSEARCH, &CCtrlPanel1::OnBnClickedMiLansearch);
    BindCommand(IDC_BTN_PARA, &CCtrlPanel1::OnBnClickedMiPara);
    BindCommand(ID_MI_HIST_RECORD, &CCtrlPanel1::OnMiHistRecord);
    BindCommand(ID_MI_HIST_SNAP, &CCtrlPanel1::OnMiHistSnap);
    BindCommand(ID_POPUP_EVENTLIST, &CCtrlPanel1::OnPopupEventlist);
    BindCommand(ID_POPUP_REMOTE_EVENTLIST, &CCtrlPanel1::OnPopupRemoteEventlist);
    BindCommand(ID_STOP_RECORDING_BUTTON, &CCtrlPanel1::OnSwichButtonStopRecording);
    BindNotify(IDC_TAB_PAGES, TCN_SELCHANGE, &CCtrlPanel1::OnTcnSelchangeTab1);
    BindMessage(WM_USER + 1, &CCtrlPanel1::OnFillDevInfo);
}

CCtrlPanel1::~CCtrlPanel1() {
    // The pages are children of the tab frame: they go before it does.
    m_pPageLocalDev.reset();
    delete m_pPageInternetDev;
    m_pPageInternetDev = nullptr;
    // Slots whose button failed to attach are null, which delete accepts. Nulling each slot keeps
    // later lookups through Button() and KitButton() from returning freed objects.
    CButtonPv** buttons[] = {&m_pBtnSnapShot, &m_pBtnSnapView, &m_pBtnVideoRecord, &m_pBtnVideoShow,
                             &m_pBtnMute,     &m_pBtnEvent,    &m_pBtnSetting,     &m_pBtnList};
    for (CButtonPv** b : buttons) {
        delete *b;
        *b = nullptr;
    }
    CKitButton** kits[] = {&m_btnLanSearch, &m_btnPara,    &m_btnMenu,    &m_btnAbout,  &m_chkSplit4,
                           &m_chkSplit6,    &m_chkSplit9,  &m_chkSplit16, &m_btnExport, &m_btnImport};
    for (CKitButton** k : kits) {
        delete *k;
        *k = nullptr;
    }
}

// Set before OnInitDialog, these decide which list page InitTabPages builds. With a manager set,
// neither Manager() nor RepaintView falls back to g_QuillonView.
void CCtrlPanel1::SetLiveView(CVideoWndMgr* mgr, QWidget* view) {
    m_pMgr = mgr;
    m_pView = view;
}

IPanelDialogs& CCtrlPanel1::Dialogs() { return m_pDialogs ? *m_pDialogs : m_defaultDialogs; }

// Returns null for ids outside the image-button set and for buttons whose AutoLoad failed.
CButtonPv* CCtrlPanel1::Button(int id) const {
    switch (id) {
        case IDC_BTN_SNAPSHOT: return m_pBtnSnapShot;
        case IDC_BTN_SNAPVIEW: return m_pBtnSnapView;
        case IDC_BTN_VIDEORECORD: return m_pBtnVideoRecord;
        case IDC_BTN_VIDEOSHOW: return m_pBtnVideoShow;
        case IDC_BTN_MUTE: return m_pBtnMute;
        case IDC_BTN_EVENT: return m_pBtnEvent;
        case IDC_BTN_SETTING: return m_pBtnSetting;
        case IDC_BTN_LIST: return m_pBtnList;
    }
    return nullptr;
}

CKitButton* CCtrlPanel1::KitButton(int id) const {
    switch (id) {
        case IDC_BTN_LANSEARCH: return m_btnLanSearch;
        case IDC_BTN_PARA: return m_btnPara;
        case IDC_BTN_MENU: return m_btnMenu;
        case IDC_BTN_ABOUT: return m_btnAbout;
        case IDC_CHECK_SPLIT4: return m_chkSplit4;
        case IDC_CHECK_SPLIT6: return m_chkSplit6;
        case IDC_CHECK_SPLIT9: return m_chkSplit9;
        case IDC_CHECK_SPLIT16: return m_chkSplit16;
        case IDC_BTN_EXPORT: return m_btnExport;
        case IDC_BTN_IMPORT: return m_btnImport;
    }
    return nullptr;
}

QTabWidget* CCtrlPanel1::TabPages() const { return DlgItem<QTabWidget>(IDC_TAB_PAGES); }

// Null when no manager was given and no global view exists; every caller tests for this.
CVideoWndMgr* CCtrlPanel1::Manager() const {
    if (m_pMgr) return m_pMgr;
    return g_QuillonView ? &g_QuillonView->GetVideoWndMgr() : nullptr;
}

// A negative selection index, such as -1, wraps to a large unsigned value and fails the kSlotCount
// test like any index past the last slot. The tile is cleared first, so callers see null on every
// early return.
CDevInfo* CCtrlPanel1::SelectedDev(CVideoWnd** tile) const {
    if (tile) *tile = nullptr;
    CVideoWndMgr* mgr = Manager();
    if (!mgr) return nullptr;
    const auto idx = static_cast<unsigned>(mgr->m_nSelDevIndex.load());
    if (idx >= static_cast<unsigned>(kSlotCount)) return nullptr;
    if (tile) *tile = mgr->GetVideoWndBy(static_cast<short>(idx));
    return mgr->GetDevInfoBy(idx);
}

// ---- initialisation ----

bool CCtrlPanel1::OnInitDialog() {
    // The order matters. LoadUIString looks the kit buttons up and re-shows the list page, so it
    // follows InitUI and InitTabPages. SetListShown and OnSize need the image buttons that
    // CreateImageButtons makes.
    CDialog::OnInitDialog();
    InitUI();
    InitTabPages();
    LoadUIString();

    // These three kit buttons are created with their bitmaps but kept hidden and disabled.
    for (int id : {IDC_BTN_IMPORT, IDC_BTN_EXPORT, IDC_BTN_ABOUT}) {
        EnableDlgItem(id, false);
        ShowDlgItem(id, false);
    }
    // Only the check is set here; the manager's split mode is not changed.
    if (m_chkSplit4) m_chkSplit4->setChecked(true);

    CreateImageButtons();

    // Only a ShowList of 0 hides the list and shrinks the dock. Any other value keeps the
    // shown-list look that CreateImageButtons gave the list button.
    if (g_objSysSettings.ShowList.load() == 0) SetListShown(false);
    ApplyTopMost();
    // The buttons took their bitmaps' sizes: lay the row out at once.
    OnSize(0, width(), height());
    return true;
}

// A button whose Attach fails is dropped and its slot stays null.
void CCtrlPanel1::InitUI() {
    CKitButton** targets[] = {&m_btnLanSearch, &m_btnPara,    &m_btnMenu,   &m_btnAbout,  &m_chkSplit4,
                            &m_chkSplit6,    &m_chkSplit9,  &m_chkSplit16, &m_btnExport, &m_btnImport};
    for (size_t i = 0; i < std::size(kKitButtons); ++i) {
        auto* b = new CKitButton;
        if (!b->Attach(kKitButtons[i].id, this)) {
            delete b;
            continue;
        }
        b->SetBitmaps(kKitButtons[i].over, kKitButtons[i].normal);
        *targets[i] = b;
    }
    if (m_btnMenu) m_btnMenu->SetMenu(IDM_POPUP, this);
}

// Unlike the kit buttons, these take their look through SetLook, which sets the five state bitmaps
// and a tooltip.
void CCtrlPanel1::CreateImageButtons() {
    struct Spec {
        CButtonPv** slot;
        int id;
        Look look;
    };
    const Spec specs[] = {
        {&m_pBtnSnapShot, IDC_BTN_SNAPSHOT, kSnapShotLook},  {&m_pBtnSnapView, IDC_BTN_SNAPVIEW, kSnapViewLook},
        {&m_pBtnVideoRecord, IDC_BTN_VIDEORECORD, kRecordIdle}, {&m_pBtnVideoShow, IDC_BTN_VIDEOSHOW, kPlaybackLook},
        {&m_pBtnMute, IDC_BTN_MUTE, kSpeakerOff},            {&m_pBtnEvent, IDC_BTN_EVENT, kEventLook},
        {&m_pBtnSetting, IDC_BTN_SETTING, kSettingLook},     {&m_pBtnList, IDC_BTN_LIST, kListShown},
    };
    for (const Spec& s : specs) {
        auto* b = new CButtonPv;
        if (!b->AutoLoad(static_cast<unsigned>(s.id), this)) {
            delete b;
            continue;
        }
        *s.slot = b;
        SetLook(b, s.look.firstBitmap, s.look.tip);
    }
    // The looks are recorded even for buttons that failed to load, so these members always hold
    // the starting look.
    m_nRecordLook = kRecordIdle.firstBitmap;
    m_nMuteLook = kSpeakerOff.firstBitmap;
    m_nListLook = kListShown.firstBitmap;
    // Record, playback and setting stay hidden and disabled. SetButtonState and OnSize never touch
    // them, so only their handlers bound to menu ids or calls from outside reach them.
    for (CButtonPv* b : {m_pBtnVideoRecord, m_pBtnVideoShow, m_pBtnSetting}) {
        if (!b) continue;
        b->hide();
        b->setEnabled(false);
    }
}

// For example, kRecordRequested passes 1574 through 1578 as the normal, pressed, disabled, hover
// and focus bitmaps. The old tooltip is removed before the one for the new look is attached.
void CCtrlPanel1::SetLook(CButtonPv* b, unsigned first, unsigned tipId) {
    if (!b) return;
    b->SetStateBitmaps(first, first + 1, first + 2, first + 3, first + 4);
    b->DeleteToolTip();
    const QString tip = LoadString(tipId);
    const QMargins margins(1, 1, 1, 1);
    b->SetToolTip(&tip, kTipAutoPopMs, kTipInitialMs, kTipReshowMs, &margins, kTipMaxWidth, &kTipBackground,
                  &kTipText);
}

// The local page comes from, in order of preference, the factory, the camera list page when a
// manager is available, or a plain grid page. Pages are made only once, so a repeated call just
// re-applies the tab and refreshes the grid pointer.
void CCtrlPanel1::InitTabPages() {
    QTabWidget* tab = TabPages();
    if (!tab) return;
    const QRect client = tab->rect();
    if (!m_pPageLocalDev) {
        if (m_listPageFactory) {
            m_pPageLocalDev = m_listPageFactory(tab);
        } else if (CVideoWndMgr* mgr = Manager()) {
            QWidget* view = m_pView ? m_pView.data() : (m_pMgr ? nullptr : g_QuillonView);
            m_pPageLocalDev = MakeCameraListPage(tab, mgr, view, this);
        } else {
            m_pPageLocalDev = std::make_unique<CPlainListPage>(tab);
        }
        if (m_pPageLocalDev && m_pPageLocalDev->Page())
            m_pPageLocalDev->Page()->setGeometry(0, 22, client.width(), std::max(0, client.height() - 60));
    }
    if (!m_pPageInternetDev) {
        m_pPageInternetDev = new CPanelInternetDev(tab);
        m_pPageInternetDev->Create(tab);
        m_pPageInternetDev->setGeometry(0, 22, client.width(), std::max(0, client.height() - 60));
    }
    // Shows whichever page m_nCurTab names before OnSize gives both pages their final geometry.
    TabSwitch(m_nCurTab);
    // SyncGridFocusForVWnd uses this grid; it stays null when the page offers none.
    m_pGridDevList = m_pPageLocalDev ? m_pPageLocalDev->Grid() : nullptr;
}

// Values other than 0 and 1 leave both pages as they are. This covers the -1 that
// QTabWidget::currentIndex gives when there are no tabs.
void CCtrlPanel1::TabSwitch(int nTab) {
    QWidget* list = m_pPageLocalDev ? m_pPageLocalDev->Page() : nullptr;
    QWidget* internet = m_pPageInternetDev;
    if (nTab != 0 && nTab != 1) return;
    if (list) list->setVisible(nTab == 0);
    if (internet) internet->setVisible(nTab == 1);
}

void CCtrlPanel1::OnTcnSelchangeTab1() {
    if (QTabWidget* tab = TabPages()) m_nCurTab = tab->currentIndex();
    TabSwitch(m_nCurTab);
}

// An empty tooltip string leaves the kit button's earlier tooltip in place. The local page is
// hidden and then shown again only if it was visible, so its visibility ends unchanged.
void CCtrlPanel1::LoadUIString() {
    SetDlgItemString(IDC_GROUP_MAIN, 1102);
    SetDlgItemString(IDC_GROUP_DISPLAY, 1104);
    SetDlgItemString(IDC_GROUP_IPCAM, 1106);
    for (const KitSpec& k : kKitButtons) {
        CKitButton* b = KitButton(k.id);
        if (!b) continue;
        const QString tip = LoadString(k.tip);
        if (!tip.isEmpty()) b->SetTooltipText(tip);
    }
    if (m_pPageLocalDev && m_pPageLocalDev->Page()) {
        CDialog* page = m_pPageLocalDev->Page();
        const bool shown = !page->isHidden();
        page->hide();
        if (shown) page->show();
    }
    if (m_btnMenu) m_btnMenu->SetMenu(IDM_POPUP, this);
}

// ---- layout ----

void CCtrlPanel1::resizeEvent(QResizeEvent* e) {
    CDialog::resizeEvent(e);
    // The layout is redone on every resize, from the new client height.
    OnSize(0, e->size().width(), e->size().height());
}

// For example, with cy 600 and the group's top at 40, the group becomes 460 high. Each next button
// starts at the previous left plus its width plus kButtonGap, because QRect::right() is left +
// width - 1. The list button spans from the snapshot button's left edge to the mute button's right
// edge.
void CCtrlPanel1::OnSize(int, int, int cy) {
    if (QWidget* group = GetDlgItem(IDC_GROUP_IPCAM)) {
        const QRect r = group->geometry();
        group->setGeometry(r.left(), r.top(), r.width(), std::max(0, cy - 100 - r.top()));
    }
    // The row of visible square buttons from the snapshot button on, the list
    // button below it across the row; the hidden ones stay where they are.
    if (m_pBtnSnapShot) {
        const QRect first = m_pBtnSnapShot->geometry();
        QRect at = first;
        for (CButtonPv* b : {m_pBtnSnapView, m_pBtnEvent, m_pBtnMute}) {
            if (!b) continue;
            at.moveLeft(at.right() + 1 + kButtonGap);
            b->setGeometry(at);
        }
        if (m_pBtnList) {
            const int right = m_pBtnMute ? m_pBtnMute->geometry().right() : first.right();
            m_pBtnList->setGeometry(first.left(), first.bottom() + 1 + kButtonGap, right - first.left() + 1,
                                    m_pBtnList->height());
        }
    }
    if (QTabWidget* tab = TabPages()) {
        const QRect r = tab->geometry();
        // The template gives the tab frame the width of the list button at the
        // dialog font's intended metrics; with other metrics it still reaches
        // the list button's right edge.
        int right = r.right();
        if (m_pBtnList) right = std::max(right, m_pBtnList->geometry().right());
        // The frame ends 10 pixels above the bottom. Both pages fill it inset by 2 and 5, so a 300
        // by 400 frame gives pages of 294 by 390.
        tab->setGeometry(r.left(), r.top(), right - r.left() + 1, std::max(0, cy - 10 - r.top()));
        const int w = std::max(0, tab->width() - 6), h = std::max(0, tab->height() - 10);
        if (m_pPageLocalDev && m_pPageLocalDev->Page()) m_pPageLocalDev->Page()->setGeometry(2, 5, w, h);
        if (m_pPageInternetDev) m_pPageInternetDev->setGeometry(2, 5, w, h);
    }
}

// ---- routing ----

bool CCtrlPanel1::OnCmdMsg(int id, int code, const NotifyInfo& info) {
    // Button enablement is refreshed on every command. The internet page sees a command only when
    // the local page did not take it. The tab notification always reaches the panel's bindings, so
    // OnTcnSelchangeTab1 runs even when a page also handled it.
    SetButtonState();
    bool byPage = false;
    if (m_pPageLocalDev && m_pPageLocalDev->Page()) byPage = m_pPageLocalDev->Page()->OnCmdMsg(id, code, info);
    if (!byPage && m_pPageInternetDev) byPage = m_pPageInternetDev->OnCmdMsg(id, code, info);
    if (id == IDC_TAB_PAGES) return CDialog::OnCmdMsg(id, code, info);
    if (!byPage) return CDialog::OnCmdMsg(id, code, info);
    return true;
}

// Snap view and list are always enabled. Snapshot, mute and event follow the selected device's
// video, and without a selection they keep their current state.
void CCtrlPanel1::SetButtonState() {
    if (m_pBtnSnapView) m_pBtnSnapView->setEnabled(true);
    if (m_pBtnList) m_pBtnList->setEnabled(true);
    CDevInfo* dev = SelectedDev();
    if (!dev) return;
    const bool video = dev->m_bVideoOn.load();
    for (CButtonPv* b : {m_pBtnSnapShot, m_pBtnMute, m_pBtnEvent})
        if (b && b->isEnabled() != video) b->setEnabled(video);
}

bool CCtrlPanel1::PreTranslateMessage(QObject* target, QEvent* event) {
    // The panel is a page of the dock: Enter and Esc never end or hide it.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) return true;
    }
    return CDialog::PreTranslateMessage(target, event);
}

// Refills the local page and runs one timer pass at once instead of waiting for the page's own
// timer.
LRESULT CCtrlPanel1::OnFillDevInfo(WPARAM, LPARAM) {
    if (m_pPageLocalDev) {
        m_pPageLocalDev->FillDevInfo();
        m_pPageLocalDev->OnTimer(kFirstTimerPass);
    }
    return 0;
}

void CCtrlPanel1::UpdateTbtnStatus(int idx) {
    if (m_pPageLocalDev) m_pPageLocalDev->UpdateTbtnStatus(idx);
}

// Each page's window is destroyed before the page is deleted. The grid pointer belonged to the
// local page, so it is cleared with it.
void CCtrlPanel1::OnDestroy() {
    CDialog::OnDestroy();
    if (m_pPageLocalDev) {
        if (CDialog* page = m_pPageLocalDev->Page()) page->DestroyWindow();
        m_pPageLocalDev.reset();
    }
    if (m_pPageInternetDev) {
        m_pPageInternetDev->DestroyWindow();
        delete m_pPageInternetDev;
        m_pPageInternetDev = nullptr;
    }
    m_pGridDevList = nullptr;
}

// ---- the looks set from outside ----

void CCtrlPanel1::OnSwichButtonStopRecording() {
    // Changes only the look; the device's recording flags are untouched here.
    SetLook(m_pBtnVideoRecord, kRecordIdle.firstBitmap, kRecordIdle.tip);
    m_nRecordLook = kRecordIdle.firstBitmap;
}

void CCtrlPanel1::OnSwichButtonStopMute() {
    SetLook(m_pBtnMute, kSpeakerOff.firstBitmap, kSpeakerOff.tip);
    m_nMuteLook = kSpeakerOff.firstBitmap;
}

// Goes through the handlers, so each is toggled off the same way a click would do it. Both
// handlers return at once when the device's video is off, so nothing changes then.
void CCtrlPanel1::ResetStatus() {
    CDevInfo* dev = SelectedDev();
    if (!dev) return;
    if (dev->RecordingStarted()) OnBnClickedBtnVideoRecord();
    if (dev->m_bAudioOn.load()) OnBnClickedBtnMute();
}

// ---- the buttons ----

void CCtrlPanel1::OnBnClickedBtnSnapShot() {
    // A Snapshot result of 0 shows the done notice; any other value shows the failure notice.
    CVideoWnd* tile = nullptr;
    CDevInfo* dev = SelectedDev(&tile);
    if (!dev || !tile || !dev->m_bVideoOn.load()) return;
    const int rc = tile->Snapshot();
    Dialogs().Notice(this, LoadString(rc == 0 ? kStrSnapshotDone : kStrSnapshotFailed), kNoticeSeconds);
}

void CCtrlPanel1::OnBnClickedBtnSnapView() {
    // The Snapshot folder of an existing output folder; else the shell is
    // asked with an empty folder, as before.
    const QString root = OutputRoot();
    QString folder;
    if (!root.isEmpty() && FolderExists(root)) folder = SnapshotFolder(root);
    // A false result from the shell opener brings up an error box.
    if (!platform::Shell().Explore(folder.toStdString()))
        MessageBox(this, LoadString(kStrNoFolderOpener), LoadString(kStrNote), MB_OK | MB_ICONERROR);
}

void CCtrlPanel1::OnMiHistSnap() { OnBnClickedBtnSnapView(); }

bool CCtrlPanel1::FolderTakesFiles(const QString& folder) {
    // A name of our own, created exclusively: a user's file is never opened,
    // truncated or removed by the test.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The name holds the process id and a 64-bit random value written as 16 zero-padded hex
        // digits. Only a name collision leads to another try; any other open failure means the
        // folder does not take files. Eight collisions in a row also count as failure.
        const QString name = QStringLiteral("%1/.quillon-write-test-%2-%3.tmp")
                                 .arg(folder)
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        QFile f(name);
        if (f.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
            f.close();
            f.remove();
            return true;
        }
        if (f.exists()) continue;  // taken by chance: another name
        return false;
    }
    return false;
}

// A click toggles the manual request. Starting one needs a folder that exists and takes files, and
// a disk that is not low after CalculateFreeSpace. The recording itself is not started here: the
// button shows the requested look and m_bManualRec is raised for the manager.
void CCtrlPanel1::OnBnClickedBtnVideoRecord() {
    CDevInfo* dev = SelectedDev();
    if (!dev || !dev->m_bVideoOn.load()) return;
    if (dev->RecordingStarted()) {
        // The manager stops or keeps the recording on the next frame by the
        // camera's recording mode.
        dev->m_bManualRec = 0;
        OnSwichButtonStopRecording();
        return;
    }
    const QString folder = PrepareOutputFolder(RecordingFolderName());
    if (!FolderExists(folder) || !FolderTakesFiles(folder)) {
        MessageBox(this, LoadString(kStrFolderNotWritable), LoadString(kStrNote), MB_OK | MB_ICONERROR);
        return;
    }
    CalculateFreeSpace();
    if (g_objSysSettings.m_bFreeSpaceLow.load()) {
        MessageBox(this, LoadString(kStrDiskLow), LoadString(kStrNote), MB_OK | MB_ICONERROR);
        return;
    }
    dev->m_bManualRec = 1;
    SetLook(m_pBtnVideoRecord, kRecordRequested.firstBitmap, kRecordRequested.tip);
    m_nRecordLook = kRecordRequested.firstBitmap;
}

// Repaints the view given to SetLiveView. The global view is repainted only when no manager was
// given either.
void CCtrlPanel1::RepaintView(bool erase) {
    // The view paints every pixel itself; an erase asks for the whole view.
    (void)erase;
    if (m_pView)
        m_pView->update();
    else if (!m_pMgr && g_QuillonView)
        g_QuillonView->update();
}

// Audio is always stopped and the output closed first, then restarted only when it was off, so
// each click toggles. The tile's audio icon is set before each repaint.
void CCtrlPanel1::OnBnClickedBtnMute() {
    CVideoWnd* tile = nullptr;
    CDevInfo* dev = SelectedDev(&tile);
    if (!dev || !tile || !dev->m_bVideoOn.load()) return;
    const bool wasOn = dev->m_bAudioOn.load();
    dev->StopAudio();
    tile->m_bIconAudio = 0;
    RepaintView(true);
    tile->m_bAudioOpened = false;
    WIN_Audio_close();
    if (wasOn) {
        RepaintView(false);
        OnSwichButtonStopMute();
        return;
    }
    dev->StartAudio();
    tile->m_bIconAudio = 1;
    RepaintView(false);
    SetLook(m_pBtnMute, kSpeakerOn.firstBitmap, kSpeakerOn.tip);
    m_nMuteLook = kSpeakerOn.firstBitmap;
}

// Returns true only when it actually stopped audio. Callers restart audio only in that case, and
// only pass a non-null device when it returns true.
bool CCtrlPanel1::PauseAudio(CDevInfo* dev, CVideoWnd* tile) {
    if (!dev || !tile || !dev->m_bVideoOn.load() || !dev->m_bAudioOn.load()) return false;
    dev->StopAudio();
    tile->m_bAudioOpened = false;
    WIN_Audio_close();
    return true;
}

// StartAudio runs after OnPopupRemoteEventlist returns, and only when PauseAudio stopped the
// audio; the tile's audio icon is left as it was.
void CCtrlPanel1::OnBnClickedBtnEvent() {
    CVideoWnd* tile = nullptr;
    CDevInfo* dev = SelectedDev(&tile);
    if (!dev || !tile || !dev->m_bVideoOn.load()) return;
    const bool paused = PauseAudio(dev, tile);
    OnPopupRemoteEventlist();
    if (paused) dev->StartAudio();
}

// Nothing opens for a device without a name.
void CCtrlPanel1::OnPopupRemoteEventlist() {
    CDevInfo* dev = SelectedDev();
    if (!dev) return;
    const QString name = dev->GetDevName();
    if (name.isEmpty()) return;
    Dialogs().EventPlay(this, name);
}

// The device may be null here. PauseAudio then returns false, so StartAudio is never called on it.
void CCtrlPanel1::OnBnClickedBtnVideoShow() {
    CVideoWnd* tile = nullptr;
    CDevInfo* dev = SelectedDev(&tile);
    const bool paused = PauseAudio(dev, tile);
    Dialogs().VideoPlay(this, Manager());
    if (paused) dev->StartAudio();
}

void CCtrlPanel1::OnMiHistRecord() { Dialogs().VideoPlay(this, Manager()); }

void CCtrlPanel1::OnPopupEventlist() { Dialogs().ListEvent(this, 1, Manager()); }

// The dock height grows or shrinks by kListHeight on each call, so calls have to alternate between
// shown and hidden to keep the dock's size right.
void CCtrlPanel1::SetListShown(bool shown) {
    if (QTabWidget* tab = TabPages()) tab->setVisible(shown);
    if (m_pFrame) {
        const QSize dock = m_pFrame->DockSize();
        m_pFrame->SetDockSize(QSize(dock.width(), dock.height() + (shown ? kListHeight : -kListHeight)));
        m_pFrame->SwitchWindowType();
    }
    const Look look = shown ? kListShown : kListHidden;
    SetLook(m_pBtnList, look.firstBitmap, look.tip);
    m_nListLook = look.firstBitmap;
}

// A stored 1 becomes 0 and hides the list; any other value becomes 1 and shows it. The assignment
// notes ShowList as set, so a save after a failed read still stores it. The save's result is
// ignored.
void CCtrlPanel1::OnBnClickedBtnList() {
    const bool show = g_objSysSettings.ShowList.load() != 1;
    g_objSysSettings.ShowList = show ? 1 : 0;
    g_objSysSettings.WriteSysSettingsToDB();
    SetListShown(show);
}

// The check has already flipped when this runs, so an unchecked button means the active layout was
// clicked. For example, clicking split 9 unchecks the other three, sets mode 9 and selects grid
// row 8.
void CCtrlPanel1::SplitClicked(int id, int mode) {
    CKitButton* clicked = KitButton(id);
    if (!clicked) return;
    if (!clicked->isChecked()) {
        // The active layout was clicked: it stays.
        clicked->setChecked(true);
        return;
    }
    for (CKitButton* other : {m_chkSplit4, m_chkSplit6, m_chkSplit9, m_chkSplit16})
        if (other && other != clicked) other->setChecked(false);
    if (CVideoWndMgr* mgr = Manager()) mgr->SetMode(mode);
    SyncGridFocusForVWnd(mode);
}

void CCtrlPanel1::OnBnClickedCheck1() { SplitClicked(IDC_CHECK_SPLIT4, 4); }
void CCtrlPanel1::OnBnClickedCheck2() { SplitClicked(IDC_CHECK_SPLIT6, 6); }
void CCtrlPanel1::OnBnClickedCheck3() { SplitClicked(IDC_CHECK_SPLIT9, 9); }
void CCtrlPanel1::OnBnClickedCheck4() { SplitClicked(IDC_CHECK_SPLIT16, 16); }

// Rows count from 0, so mode 16 needs more than 15 rows; with 10 rows the grid is left alone. The
// selection covers columns 0 through 3 of that row, and the focus goes to column 2.
void CCtrlPanel1::SyncGridFocusForVWnd(int nMode) {
    if (!m_pGridDevList || m_pGridDevList->GetRowCount() <= nMode - 1) return;
    m_pGridDevList->SetSelectedRange(nMode - 1, 0, nMode - 1, 3);
    m_pGridDevList->SetFocusCell(nMode - 1, 2);
}

// Only a TopMost of 1 makes the frame top-most. The flags keep its position, size and activation
// as they are.
void CCtrlPanel1::ApplyTopMost() {
    CWnd* frame = m_pFrame ? m_pFrame->FrameWnd() : nullptr;
    if (!frame) return;
    frame->SetWindowPos(g_objSysSettings.TopMost.load() == 1 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// TopMost is applied again once the settings dialog call returns.
void CCtrlPanel1::OnBnClickedMiPara() {
    Dialogs().SysSettings(this, this);
    ApplyTopMost();
}

void CCtrlPanel1::ReloadRecFileMaxTime() {
    if (CVideoWndMgr* mgr = Manager()) mgr->ReloadRecFileMaxTime();
}

void CCtrlPanel1::ShowStatusBarByPara() {
    if (m_pFrame) m_pFrame->ShowStatusBarByPara();
}

void CCtrlPanel1::OnBnClickedBtnSetting() { OnBnClickedMiPara(); }
void CCtrlPanel1::OnBnClickedMiLansearch() { Dialogs().LanSearch(this); }
void CCtrlPanel1::OnBnClickedAbout() { Dialogs().About(this); }
void CCtrlPanel1::OnBnClickedBtnExport() { Dialogs().ExportDevices(this); }
void CCtrlPanel1::OnBnClickedBtnImport() { Dialogs().ImportDevices(this); }
