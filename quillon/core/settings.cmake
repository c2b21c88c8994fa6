# Settings store, the database wrapper and layout, text conversions, the
# program's folders and the login digest.
list(APPEND QUILLON_CORE_SOURCES
  sqlite_db.cpp db_schema.cpp sys_settings.cpp string_funcs.cpp app_folders.cpp stored_password.cpp md5.cpp)
list(APPEND QUILLON_CORE_LIBS Qt6::Core PkgConfig::SQLITE3 platform_sys)
