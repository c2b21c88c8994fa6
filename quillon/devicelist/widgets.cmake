# The program's own small widgets: the notice pop-up, the image button and the
# surface static.
list(APPEND QUILLON_DEVICELIST_SOURCES
  DlgFlash.h DlgFlash.cpp
  ButtonPv.h ButtonPv.cpp
  StaticEx.h StaticEx.cpp
  DlgUpdatingFW.h DlgUpdatingFW.cpp
)
list(APPEND QUILLON_DEVICELIST_LIBS platform_ui Qt6::Widgets)
