# Local picker fields to instants, summer time decided.
list(APPEND QUILLON_CORE_SOURCES local_instant.cpp)
