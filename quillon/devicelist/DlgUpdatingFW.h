// The firmware countdown pop-up (dialog 2021): a modeless box without a title
// bar, centred on the main window, telling how many seconds the camera still
// needs to update itself. Enter and Esc do not close it; its owner destroys it
// when the countdown ends.
#pragma once

#include "platform/ui/dialog.h"

class CDlgUpdatingFW : public platform::ui::CDialog {
public:
    enum { IDD = 2021, IDC_MESSAGE = 2022 };

    // Created modeless with the main window as parent (Create).
    explicit CDlgUpdatingFW(QWidget* pParent);

    bool OnInitDialog() override;
    // Centres the pop-up on its parent window, keeping its size.
    void MoveCenter();
    // Shows the seconds left.
    void SetMessage(unsigned uiCountDown);
    void OnBnClickedOk() {}
    void OnBnClickedCancel() {}

protected:
    void OnOK() override {}
    void OnCancel() override {}
};
