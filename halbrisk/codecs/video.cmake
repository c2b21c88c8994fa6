# The video decoder wrapper: a pool of FFmpeg decoders with RGB conversion.
list(APPEND HALBRISK_SOURCES
  codecs/video_decoder_pool.cpp
  codecs/video_decoder.cpp)
list(APPEND HALBRISK_LIBS PkgConfig::FFMPEG pixconv)
