# The link between a slot's SD-card playback session and the window that
# shows the playback.
list(APPEND QUILLON_LIVEVIEW_SOURCES event_play_link.cpp)
