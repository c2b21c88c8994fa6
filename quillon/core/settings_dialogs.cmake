# The system and e-mail settings dialogs and their folder picker.
list(APPEND QUILLON_CORE_SOURCES DlgSysSettings.cpp FolderDialog.cpp)
list(APPEND QUILLON_CORE_LIBS platform_ui platform_media)
