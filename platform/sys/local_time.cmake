# Calendar times on the computer's local clock (what date and time pickers hold).
list(APPEND PLATFORM_SYS_SOURCES local_time.cpp)
