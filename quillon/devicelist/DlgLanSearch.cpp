/*
 * Runs the LAN search dialog. OK searches the network, lists each found camera by number, UID, IP
 * and UDP port, and writes the result to the searched-camera file. A double click opens the web
 * page for the camera's IP through the system shell.
 */
#include "devicelist/DlgLanSearch.h"

#include "core/string_funcs.h"
#include "devicelist/lan_search.h"
#include "platform/sys/shell.h"
#include "platform/ui/list_ctrl.h"

using namespace platform::ui;

namespace {
constexpr uint32_t kStrColumns = 131;
}

CDlgLanSearch::CDlgLanSearch(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDOK, &CDlgLanSearch::OnBnClickedOk);
    BindCommand(IDCANCEL, &CDlgLanSearch::OnBnClickedCancel);
    BindNotify(IDC_LIST_RESULT, NM_DBLCLK, &CDlgLanSearch::OnNMDblclkList1);
}

bool CDlgLanSearch::OnInitDialog() {
    CDialog::OnInitDialog();
    auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT);
    if (!list) return true;
    QStringList titles;
    SplitString(LoadStr(kStrColumns), titles, u';');
    // If the string splits into fewer than four titles, English titles are used with the same
    // fixed widths.
    if (titles.size() < 4) titles = {QStringLiteral("No"), QStringLiteral("UID"), QStringLiteral("IP"), QStringLiteral("UDP Port")};
    const int widths[4] = {40, 160, 100, 80};
    for (int c = 0; c < 4; ++c) list->InsertColumn(c, titles[c], LVCFMT_LEFT, widths[c]);
    // A title the width does not hold widens its column.
    list->FitColumnWidths();
    list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    return true;
}

// OK searches again and leaves the dialog open; only Cancel ends it.
void CDlgLanSearch::OnBnClickedOk() {
    const std::vector<devicelist::FoundCamera> found = devicelist::SearchLan();
    if (auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT)) {
        list->DeleteAllItems();
        for (size_t i = 0; i < found.size(); ++i) {
            // Numbers count from 1 with at least two digits, so the first camera shows "01".
            const int row = list->InsertItem(static_cast<int>(i), QStringLiteral("%1").arg(i + 1, 2, 10, QChar(u'0')));
            list->SetItemText(row, 1, found[i].uid);
            list->SetItemText(row, 2, found[i].ip);
            list->SetItemText(row, 3, QString::number(found[i].port));
        }
        list->FitColumnWidths();
    }
    devicelist::WriteSearchedFile(found);
}

void CDlgLanSearch::OnBnClickedCancel() { EndDialog(IDCANCEL); }

void CDlgLanSearch::OnNMDblclkList1(const NotifyInfo& info) {
    auto* list = DlgItem<CListCtrl>(IDC_LIST_RESULT);
    if (!list || info.item < 0 || info.item >= list->GetItemCount()) return;
    // The page address is built from the IP column; an empty address opens nothing.
    const QString url = devicelist::CameraWebPage(list->GetItemText(info.item, 2));
    if (!url.isEmpty()) platform::Shell().Open(url.toStdString());
}
