enable_testing()
# scripts/test builds and runs the unit and integration tests once, under the sanitizers; its
# normal build leaves them out (an optimized second build of them was half that build's time).
option(QUORVANE_UNIT_TESTS "Build the unit and integration tests" ON)
# Running the program needs no tests: without GoogleTest (scripts/install-deps --run leaves it out)
# none are built.
find_package(GTest)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest not found: the tests are not built (scripts/install-deps installs it)")
  return()
endif()
include(GoogleTest)

# Test files are picked up by folder: tests/unit/**/*_test.cpp, tests/integration/**/*_test.cpp,
# and the shared kit tests/kit/*.cpp.
file(GLOB_RECURSE _unit_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*_test.cpp)
file(GLOB_RECURSE _integration_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/integration/*_test.cpp)
file(GLOB_RECURSE _test_kit CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/kit/*.cpp)

# The test kit, compiled once for every test executable.
add_library(quorvane_test_kit STATIC ${_test_kit})
target_include_directories(quorvane_test_kit PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quorvane_test_kit PUBLIC quorvane_backend_headless GTest::gmock)
# The build's absolute paths reach one file only (see build_paths.cpp).
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/kit/build_paths.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON
  COMPILE_DEFINITIONS "QUORVANE_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";QUORVANE_HEADLESS_BINARY=\"$<TARGET_FILE:quorvane-desktop-headless>\"")

# Test files are compiled one by one (no unity batches): each keeps its helpers in an unnamed
# namespace, and short names there (user, binary, rect) repeat from file to file.
function(quorvane_test_executable target timeout)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${target} PRIVATE quorvane_test_kit GTest::gmock_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

if(QUORVANE_SANITIZE MATCHES "thread")
  # ThreadSanitizer runs the concurrency tests only (suites named *Concurrency): its build holds
  # just the test files that have one.
  set(_concurrency_tests "")
  foreach(test_file IN LISTS _unit_tests _integration_tests)
    file(STRINGS ${test_file} _suites REGEX "^(TEST|TEST_F|TEST_P)\\([A-Za-z0-9_]*Concurrency[,)]|^class [A-Za-z0-9_]*Concurrency\\b")
    if(_suites)
      list(APPEND _concurrency_tests ${test_file})
    endif()
  endforeach()
  quorvane_test_executable(concurrency_tests 180 ${_concurrency_tests})
  quorvane_precompile(concurrency_tests HEADERS ${QUORVANE_TEST_PCH_HEADERS})
  set(QUORVANE_TEST_TARGETS concurrency_tests)
elseif(QUORVANE_UNIT_TESTS)
  quorvane_test_executable(unit_tests 120 ${_unit_tests})
  quorvane_precompile(unit_tests HEADERS ${QUORVANE_TEST_PCH_HEADERS})
  quorvane_test_executable(integration_tests 180 ${_integration_tests})
  quorvane_precompile(integration_tests REUSE_FROM unit_tests)
  add_dependencies(integration_tests quorvane-desktop-headless)
  set(QUORVANE_TEST_TARGETS unit_tests integration_tests)
endif()

# End-to-end tests of the desktop program and the GTK shell in real windows. They need an X
# desktop: ctest runs the whole executable inside scripts/desktop-session (its own Xvfb,
# window manager and compositor).
file(GLOB_RECURSE _desktop_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/desktop/*_test.cpp)
# Sanitizer builds run the unit, integration and concurrency tests only.
if(_desktop_tests AND TARGET quorvane-desktop AND NOT QUORVANE_SANITIZE)
  pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET x11 xtst xrandr)
  # The X desktop as a test sees it and a user of the desktop program, shared with the desktop
  # benchmark.
  add_library(quorvane_desktop_kit STATIC tests/desktop/x_desktop.cpp tests/desktop/desktop_user.cpp)
  target_link_libraries(quorvane_desktop_kit PUBLIC quorvane_test_kit PkgConfig::XTEST)
  set_target_properties(quorvane_desktop_kit PROPERTIES UNITY_BUILD OFF)
  add_executable(desktop_tests ${_desktop_tests})
  target_link_libraries(desktop_tests PRIVATE quorvane_desktop_kit quorvane_backend_gtk GTest::gmock_main)
  target_compile_definitions(desktop_tests PRIVATE QUORVANE_DESKTOP_BINARY="$<TARGET_FILE:quorvane-desktop>")
  # File by file: the X11 headers of the desktop helpers define global names (None, Bool, Status).
  set_target_properties(desktop_tests PROPERTIES UNITY_BUILD OFF)
  add_dependencies(desktop_tests quorvane-desktop)
  add_test(NAME desktop_end_to_end
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session $<TARGET_FILE:desktop_tests>)
  # About 4 minutes on 8 cores (29 scenarios, the 200 % ones skipped); more where two cores render every window.
  set_tests_properties(desktop_end_to_end PROPERTIES TIMEOUT 900 LABELS desktop
    ENVIRONMENT "QUORVANE_DESKTOP_SCREENSHOTS=${PROJECT_BINARY_DIR}/desktop-screenshots")
  # The capture scenarios again under a window manager of another family (xfwm4, with xcompmgr)
  # and on a plain X server (no window manager, no compositor, no MIT-SHM). About 5 minutes each
  # on a busy machine, 10 on the plain server when every core is taken (its screens are read
  # through XGetImage).
  set(_capture_scenarios
    "DesktopCapture.*:DesktopProgram.MenuItemOfAnotherProgramBecomesItsStep:DesktopProgram.RegionCaptureAtAScaleOf125PercentIsTakenAsDrawn")
  # And where xfwm4's borders, wider than openbox's, would show a misplaced window.
  set(_frame_scenarios "DesktopProgram.StartsWithTheMainWindowCentred")
  add_test(NAME desktop_end_to_end_xfwm4
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session --wm xfwm4 $<TARGET_FILE:desktop_tests>
      --gtest_filter=${_capture_scenarios}:${_frame_scenarios})
  set_tests_properties(desktop_end_to_end_xfwm4 PROPERTIES TIMEOUT 900 LABELS desktop
    ENVIRONMENT "QUORVANE_DESKTOP_SCREENSHOTS=${PROJECT_BINARY_DIR}/desktop-screenshots-xfwm4")
  add_test(NAME desktop_end_to_end_bare
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session --bare $<TARGET_FILE:desktop_tests>
      --gtest_filter=${_capture_scenarios})
  set_tests_properties(desktop_end_to_end_bare PROPERTIES TIMEOUT 900 LABELS desktop
    ENVIRONMENT "QUORVANE_DESKTOP_SCREENSHOTS=${PROJECT_BINARY_DIR}/desktop-screenshots-bare")
  # Under a window manager that composites nothing (openbox without xcompmgr): the overlays show
  # the screen beneath them as they came up, the selector too.
  add_test(NAME desktop_end_to_end_no_compositor
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session --no-compositor $<TARGET_FILE:desktop_tests>
      --gtest_filter=DesktopCapture.CountdownShowsTheScreenBeneathItDimmed:DesktopProgram.RegionCaptureOfAnotherProgramsButtonsBecomesTheGuide)
  set_tests_properties(desktop_end_to_end_no_compositor PROPERTIES TIMEOUT 600 LABELS desktop
    ENVIRONMENT "QUORVANE_DESKTOP_SCREENSHOTS=${PROJECT_BINARY_DIR}/desktop-screenshots-no-compositor")
  # Two displays side by side: the second one picked in main and recorded.
  add_test(NAME desktop_end_to_end_two_displays
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session --size 3840x1080
      --monitors 1920x1080+0+0,1920x1080+1920+0 $<TARGET_FILE:desktop_tests>
      --gtest_filter=DesktopCapture.SecondDisplayPickedInMainIsRecordedWithItsOwnPixels)
  set_tests_properties(desktop_end_to_end_two_displays PROPERTIES TIMEOUT 600 LABELS desktop
    ENVIRONMENT "QUORVANE_DESKTOP_SCREENSHOTS=${PROJECT_BINARY_DIR}/desktop-screenshots-two-displays")
  # At 200 % on a 3840 x 2160 screen (main is 1336 pixels tall there), from Xft.dpi and from
  # GDK_SCALE, whose toolkit units of two pixels cannot start a window on an odd pixel.
  add_test(NAME desktop_end_to_end_200_percent
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session --size 3840x2160 $<TARGET_FILE:desktop_tests>
      --gtest_filter=DesktopProgram.RegionCaptureAtAScaleOf200PercentIsTakenAsDrawn:DesktopProgram.RegionCaptureAtAGdkScaleOf2IsTakenAsDrawn:DesktopCapture.WindowAtAnOddPlaceIsFramedToThePixelAtAGdkScaleOf2)
  set_tests_properties(desktop_end_to_end_200_percent PROPERTIES TIMEOUT 600 LABELS desktop
    ENVIRONMENT "QUORVANE_DESKTOP_SCREENSHOTS=${PROJECT_BINARY_DIR}/desktop-screenshots-200-percent")
  # One desktop session at a time: each renders its web views in software, and side by side on a
  # small machine their windows came on the screen seconds late, which the tests rightly see.
  set_tests_properties(desktop_end_to_end desktop_end_to_end_xfwm4 desktop_end_to_end_bare
    desktop_end_to_end_no_compositor desktop_end_to_end_two_displays desktop_end_to_end_200_percent PROPERTIES
    RESOURCE_LOCK desktop_program_session)
endif()
