# The camera named on the command line.
list(APPEND QUILLON_CORE_SOURCES command_line.cpp)
