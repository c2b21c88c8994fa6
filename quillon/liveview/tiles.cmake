# The tiles' helpers: the statistics line's wording and the snapshot files.
list(APPEND QUILLON_LIVEVIEW_SOURCES status_line.cpp tile_snapshot.cpp)
