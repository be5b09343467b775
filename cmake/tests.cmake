enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE _unit_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*_test.cpp)
file(GLOB_RECURSE _test_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
if(_unit_tests)
  add_executable(unit_tests ${_unit_tests} ${_test_support})
  target_include_directories(unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(unit_tests PRIVATE quorvane_backend_headless GTest::gmock_main)
  target_compile_definitions(unit_tests PRIVATE QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

file(GLOB_RECURSE _integration_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/integration/*_test.cpp)
if(_integration_tests AND TARGET quorvane-desktop-headless)
  add_executable(integration_tests ${_integration_tests} ${_test_support})
  target_include_directories(integration_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(integration_tests PRIVATE quorvane_backend_headless GTest::gmock_main)
  target_compile_definitions(integration_tests PRIVATE
    QUORVANE_HEADLESS_BINARY="$<TARGET_FILE:quorvane-desktop-headless>")
  add_dependencies(integration_tests quorvane-desktop-headless)
  gtest_discover_tests(integration_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
endif()

# End-to-end tests of the desktop program and the GTK shell in real windows. They need an X
# desktop: ctest runs the whole executable inside scripts/desktop-session (its own Xvfb,
# window manager and compositor).
file(GLOB_RECURSE _desktop_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/desktop/*.cpp)
if(_desktop_tests AND TARGET quorvane-desktop)
  pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(desktop_tests ${_desktop_tests} ${_test_support})
  target_include_directories(desktop_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(desktop_tests PRIVATE quorvane_backend_gtk PkgConfig::XTEST GTest::gmock_main)
  target_compile_definitions(desktop_tests PRIVATE
    QUORVANE_DESKTOP_BINARY="$<TARGET_FILE:quorvane-desktop>"
    QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(desktop_tests quorvane-desktop)
  add_test(NAME desktop_end_to_end
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session $<TARGET_FILE:desktop_tests>)
  set_tests_properties(desktop_end_to_end PROPERTIES TIMEOUT 600 LABELS desktop
    ENVIRONMENT "QUORVANE_DESKTOP_SCREENSHOTS=${PROJECT_BINARY_DIR}/desktop-screenshots")
endif()
