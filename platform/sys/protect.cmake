# Per-user data protection of stored secrets (libsodium secretbox).
list(APPEND PLATFORM_SYS_SOURCES protect.cpp)
list(APPEND PLATFORM_SYS_LIBS PkgConfig::SODIUM)
