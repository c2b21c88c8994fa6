# The update check's and firmware upload's HTTP exchanges over the platform's HTTP client.
list(APPEND QUILLON_CORE_SOURCES http_request.cpp)
list(APPEND QUILLON_CORE_LIBS platform_net)
