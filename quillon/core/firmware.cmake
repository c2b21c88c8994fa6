# The firmware versions of the update check.
list(APPEND QUILLON_CORE_SOURCES firmware_version.cpp)
