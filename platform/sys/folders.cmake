# Per-user folders (XDG data, config and documents) and the one path join.
list(APPEND PLATFORM_SYS_SOURCES folders.cpp)
