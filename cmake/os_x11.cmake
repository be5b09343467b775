# The X11 facilities (os/x11) and their tests under a throwaway X desktop, built only where the
# X11, AT-SPI and libsecret development files are installed.
pkg_check_modules(X11_OS IMPORTED_TARGET x11 xext xrandr xi xdamage gio-2.0 atspi-2 libsecret-1)
if(NOT X11_OS_FOUND)
  message(STATUS "X11 / AT-SPI / libsecret not found: the X11 facilities are not built")
  return()
endif()

add_library(quorvane_backend_x11 STATIC ${QUORVANE_X11_SOURCES})
target_link_libraries(quorvane_backend_x11 PUBLIC quorvane_desktop_lib PkgConfig::X11_OS)
# File by file: the X11 headers' global names (Window, None, Bool) clash in a unity batch.
set_target_properties(quorvane_backend_x11 PROPERTIES UNITY_BUILD OFF)
