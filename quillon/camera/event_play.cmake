# The SD-card event search and remote playback dialog, and what it shows and
# sends apart from its window.
list(APPEND QUILLON_CAMERA_SOURCES DlgEventPlay.cpp remote_event_rows.cpp)
