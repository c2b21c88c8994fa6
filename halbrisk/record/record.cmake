list(APPEND HALBRISK_SOURCES record/rec_file.cpp record/record_batch.cpp)
list(APPEND HALBRISK_SOURCES record/recorder.cpp record/player.cpp record/session_recording.cpp)
list(APPEND HALBRISK_LIBS platform_sys)
