# CVideo, the stream sink: decoding (Pivrel, the library's decoder wrapper
# and audio codecs, Qt's JPEG reader) and presenting on its video surface.
list(APPEND QUILLON_LIVEVIEW_SOURCES video.cpp picture.cpp frame_pool.cpp conversion_thread.cpp)
list(APPEND QUILLON_LIVEVIEW_LIBS halbrisk pivrel quillon_widgets platform_ui Qt6::Widgets Qt6::Gui)
