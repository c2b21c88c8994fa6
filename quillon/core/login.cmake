# The application profile and the login dialogs.
list(APPEND QUILLON_CORE_SOURCES app_profile.cpp DlgSysLogin.cpp)
list(APPEND QUILLON_CORE_LIBS platform_ui)
