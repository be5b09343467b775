# Stand-ins for what Wine lacks, for the Windows tests only (never shipped, never put in the
# installer): a WebView2 loader whose web views' pages are driven over the page protocol, and a
# UI Automation server that answers from a scripted tree. They sit in stand-ins/ with a copy of
# quorvane-desktop.exe, which loads the stand-in loader from its own folder there.
find_program(QUORVANE_PYTHON python3 REQUIRED)
set(_stand_ins_dir ${PROJECT_BINARY_DIR}/stand-ins)
set(_stand_in_sources ${PROJECT_SOURCE_DIR}/tests/windows/stand_ins)
set(_stand_in_headers ${PROJECT_BINARY_DIR}/stand-in-headers)

# Each interface a stand-in implements, with every method it does not implement failing loudly.
function(quorvane_unimplemented output header)
  add_custom_command(OUTPUT ${_stand_in_headers}/stand_ins/${output}
    COMMAND ${QUORVANE_PYTHON} ${_stand_in_sources}/unimplemented.py ${header}
      ${_stand_in_headers}/stand_ins/${output} ${ARGN}
    DEPENDS ${_stand_in_sources}/unimplemented.py ${header}
    COMMENT "Writing ${output}" VERBATIM)
endfunction()

add_library(quorvane_stand_in_log STATIC ${_stand_in_sources}/stand_in_log.cpp)
target_include_directories(quorvane_stand_in_log PUBLIC ${PROJECT_SOURCE_DIR}/tests/windows ${_stand_in_headers})
target_link_libraries(quorvane_stand_in_log PUBLIC quorvane_support_win32 ole32)
quorvane_precompile(quorvane_stand_in_log REUSE_FROM quorvane_support_win32)

quorvane_unimplemented(webview2_unimplemented.h ${_webview2_root}/include/WebView2.h
  ICoreWebView2Environment ICoreWebView2Controller2 ICoreWebView2 ICoreWebView2Settings4
  ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
  ICoreWebView2NavigationStartingEventArgs ICoreWebView2NewWindowRequestedEventArgs
  ICoreWebView2ContentLoadingEventArgs ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2ProcessFailedEventArgs)
add_library(webview2_stand_in SHARED
  ${_stand_in_sources}/webview2_loader.cpp ${_stand_in_sources}/webview2_loader.def
  ${_stand_in_sources}/webview2_stand_in.cpp ${_stand_in_sources}/webview2_web_view.cpp
  ${_stand_in_sources}/webview2_page_port.cpp ${_stand_in_sources}/webview2_scripts.cpp
  ${_stand_in_sources}/webview2_documents.cpp ${_stand_in_headers}/stand_ins/webview2_unimplemented.h)
# The SDK's headers only: the stand-in is the loader, it links none.
target_include_directories(webview2_stand_in SYSTEM PRIVATE $<TARGET_PROPERTY:webview2_loader,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(webview2_stand_in PRIVATE quorvane_stand_in_log ws2_32 user32)
quorvane_precompile(webview2_stand_in REUSE_FROM quorvane_support_win32)
set_target_properties(webview2_stand_in PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${_stand_ins_dir} ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/stand-in-libs)
add_dependencies(windows_tests webview2_stand_in)

quorvane_unimplemented(automation_unimplemented.h ${QUORVANE_WINE_HEADERS}/uiautomationclient.h
  IUIAutomation IUIAutomationElement IUIAutomationTreeWalker)
add_library(automation_stand_in SHARED
  ${_stand_in_sources}/automation_server.cpp ${_stand_in_sources}/automation_server.def
  ${_stand_in_sources}/automation_tree.cpp ${PROJECT_SOURCE_DIR}/tests/windows/test_files.cpp
  ${_stand_in_headers}/stand_ins/automation_unimplemented.h)
# UI Automation's interfaces from Wine's headers, as os/win32 takes them.
target_compile_options(automation_stand_in PRIVATE -isystem ${_uia_headers})
target_link_libraries(automation_stand_in PRIVATE quorvane_stand_in_log ole32 oleaut32 user32)
quorvane_precompile(automation_stand_in REUSE_FROM quorvane_support_win32)
set_target_properties(automation_stand_in PROPERTIES OUTPUT_NAME quorvane-automation-stand-in PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${_stand_ins_dir} ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/stand-in-libs)
add_dependencies(windows_tests automation_stand_in)
# Without debug information: the stand-ins load into every run of the program.
target_link_options(webview2_stand_in PRIVATE -s)
target_link_options(automation_stand_in PRIVATE -s)

if(TARGET quorvane-desktop)
  add_custom_command(TARGET quorvane-desktop POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stand_ins_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:quorvane-desktop> ${_stand_ins_dir})
endif()

# The stand-ins' own tests: what they read, and the loader's faults in this process.
target_sources(windows_tests PRIVATE tests/windows/stand_in_test.cpp ${_stand_in_sources}/webview2_scripts.cpp
  ${_stand_in_sources}/webview2_documents.cpp ${_stand_in_sources}/automation_tree.cpp)
target_include_directories(windows_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows)
add_test(NAME windows.StandIns COMMAND windows_tests --gtest_filter=StandIn*.*)
set_tests_properties(windows.StandIns PROPERTIES TIMEOUT 120 FAIL_REGULAR_EXPRESSION "Running 0 tests")

# The whole program's tests (App*: no other suite's filter takes them): the program copy with the
# stand-ins, driven through its pages.
if(TARGET quorvane-desktop)
  target_sources(windows_tests PRIVATE tests/windows/stand_in_page.cpp tests/windows/program_run.cpp
    tests/windows/program_test.cpp tests/windows/program_flows.cpp tests/windows/local_service_client.cpp
    tests/windows/desktop_helpers.cpp tests/windows/program_start_test.cpp tests/windows/program_faults_test.cpp
    tests/windows/program_sign_in_test.cpp tests/windows/program_capture_test.cpp
    tests/windows/program_outage_test.cpp tests/windows/service_proxy.cpp tests/windows/program_update_test.cpp)
  target_link_libraries(windows_tests PRIVATE windowscodecs uuid shlwapi)
  target_compile_definitions(windows_tests PRIVATE QUORVANE_TEST_UI_DIST="Z:${PROJECT_SOURCE_DIR}/ui/dist")
  foreach(suite AppStart AppFaults)
    add_test(NAME windows.${suite} COMMAND windows_tests --gtest_filter=${suite}.*)
    # One instance per user: the runs of the program take turns.
    set_tests_properties(windows.${suite} PROPERTIES TIMEOUT 120 RESOURCE_LOCK "quorvane_program;desktop"
      FAIL_REGULAR_EXPRESSION "Running 0 tests")
  endforeach()
  # The running program holds its global shortcuts, takes the focus and is clicked and photographed;
  # the suites that show windows or inject input take turns with it.
  set_tests_properties(windows.WebView2Shell windows.Hooks windows.Capture windows.Windows windows.Affinity
    windows.Program PROPERTIES RESOURCE_LOCK desktop)

  # The flows against the local service: the normal build's, started once for them on this
  # machine's loopback (tests/windows/local-service).
  set(QUORVANE_LOCAL_SERVICE ${PROJECT_SOURCE_DIR}/build/tools/local-service/quorvane-local-service CACHE FILEPATH
    "The local service of the normal build (build/)")
  if(EXISTS ${QUORVANE_LOCAL_SERVICE})
    set(_service_folder ${PROJECT_BINARY_DIR}/local-service)
    add_test(NAME windows.local_service.start COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/local-service start
      ${QUORVANE_LOCAL_SERVICE} ${_service_folder})
    add_test(NAME windows.local_service.stop COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/local-service stop
      ${_service_folder})
    set_tests_properties(windows.local_service.start PROPERTIES FIXTURES_SETUP local_service)
    set_tests_properties(windows.local_service.stop PROPERTIES FIXTURES_CLEANUP local_service)
    foreach(suite AppSignIn AppCapture AppOutage)
      add_test(NAME windows.${suite} COMMAND windows_tests --gtest_filter=${suite}.*)
      # The credential store, the settings and the user's quorvane scheme are the user's: one at a time.
      set_tests_properties(windows.${suite} PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED local_service
        FAIL_REGULAR_EXPRESSION "Running 0 tests"
        RESOURCE_LOCK "quorvane_program;desktop;user_url_scheme")
    endforeach()
  else()
    message(WARNING "${QUORVANE_LOCAL_SERVICE} does not exist (the normal build makes it): the Windows program's "
      "sign-in and capture tests are left out")
  endif()

  # The update flows against a release of the tests' own, signed with a key made for the run
  # (tests/windows/update-release, with Debian's minisign and Python's HTTP server).
  find_program(QUORVANE_MINISIGN minisign)
  if(QUORVANE_MINISIGN)
    set(_release_folder ${PROJECT_BINARY_DIR}/update-release)
    add_test(NAME windows.update_release.start COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/update-release start
      $<TARGET_FILE:installer_stand_in> ${_release_folder})
    add_test(NAME windows.update_release.stop COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/update-release stop
      ${_release_folder})
    set_tests_properties(windows.update_release.start PROPERTIES FIXTURES_SETUP update_release)
    set_tests_properties(windows.update_release.stop PROPERTIES FIXTURES_CLEANUP update_release)
    add_test(NAME windows.AppUpdate COMMAND windows_tests --gtest_filter=AppUpdate.*)
    set_tests_properties(windows.AppUpdate PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED update_release
      FAIL_REGULAR_EXPRESSION "Running 0 tests" RESOURCE_LOCK "quorvane_program;desktop")
  else()
    message(WARNING "minisign is missing: the Windows program's update tests are left out")
  endif()
endif()
