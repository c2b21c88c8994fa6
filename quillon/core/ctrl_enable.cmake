# Enabling a control, or making an edit field read-only.
list(APPEND QUILLON_CORE_SOURCES ctrl_enable.cpp)
list(APPEND QUILLON_CORE_LIBS platform_ui)
