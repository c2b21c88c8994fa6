# Read-only edits and disabled controls for the camera dialogs.
list(APPEND QUILLON_CORE_SOURCES ctrl_enable.cpp)
list(APPEND QUILLON_CORE_LIBS platform_ui Qt6::Widgets)
