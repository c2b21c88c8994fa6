// CPanelInternetDev: the control panel's second page (template 258). It is
// created with the camera-list page and never shown: a grid of 16 numbered
// rows and a toolbar whose two commands do nothing.
#pragma once

#include "platform/ui/dialog.h"

class QToolBar;

class CPanelInternetDev : public platform::ui::CDialog {
    Q_OBJECT

public:
    enum {
        IDD = 258,
        IDC_GRID = 156,
        ID_VISIT_PORTAL = 32777,
        ID_REFRESH_INTERNET_DEVS = 32778,
    };

    explicit CPanelInternetDev(QWidget* pParent = nullptr);
    ~CPanelInternetDev() override;

    bool OnInitDialog() override;
    bool OnCmdMsg(int id, int code, const platform::ui::NotifyInfo& info = platform::ui::NotifyInfo()) override;

    void OnVisitPortal() {}
    void OnRefreshInternetDevs() {}

    QToolBar* ToolBar() const { return m_pToolBar; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QToolBar* m_pToolBar = nullptr;
};
