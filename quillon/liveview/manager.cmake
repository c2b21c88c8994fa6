# The camera slots, the live-view manager with its reply worker and alarm,
# the command catalogue and the tiles they drive.
list(APPEND QUILLON_LIVEVIEW_SOURCES ioctrl_catalogue.cpp dev_info.cpp video_wnd.cpp video_wnd_mgr.cpp)
list(APPEND QUILLON_LIVEVIEW_LIBS quillon_core halbrisk platform_media platform_ui Qt6::Widgets)
