list(APPEND HALBRISK_SOURCES record/rec_file.cpp)
