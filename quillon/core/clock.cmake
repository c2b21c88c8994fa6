# The replaceable clock with local time through the zone rules, and the
# helper that makes outside names safe as parts of file names.
list(APPEND QUILLON_CORE_SOURCES clock.cpp safe_name.cpp)
list(APPEND QUILLON_CORE_LIBS Qt6::Core)
