# The firmware check and countdown the camera list page runs.
list(APPEND QUILLON_DEVICELIST_SOURCES firmware_check.h firmware_check.cpp)
list(APPEND QUILLON_DEVICELIST_LIBS quillon_liveview quillon_core)
