# The HTTP client, and libcurl's shared set-up.
list(APPEND PLATFORM_NET_SOURCES curl_global.cpp http_client.cpp)
