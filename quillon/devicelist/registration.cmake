# The camera registration dialog, the LAN search window with the last-search
# file, the name rules they share with the camera-list file, and the
# camera-list export and import.
list(APPEND QUILLON_DEVICELIST_SOURCES
  device_name_rules.h device_name_rules.cpp
  camera_list_csv.h camera_list_csv.cpp
  lan_search.h lan_search.cpp
  modal_runner.h modal_runner.cpp
  DlgDevInfo.h DlgDevInfo.cpp
  DlgLanSearch.h DlgLanSearch.cpp
)
list(APPEND QUILLON_DEVICELIST_LIBS quillon_camera quillon_liveview quillon_core quillon_widgets platform_sys platform_ui Qt6::Widgets)
