/*
 * Sets up a page with a grid of 16 numbered rows and a two-action toolbar. Each toolbar action is
 * sent through OnCmdMsg as a button click, so it reaches the handlers bound in the constructor.
 * OnCmdMsg answers the enable query for both commands itself and passes everything else to the
 * dialog. On resize only the grid's bottom edge moves; its other edges keep their place.
 */
#include "devicelist/PanelInternetDev.h"

#include "platform/ui/cmd_ui.h"
#include "platform/ui/grid_ctrl.h"

#include <QAction>
#include <QResizeEvent>
#include <QToolBar>

using namespace platform::ui;

CPanelInternetDev::CPanelInternetDev(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(ID_VISIT_PORTAL, &CPanelInternetDev::OnVisitPortal);
    BindCommand(ID_REFRESH_INTERNET_DEVS, &CPanelInternetDev::OnRefreshInternetDevs);
}

CPanelInternetDev::~CPanelInternetDev() = default;

bool CPanelInternetDev::OnInitDialog() {
    CDialog::OnInitDialog();
    if (auto* grid = DlgItem<CGridCtrl>(IDC_GRID)) {
        grid->SetRowCount(16);
        grid->SetColumnCount(4);
        // The fourth column gets width 0, which hides it.
        const int widths[4] = {20, 90, 140, 0};
        for (int c = 0; c < 4; ++c) grid->SetColumnWidth(c, widths[c]);
        grid->SetRowHeight(0, 19);
        grid->SetListMode(true);
        grid->SetDefCellMargin(2);
        grid->SetBkColor(RGB(255, 255, 255));
        grid->SetGridLines(GVL_VERT);
        // Column 0 numbers the rows from 1, so rows 0..15 read 1..16.
        for (int r = 0; r < 16; ++r) grid->SetItemText(r, 0, QString::asprintf("%d", r + 1));
    }
    m_pToolBar = new QToolBar(this);
    m_pToolBar->setGeometry(0, 0, 264, 45);
    const struct {
        int id;
        const char* text;
    } tools[] = {{ID_VISIT_PORTAL, "vist portal web site"}, {ID_REFRESH_INTERNET_DEVS, "Refresh internet devices"}};
    for (const auto& t : tools) {
        QAction* a = m_pToolBar->addAction(QString::fromLatin1(t.text));
        const int id = t.id;
        // The id is captured by value per action; sending BN_CLICKED through OnCmdMsg lets the
        // BindCommand handlers run as for a dialog button.
        connect(a, &QAction::triggered, this, [this, id] { OnCmdMsg(id, BN_CLICKED); });
    }
    return true;
}

bool CPanelInternetDev::OnCmdMsg(int id, int code, const NotifyInfo& info) {
    // Both toolbar commands are always enabled.
    if (code == CN_UPDATE_COMMAND_UI && (id == ID_VISIT_PORTAL || id == ID_REFRESH_INTERNET_DEVS)) {
        // The enable query may come without a command UI object, so it is checked before use.
        if (info.cmdUI) info.cmdUI->Enable(true);
        return true;
    }
    return CDialog::OnCmdMsg(id, code, info);
}

void CPanelInternetDev::resizeEvent(QResizeEvent* e) {
    CDialog::resizeEvent(e);
    if (QWidget* grid = GetDlgItem(IDC_GRID)) {
        QRect r = grid->geometry();
        // QRect's bottom is inclusive: for a height of 300 the bottom becomes 289, leaving rows
        // 290..299 free, a 10 pixel margin.
        r.setBottom(e->size().height() - 10 - 1);
        grid->setGeometry(r);
    }
}
