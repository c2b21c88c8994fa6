#include "devicelist/panel_list_page.h"

#include "devicelist/PanelLocalDev.h"

namespace {

class CCameraListPage : public IListPage {
public:
    CCameraListPage(QWidget* tabFrame, CVideoWndMgr* mgr, QWidget* view, IListPageHost* host)
        : m_page(new CPanelLocalDev(tabFrame, mgr, view, host)) {
        if (!m_page->Create()) m_page->hide();
        // The panel sizes its pages to the tab frame; the page's template
        // size is only where it starts.
        m_page->setMinimumSize(0, 0);
        m_page->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    ~CCameraListPage() override { delete m_page; }
    platform::ui::CDialog* Page() override { return m_page; }
    void FillDevInfo() override { m_page->FillDevInfo(); }
    void OnTimer(int id) override { m_page->OnTimer(id); }
    platform::ui::CGridCtrl* Grid() override { return m_page->GetGrid(); }
    void UpdateTbtnStatus(int row) override { m_page->UpdateTbtnStatus(row); }

private:
    CPanelLocalDev* m_page;
};

}  // namespace

std::unique_ptr<IListPage> MakeCameraListPage(QWidget* tabFrame, CVideoWndMgr* mgr, QWidget* view,
                                              IListPageHost* host) {
    return std::make_unique<CCameraListPage>(tabFrame, mgr, view, host);
}
