# The wall: the manager's layouts, focus and paint, the main view with its
# full-screen toggle, and the pan/tilt overlay.
list(APPEND QUILLON_LIVEVIEW_SOURCES video_wnd_mgr_layout.cpp QuillonView.cpp DialogPanTilt.cpp GuiFace.cpp
  pan_tilt_holder.cpp)
list(APPEND QUILLON_LIVEVIEW_LIBS platform_sys platform_ui Qt6::Widgets)
