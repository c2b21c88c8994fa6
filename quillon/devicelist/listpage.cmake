# The camera list page with its connection policy, the vendor records it
# keeps, the recording plan store and the modal-dialog seam.
list(APPEND QUILLON_DEVICELIST_SOURCES
  PanelLocalDev.h PanelLocalDev.cpp vendor_store.cpp modal_dialogs.cpp recording_plan.cpp
)
list(APPEND QUILLON_DEVICELIST_LIBS quillon_camera quillon_liveview quillon_core quillon_widgets platform_ui Qt6::Widgets)
