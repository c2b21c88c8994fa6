# Alarm, low-space and test mail over the platform's SMTP client.
list(APPEND QUILLON_CORE_SOURCES alarm_mail.cpp)
list(APPEND QUILLON_CORE_LIBS platform_net)
