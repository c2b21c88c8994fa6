/*
 * Shows a read-only two-column list of five labelled rows: model, firmware, vendor, and the SD
 * card's total and free size. When a slot is set, the values come from one copy of its
 * device-information record taken in OnInitDialog. Close ends the dialog with IDCANCEL.
 */
#include "camera/DlgRemoteInfo.h"

#include "camera/camera_text.h"
#include "core/string_funcs.h"
#include "liveview/dev_info.h"
#include "platform/ui/list_ctrl.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kStrRowLabels = 159;
constexpr uint32_t kStrItemColumn = 1268;
constexpr uint32_t kStrValueColumn = 1270;
constexpr int kRows = 5;
// Used when resource kStrRowLabels splits into fewer than five pieces.
const char* const kDefaultLabels[kRows] = {"Model", "Version", "Vender", "Total size", "Free size"};

// 2048 gives "2048 MB".
QString Megabytes(uint32_t mb) { return QStringLiteral("%1 MB").arg(mb); }

}  // namespace

CDlgRemoteInfo::CDlgRemoteInfo(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDC_BTN_CLOSE, &CDlgRemoteInfo::OnBnClickedBtn2);
}

QString CDlgRemoteInfo::FirmwareText(uint32_t firmware) {
    // Each byte is a number 0..255: a version such as 1.200.3.4 must not
    // turn into 1.-56.3.4.
    return QStringLiteral("%1.%2.%3.%4")
        .arg((firmware >> 24) & 0xFF)
        .arg((firmware >> 16) & 0xFF)
        .arg((firmware >> 8) & 0xFF)
        .arg(firmware & 0xFF);
}

bool CDlgRemoteInfo::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemString(0, 1262);
    SetDlgItemString(IDC_BTN_CLOSE, 1266);
    SetDlgItemString(IDC_GROUP, 1264);

    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    if (!list) return true;
    const int width = list->width();
    // A list 300 wide gives the item column 180 and the value column 300 - 180 - 4 = 116.
    const int itemWidth = (width / 10) * 6;
    list->InsertColumn(0, LoadStr(kStrItemColumn), LVCFMT_LEFT, itemWidth);
    list->InsertColumn(1, LoadStr(kStrValueColumn), LVCFMT_LEFT, width - itemWidth - 4);
    list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_FULLROWSELECT);

    QStringList labels;
    SplitString(LoadStr(kStrRowLabels), labels, u';');
    for (int row = 0; row < kRows; ++row)
        list->InsertItem(row, labels.size() >= kRows ? labels[row] : QString::fromLatin1(kDefaultLabels[row]));

    // Without a slot only the labels show and the value column stays empty.
    if (!m_pDevInfo) return true;
    const ioctrl::DeviceInfoResp info = m_pDevInfo->DevInfoRecord();
    list->SetItemText(0, 1, camera_dialogs::FieldText(info.model.data(), info.model.size()));
    list->SetItemText(1, 1, FirmwareText(info.firmware));
    list->SetItemText(2, 1, camera_dialogs::FieldText(info.vendor.data(), info.vendor.size()));
    list->SetItemText(3, 1, Megabytes(info.sdTotalMB));
    list->SetItemText(4, 1, Megabytes(info.sdFreeMB));
    return true;
}

void CDlgRemoteInfo::OnBnClickedBtn2() { EndDialog(IDCANCEL); }
