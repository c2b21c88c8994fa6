# The one-copy lock and the desktop's open/explore service.
list(APPEND PLATFORM_SYS_SOURCES single_instance.cpp shell.cpp)
