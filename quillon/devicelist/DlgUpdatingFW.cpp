/*
 * Builds the firmware countdown pop-up: OnInitDialog blanks its message, MoveCenter places it over
 * the parent window, and SetMessage puts the seconds left into string 2023.
 */
#include "devicelist/DlgUpdatingFW.h"

using namespace platform::ui;

namespace {
constexpr uint32_t kStrUpdating = 2023;
}

CDlgUpdatingFW::CDlgUpdatingFW(QWidget* pParent) : CDialog(IDD, pParent) {
    BindCommand(IDOK, &CDlgUpdatingFW::OnBnClickedOk);
    BindCommand(IDCANCEL, &CDlgUpdatingFW::OnBnClickedCancel);
}

bool CDlgUpdatingFW::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_MESSAGE, QString());
    return true;
}

void CDlgUpdatingFW::MoveCenter() {
    QWidget* main = parentWidget();
    if (!main) return;
    const QRect m = main->frameGeometry();
    const QRect own = frameGeometry();
    // Integer halves: a parent 800 wide at x = 100 and a pop-up 300 wide give x = 100 + 250 = 350.
    move(m.left() + (m.width() - own.width()) / 2, m.top() + (m.height() - own.height()) / 2);
}

void CDlgUpdatingFW::SetMessage(unsigned uiCountDown) {
    // Every "%d" in the loaded text is replaced, not only the first.
    SetDlgItemText(IDC_MESSAGE, QString(LoadStr(kStrUpdating)).replace(QStringLiteral("%d"), QString::number(uiCountDown)));
}
