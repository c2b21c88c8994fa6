// The LAN search window (dialog 32138): Search lists the cameras found on
// the local network (and writes DevsSearched.txt); a double click opens the
// camera's own web page in the browser, only for a dotted IPv4 address and
// only through the desktop's shell service. GUI thread only; a search
// blocks it for at most two seconds.
#pragma once

#include "platform/ui/dialog.h"

class CDlgLanSearch : public platform::ui::CDialog {
public:
    enum { IDD = 32138, IDC_LIST_RESULT = 32123 };

    explicit CDlgLanSearch(QWidget* pParent = nullptr);

    bool OnInitDialog() override;
    void OnBnClickedOk();      // Search; the window stays open
    void OnBnClickedCancel();  // Close
    void OnNMDblclkList1(const platform::ui::NotifyInfo& info);
};
