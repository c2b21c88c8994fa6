# The control panel: its image and kit buttons, the tab frame with the camera
# list page and the never-shown second page, and the dialogs it opens.
list(APPEND QUILLON_DEVICELIST_SOURCES
  CtrlPanel1.h CtrlPanel1.cpp
  KitButton.h KitButton.cpp
  PanelInternetDev.h PanelInternetDev.cpp
  panel_links.h panel_dialogs.cpp
  panel_list_page.h panel_list_page.cpp
)
list(APPEND QUILLON_DEVICELIST_LIBS quillon_camera quillon_liveview quillon_core)
