# The SMTP mail client. OpenSSL is linked directly only to keep its exit-time
# clean-up away from sends that may still run when the process ends.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
list(APPEND PLATFORM_NET_SOURCES smtp_message.cpp smtp_client.cpp)
list(APPEND PLATFORM_NET_LIBS PkgConfig::CURL OpenSSL::Crypto)
