# The program's own pieces above the live view and the camera list: the
# About box now; the application object, main frame, document and main()
# join here.
add_library(quillon_app STATIC ${CMAKE_CURRENT_SOURCE_DIR}/app/AboutDlg.cpp)
target_include_directories(quillon_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillon_app PUBLIC quillon_core platform_ui platform_sys halbrisk Qt6::Widgets)
set_target_properties(quillon_app PROPERTIES AUTOMOC ON)
