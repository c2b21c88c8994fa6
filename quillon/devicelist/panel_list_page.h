// The camera-list page (CPanelLocalDev) as the control panel hosts it.
#pragma once

#include "devicelist/panel_links.h"

#include <memory>

class CVideoWndMgr;
class IListPageHost;

// Creates the camera list as a child of the tab frame, showing the slots of
// mgr on view, with host as its control panel.
std::unique_ptr<IListPage> MakeCameraListPage(QWidget* tabFrame, CVideoWndMgr* mgr, QWidget* view,
                                              IListPageHost* host);
