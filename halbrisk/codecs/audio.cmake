# Audio codecs: IMA ADPCM, G.711, G.726 and the Speex wrapper.
list(APPEND HALBRISK_SOURCES
  codecs/adpcm.cpp
  codecs/g711.cpp
  codecs/g726.cpp
  codecs/g726_coder.cpp
  codecs/speex_pool.cpp
)
list(APPEND HALBRISK_LIBS PkgConfig::SPEEX)
