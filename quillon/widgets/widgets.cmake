# The program's own small widgets: the notice pop-up, the image button and the
# surface static. They sit below the live view so that both the tiles and the
# pages above them can use them.
list(APPEND QUILLON_WIDGETS_SOURCES
  DlgFlash.h DlgFlash.cpp
  ButtonPv.h ButtonPv.cpp
  StaticEx.h StaticEx.cpp
)
list(APPEND QUILLON_WIDGETS_LIBS platform_ui Qt6::Widgets)
