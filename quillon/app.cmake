# The program's own pieces above the live view and the camera list: the
# application object, the main frame with its docking bar, the document,
# full screen, the About box and the shut-down path; and main(), which makes
# the `quillon` executable.
add_library(quillon_app STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/app/AboutDlg.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/FullScreenHandler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/MainFrm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/MainFrm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/app/QuillonApp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/shutdown_signals.cpp
)
target_include_directories(quillon_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillon_app PUBLIC quillon_devicelist quillon_liveview quillon_core platform_ui platform_sys halbrisk Qt6::Widgets)
set_target_properties(quillon_app PROPERTIES AUTOMOC ON)

# main reaches the toolkit's D-Bus thread to end it before it returns.
find_package(Qt6 REQUIRED COMPONENTS DBus)
add_executable(quillon ${CMAKE_CURRENT_SOURCE_DIR}/app/main.cpp)
target_link_libraries(quillon PRIVATE quillon_app Qt6::DBus)
add_dependencies(quillon quillon_resources)
