# The desktop program on GTK 3 + WebKitGTK 4.1, built only where those are installed.
pkg_check_modules(GTK_SHELL IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
if(NOT GTK_SHELL_FOUND OR NOT TARGET quorvane_backend_x11)
  message(STATUS "GTK 3 / WebKitGTK 4.1 or the X11 facilities not found: quorvane-desktop is not built")
  return()
endif()

add_library(quorvane_backend_gtk STATIC ${QUORVANE_GTK_SOURCES})
target_link_libraries(quorvane_backend_gtk PUBLIC quorvane_desktop_lib PkgConfig::GTK_SHELL)
# File by file: the X11 headers define global names (Window, None, Bool) that clash in a batch.
set_target_properties(quorvane_backend_gtk PROPERTIES UNITY_BUILD OFF)

add_executable(quorvane-desktop ${QUORVANE_DESKTOP_PROGRAM_SOURCES})
target_link_libraries(quorvane-desktop PRIVATE quorvane_program quorvane_backend_gtk quorvane_backend_x11)
