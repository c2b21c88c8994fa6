# The dock's pages and their dialogs; they sit above the live view and the
# camera dialogs, which they drive.
list(APPEND QUILLON_DEVICELIST_SOURCES
  DlgUpdatingFW.h DlgUpdatingFW.cpp
)
list(APPEND QUILLON_DEVICELIST_LIBS quillon_widgets platform_ui Qt6::Widgets)
