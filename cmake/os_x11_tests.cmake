# The test GTK application with labelled buttons, and the tests of the X11 facilities. They run
# inside a throwaway desktop (scripts/desktop-session: Xvfb, D-Bus, openbox, xcompmgr).
pkg_check_modules(X11_TESTS IMPORTED_TARGET gtk+-3.0 xtst)
# Sanitizer builds hold only the tests they run, as with the desktop tests.
if(NOT X11_TESTS_FOUND OR NOT TARGET GTest::gtest OR NOT TARGET quorvane_backend_x11 OR QUORVANE_SANITIZE)
  return()
endif()
add_executable(quorvane-test-buttons tests/x11/button_app.cpp)
target_link_libraries(quorvane-test-buttons PRIVATE PkgConfig::X11_TESTS)

# The X11 tests' kit (the test application, input, windows' pixels), compiled once for the X11 and
# desktop tests and the desktop benchmarks.
add_library(quorvane_x11_test_kit STATIC tests/x11/x11_test_kit.cpp)
set_target_properties(quorvane_x11_test_kit PROPERTIES UNITY_BUILD OFF)
target_link_libraries(quorvane_x11_test_kit PUBLIC quorvane_backend_x11 quorvane_test_kit PkgConfig::X11_TESTS)
target_compile_definitions(quorvane_x11_test_kit PRIVATE
  QUORVANE_TEST_BUTTONS_BINARY="$<TARGET_FILE:quorvane-test-buttons>")

set(QUORVANE_X11_TEST_SOURCES
  tests/x11/atspi_naming_test.cpp
  tests/x11/bare_desktop_test.cpp
  tests/x11/secret_service_store_test.cpp
  tests/x11/x11_desktop_test.cpp
  tests/x11/x11_input_test.cpp
)
add_executable(x11_tests ${QUORVANE_X11_TEST_SOURCES})
# File by file: the X11 headers' global names (Window, None, Bool) clash in a unity batch.
set_target_properties(x11_tests PROPERTIES UNITY_BUILD OFF)
target_link_libraries(x11_tests PRIVATE quorvane_x11_test_kit GTest::gtest_main)
add_dependencies(x11_tests quorvane-test-buttons)
if(EXISTS ${PROJECT_SOURCE_DIR}/scripts/desktop-session)
  add_test(NAME x11_tests
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session $<TARGET_FILE:x11_tests>
      --gtest_filter=-X11BareDesktop.*:X11CredentialStore.*)
  set_tests_properties(x11_tests PROPERTIES TIMEOUT 300)
  # The credential store's cases fork children that use GDBus, which a forked child can do only
  # while its parent has not used GDBus yet (the AT-SPI naming has): a process of their own.
  add_test(NAME x11_tests_secret_service
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session $<TARGET_FILE:x11_tests> --gtest_filter=X11CredentialStore.*)
  set_tests_properties(x11_tests_secret_service PROPERTIES TIMEOUT 120)
  # The fallbacks of a plain X server: the window tree (no window manager) and XGetImage (no MIT-SHM).
  add_test(NAME x11_tests_bare
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session --bare $<TARGET_FILE:x11_tests> --gtest_filter=X11BareDesktop.*)
  set_tests_properties(x11_tests_bare PROPERTIES TIMEOUT 120)
endif()

# The desktop program's end-to-end tests click the test application's buttons too.
if(TARGET desktop_tests)
  target_link_libraries(desktop_tests PRIVATE quorvane_x11_test_kit)
  add_dependencies(desktop_tests quorvane-test-buttons)
endif()
