list(APPEND HALBRISK_SOURCES record/rec_file.cpp)
list(APPEND HALBRISK_SOURCES record/recorder.cpp record/player.cpp record/session_recording.cpp)
list(APPEND HALBRISK_LIBS platform_sys)
