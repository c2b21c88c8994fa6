# The session family: session objects, connection lifecycle, command channel.
list(APPEND HALBRISK_SOURCES
  session/api_session.cpp
  session/command_channel.cpp
  session/core.cpp
  session/ioctrl_item.cpp
  session/packet_queue.cpp
  session/platform_ref.cpp
  session/text_field.cpp
  session/trace.cpp
)
list(APPEND HALBRISK_LIBS nimbapis ravio platform_sys)

# session.h names struct __st_LanSearchInfo from nimb_apis.h, so callers of
# the shared library need that header's folder (the header only: the platform
# libraries themselves stay inside libhalbrisk.so). The targets exist once
# this folder is processed.
cmake_language(DEFER CALL target_include_directories halbrisk INTERFACE
  $<TARGET_PROPERTY:nimbapis,INTERFACE_INCLUDE_DIRECTORIES>)
