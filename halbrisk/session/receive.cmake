list(APPEND HALBRISK_SOURCES session/receive_gate.cpp session/receive.cpp)
