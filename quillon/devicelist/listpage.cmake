# The camera list page with its connection policy, the vendor records it
# keeps and the recording plan store.
list(APPEND QUILLON_DEVICELIST_SOURCES
  PanelLocalDev.h PanelLocalDev.cpp vendor_store.cpp recording_plan.cpp
)
list(APPEND QUILLON_DEVICELIST_LIBS quillon_camera quillon_liveview quillon_core quillon_widgets platform_ui Qt6::Widgets)
