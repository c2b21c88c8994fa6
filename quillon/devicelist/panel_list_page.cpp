#include "devicelist/panel_list_page.h"

#include "devicelist/PanelLocalDev.h"
#include "devicelist/camera_list_csv.h"
#include "liveview/video_wnd_mgr.h"

namespace {

// The page's slots and grid as the camera-list file's export and import
// use them: row i is slot i, its UID in column 2.
class CCsvPage : public devicelist::CameraListPage {
public:
    CCsvPage(CPanelLocalDev* page, CVideoWndMgr* mgr) : m_page(page), m_mgr(mgr) {}
    QWidget* Owner() const override { return m_page; }
    CDevInfo* Slot(int i) const override { return m_mgr->GetDevInfoBy(static_cast<unsigned>(i)); }
    QString GridUid(int i) const override {
        platform::ui::CGridCtrl* grid = m_page->GetGrid();
        return grid ? grid->GetItemText(i, 2) : QString();
    }
    void RefillGrid() override { m_page->RefillRows(); }

private:
    CPanelLocalDev* m_page;
    CVideoWndMgr* m_mgr;
};

class CCameraListPage : public IListPage {
public:
    CCameraListPage(QWidget* tabFrame, CVideoWndMgr* mgr, QWidget* view, IListPageHost* host)
        : m_page(new CPanelLocalDev(tabFrame, mgr, view, host)), m_csv(m_page, mgr) {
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
    devicelist::CameraListPage* CsvPage() override { return &m_csv; }

private:
    CPanelLocalDev* m_page;
    CCsvPage m_csv;
};

}  // namespace

std::unique_ptr<IListPage> MakeCameraListPage(QWidget* tabFrame, CVideoWndMgr* mgr, QWidget* view,
                                              IListPageHost* host) {
    return std::make_unique<CCameraListPage>(tabFrame, mgr, view, host);
}
