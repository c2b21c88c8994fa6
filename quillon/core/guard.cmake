# Output folders, the disk-space guard, the files open for writing and the
# local event log; the two device_info updates.
list(APPEND QUILLON_CORE_SOURCES
  output_folders.cpp open_for_writing.cpp stime_day.cpp event_log.cpp disk_guard.cpp device_info_ops.cpp)
list(APPEND QUILLON_CORE_LIBS Qt6::Core PkgConfig::SQLITE3 platform_sys)
