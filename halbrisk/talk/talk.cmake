# Talk-back: microphone capture and sending audio to the camera.
list(APPEND HALBRISK_SOURCES
  talk/talk_encoder.cpp
  talk/talk_back.cpp
)
list(APPEND HALBRISK_LIBS platform_media)
