# The process-wide wave-out player over platform_media's waveform output.
list(APPEND QUILLON_LIVEVIEW_SOURCES wave_out_player.cpp)
list(APPEND QUILLON_LIVEVIEW_LIBS platform_media)
