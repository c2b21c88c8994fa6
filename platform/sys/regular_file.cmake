# Reading and replacing the files a user or a setting names.
list(APPEND PLATFORM_SYS_SOURCES regular_file.cpp)
