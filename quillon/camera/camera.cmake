# Camera settings, events and playback dialogs.
list(APPEND QUILLON_CAMERA_SOURCES DlgListEvent.cpp DlgDevSchRec.cpp DlgVideoPlay.cpp NiceSliderCtrl.cpp
  camera_text.cpp DlgRemoteSettings.cpp DlgRemoteInfo.cpp DevManageWifi.cpp DevModifyPasswd.cpp)
list(APPEND QUILLON_CAMERA_LIBS quillon_liveview quillon_widgets quillon_core platform_ui)
