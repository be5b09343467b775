# The Windows program's parts, cross-built with mingw-w64 (included by the mingw build only):
# the Windows halves of support/ and their tests, run through Wine by scripts/windows-tests.

# libstdc++, libgcc and winpthreads go inside every executable: only system DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

# The support/ module whole: its portable files and the Windows halves (cmake/sources.cmake). The
# portable files go in unity batches; the Windows halves stay file by file (cmake/portable_core.cmake
# keeps <windows.h> and its macros out of the batches).
add_library(quorvane_support_win32 STATIC ${QUORVANE_SUPPORT_PORTABLE_SOURCES} ${QUORVANE_SUPPORT_WINDOWS_SOURCES})
target_include_directories(quorvane_support_win32 PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_include_directories(quorvane_support_win32 SYSTEM PUBLIC ${QUORVANE_PORTABLE_INCLUDE})
# Windows 10 APIs (per-monitor DPI, SetThreadDescription, display configuration names).
# fmt is compiled once, in support (win32/fmt_compiled.cpp), not header-only in every file.
target_compile_definitions(quorvane_support_win32 PUBLIC _WIN32_WINNT=0x0A00 WINVER=0x0A00
  NTDDI_VERSION=0x0A000006 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# BLAKE2b and Ed25519 from libgcrypt (Debian's libgcrypt-mingw-w64-dev, linked statically); DbgHelp
# names backtrace frames.
target_link_libraries(quorvane_support_win32 PUBLIC bcrypt winhttp gcrypt gpg-error ws2_32 dbghelp)
# One precompiled header for every Windows library, stand-in and the program: they all compile
# with support's definitions above and the same options, which a reused header needs (GCC refuses
# it otherwise, and -Winvalid-pch with -Werror fails the build).
quorvane_precompile(quorvane_support_win32 HEADERS ${QUORVANE_PCH_HEADERS})
# The portable core stands on it (the portable files of support/ are compiled there, not twice).
target_link_libraries(quorvane_portable_core PUBLIC quorvane_support_win32)
quorvane_precompile(quorvane_portable_core REUSE_FROM quorvane_support_win32)

# The os/ interfaces' portable files and their Windows backend.
add_library(quorvane_os_win32 STATIC ${QUORVANE_OS_PORTABLE_SOURCES} ${QUORVANE_OS_WIN32_SOURCES})
# UI Automation's client interfaces, which mingw-w64 lacks, from Wine's headers (libwine-dev): only
# those two headers, linked into a folder of their own, so that mingw-w64's stay in force for the rest.
set(QUORVANE_WINE_HEADERS /usr/include/wine/wine/windows CACHE PATH "Wine's Windows headers (libwine-dev)")
if(NOT EXISTS ${QUORVANE_WINE_HEADERS}/uiautomationclient.h)
  message(FATAL_ERROR "${QUORVANE_WINE_HEADERS}/uiautomationclient.h is missing: install libwine-dev "
    "(scripts/install-deps) for UI Automation's interfaces")
endif()
set(_uia_headers ${PROJECT_BINARY_DIR}/uia-headers)
file(MAKE_DIRECTORY ${_uia_headers})
foreach(header uiautomationclient.h uiautomationcore.h)
  file(CREATE_LINK ${QUORVANE_WINE_HEADERS}/${header} ${_uia_headers}/${header} SYMBOLIC)
endforeach()
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/os/win32/win32_automation.cpp PROPERTIES
  COMPILE_OPTIONS "-isystem;${_uia_headers}")
target_link_libraries(quorvane_os_win32 PUBLIC quorvane_support_win32 user32 gdi32 dwmapi shcore advapi32 version
  ole32 oleaut32)
quorvane_precompile(quorvane_os_win32 REUSE_FROM quorvane_support_win32)

# The WebView2 SDK restored from NuGet by scripts/install-deps (headers and the loader DLL that
# ships beside the program).
set(QUORVANE_WINDOWS_SDK_DIR ${PROJECT_SOURCE_DIR}/build/windows-sdk/packages CACHE PATH
  "Folder of the restored NuGet packages (scripts/install-deps)")
file(GLOB _webview2_roots ${QUORVANE_WINDOWS_SDK_DIR}/microsoft.web.webview2/*/build/native)
if(_webview2_roots)
  list(GET _webview2_roots -1 _webview2_root)
  add_library(webview2_loader SHARED IMPORTED)
  set_target_properties(webview2_loader PROPERTIES
    IMPORTED_LOCATION ${_webview2_root}/x64/WebView2Loader.dll
    IMPORTED_IMPLIB ${_webview2_root}/x64/WebView2Loader.dll.lib)
  # WebView2.h names <EventToken.h>; mingw-w64 spells it in lower case.
  file(WRITE ${PROJECT_BINARY_DIR}/webview2-shim/EventToken.h "#include <eventtoken.h>\n")
  target_include_directories(webview2_loader SYSTEM INTERFACE ${_webview2_root}/include
    ${PROJECT_BINARY_DIR}/webview2-shim)
  message(STATUS "WebView2 SDK: ${_webview2_root}")
else()
  # Everything else still builds; what needs WebView2 is left out, and the log says so.
  message(WARNING "WebView2 SDK not found under ${QUORVANE_WINDOWS_SDK_DIR} (scripts/install-deps "
    "restores it): the WebView2 parts are not built")
endif()

# The C libraries of the portable core, cross-built by scripts/windows-libs (the Brotli decoder,
# TurboJPEG) and Debian's libz-mingw-w64-dev. Without them only the parts that need none are built.
set(QUORVANE_WINDOWS_LIBS "" CACHE PATH "Prefix of the cross-built Windows libraries (scripts/windows-libs)")
if(QUORVANE_WINDOWS_LIBS AND EXISTS ${QUORVANE_WINDOWS_LIBS}/lib/libturbojpeg.a)
  add_library(quorvane_windows_libs INTERFACE)
  target_include_directories(quorvane_windows_libs SYSTEM INTERFACE ${QUORVANE_WINDOWS_LIBS}/include)
  target_link_libraries(quorvane_windows_libs INTERFACE ${QUORVANE_WINDOWS_LIBS}/lib/libturbojpeg.a
    ${QUORVANE_WINDOWS_LIBS}/lib/libbrotlidec.a z)
  target_link_libraries(quorvane_portable_core PUBLIC quorvane_windows_libs)
else()
  message(WARNING "QUORVANE_WINDOWS_LIBS names no cross-built libraries (scripts/windows-libs): the Windows "
    "program and the tests that need the portable core are not built")
endif()

# The Windows halves of the shell's portable helpers (single instance, update install, URL scheme).
add_library(quorvane_shell_win32 STATIC ${QUORVANE_SHELL_WINDOWS_SOURCES})
target_link_libraries(quorvane_shell_win32 PUBLIC quorvane_support_win32 user32 shell32 shlwapi shcore ole32 advapi32)
quorvane_precompile(quorvane_shell_win32 REUSE_FROM quorvane_support_win32)

# The WebView2 shell: shortcuts and placement always, its windows and loop only with the SDK.
set(QUORVANE_SHELL_WEBVIEW2_SOURCES ${QUORVANE_WEBVIEW2_SOURCES})
if(NOT TARGET webview2_loader)
  list(REMOVE_ITEM QUORVANE_SHELL_WEBVIEW2_SOURCES ${PROJECT_SOURCE_DIR}/src/shell/webview2/webview2_runtime.cpp
    ${PROJECT_SOURCE_DIR}/src/shell/webview2/webview2_web_window.cpp
    ${PROJECT_SOURCE_DIR}/src/shell/webview2/webview2_shell.cpp)
endif()
add_library(quorvane_shell_webview2 STATIC ${QUORVANE_SHELL_WEBVIEW2_SOURCES})
target_link_libraries(quorvane_shell_webview2 PUBLIC quorvane_shell_win32)
# File by file: each file keeps its own helpers (wide, log_target) in an unnamed namespace.
set_target_properties(quorvane_shell_webview2 PROPERTIES UNITY_BUILD OFF)
quorvane_precompile(quorvane_shell_webview2 REUSE_FROM quorvane_support_win32)
if(TARGET webview2_loader)
  target_link_libraries(quorvane_shell_webview2 PUBLIC webview2_loader)
endif()

# GoogleTest from Debian's sources, built for Windows.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(QUORVANE_WINDOWS_TEST_SOURCES
  tests/windows/main.cpp
  tests/windows/button_window.cpp
  tests/windows/opened_urls.cpp
  tests/windows/test_files.cpp
  tests/windows/os_win32_test.cpp
  tests/windows/shell_win32_test.cpp
  tests/windows/instance_stand_in.cpp
  tests/windows/support_win32_test.cpp
  tests/windows/signatures_win32_test.cpp
  tests/windows/http_winhttp_test.cpp
  tests/unit/support/text_test.cpp
  tests/kit/temp_dir.cpp
  tests/kit/wait.cpp)
set(_windows_suites Sha256 Blake2b Ed25519 Random Threads WinHttp HttpText Utf16 Utf8 ToLower WhiteSpace Scalars
  DurableFile PrivateFolder ExecutablePath Backtrace
  Credentials Monitors Windows Affinity Capture Hooks SingleInstance UpdateInstall UrlScheme)
if(TARGET webview2_loader)
  list(APPEND QUORVANE_WINDOWS_TEST_SOURCES tests/windows/webview2_runtime_test.cpp)
  list(APPEND _windows_suites WebView2Runtime)
endif()
# The shell over WebView2 uses the shell's portable part, which comes with the portable core.
set(_windows_shell_tests OFF)
if(TARGET webview2_loader AND TARGET quorvane_windows_libs)
  set(_windows_shell_tests ON)
  list(APPEND QUORVANE_WINDOWS_TEST_SOURCES tests/windows/webview2_shell_test.cpp)
  list(APPEND _windows_suites HotKeyMapping FrameStyle WebView2Shell)
endif()
add_executable(windows_tests ${QUORVANE_WINDOWS_TEST_SOURCES})
# Test files one by one, as the other test executables (cmake/tests.cmake).
set_target_properties(windows_tests PROPERTIES UNITY_BUILD OFF)
target_include_directories(windows_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
quorvane_precompile(windows_tests HEADERS ${QUORVANE_TEST_PCH_HEADERS})
target_link_libraries(windows_tests PRIVATE quorvane_os_win32 quorvane_shell_webview2 gmock ws2_32)
if(_windows_shell_tests)
  target_link_libraries(windows_tests PRIVATE quorvane_portable_core)
else()
  # Without the portable core, the one portable shell helper the Windows halves use: the
  # single-instance guard's hand-over thread.
  target_sources(windows_tests PRIVATE src/shell/handover_listener.cpp)
endif()

# What the update installer's test runs as the downloaded installer.
add_executable(installer_stand_in tests/windows/installer_stand_in.cpp)
target_compile_definitions(installer_stand_in PRIVATE UNICODE _UNICODE)
add_dependencies(windows_tests installer_stand_in)

if(TARGET webview2_loader)
  # The loader DLL ships beside every executable that uses WebView2.
  add_custom_command(TARGET windows_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:webview2_loader> $<TARGET_FILE_DIR:windows_tests>)
endif()

# The Windows program: the portable core over the Win32 backends, with the page files the normal
# build embedded (its generator runs on this machine) and the resource script with the icon that
# quorvane-make-icons wrote.
set(QUORVANE_EMBEDDED_PAGES_SOURCE "" CACHE FILEPATH "embedded_pages.cpp written by the normal build")
set(QUORVANE_ICONS_DIR "" CACHE PATH "Folder holding icon.ico (quorvane-make-icons)")
if(_windows_shell_tests AND EXISTS "${QUORVANE_EMBEDDED_PAGES_SOURCE}" AND EXISTS "${QUORVANE_ICONS_DIR}/icon.ico")
  enable_language(RC)
  target_link_libraries(quorvane_portable_core PUBLIC quorvane_os_win32 quorvane_shell_webview2)
  add_executable(quorvane-desktop WIN32 ${QUORVANE_PROGRAM_SOURCES} ${QUORVANE_WINDOWS_PROGRAM_SOURCES}
    ${QUORVANE_EMBEDDED_PAGES_SOURCE} config/windows/quorvane.rc)
  target_include_directories(quorvane-desktop PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/config/windows ${QUORVANE_ICONS_DIR})
  target_link_libraries(quorvane-desktop PRIVATE quorvane_portable_core)
  quorvane_precompile(quorvane-desktop REUSE_FROM quorvane_support_win32)
  # Shipped without debug information: a panic report names module and offset.
  target_link_options(quorvane-desktop PRIVATE -s)
  set_source_files_properties(config/windows/quorvane.rc PROPERTIES OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/config/windows/quorvane-desktop.manifest;${QUORVANE_ICONS_DIR}/icon.ico")
  add_dependencies(windows_tests quorvane-desktop)
  target_sources(windows_tests PRIVATE tests/windows/program_win32_test.cpp tests/windows/message_box.cpp)
  list(APPEND _windows_suites Program)

  # The installer (Debian's nsis), beside the program.
  find_program(QUORVANE_MAKENSIS makensis)
  if(QUORVANE_MAKENSIS)
    set(_setup ${PROJECT_BINARY_DIR}/quorvane-desktop-setup.exe)
    add_custom_command(OUTPUT ${_setup}
      COMMAND ${QUORVANE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM_DIR=${PROJECT_BINARY_DIR}
        -DICON=${QUORVANE_ICONS_DIR}/icon.ico -DOUTFILE=${_setup} ${PROJECT_SOURCE_DIR}/config/windows/installer.nsi
      DEPENDS quorvane-desktop windows_tests ${PROJECT_SOURCE_DIR}/config/windows/installer.nsi
      COMMENT "Building the Windows installer" VERBATIM)
    add_custom_target(windows_installer ALL DEPENDS ${_setup})
    target_sources(windows_tests PRIVATE tests/windows/installer_win32_test.cpp)
    list(APPEND _windows_suites Installer)
  else()
    message(WARNING "makensis (Debian's nsis) not found: the installer is not built")
  endif()
endif()

enable_testing()
# One CTest entry per suite; CMAKE_CROSSCOMPILING_EMULATOR (wine) runs them.
foreach(suite IN LISTS _windows_suites)
  add_test(NAME windows.${suite} COMMAND windows_tests --gtest_filter=${suite}*.*:${suite}/*)
  # A filter that matches nothing is a failure, not a pass.
  set_tests_properties(windows.${suite} PROPERTIES TIMEOUT 120 FAIL_REGULAR_EXPRESSION "Running 0 tests")
endforeach()
# Both write the user's quorvane URL scheme: never at the same time. The installer's suite also
# runs the installed program, which shows its message box.
if(Installer IN_LIST _windows_suites)
  set_tests_properties(windows.UrlScheme PROPERTIES RESOURCE_LOCK user_url_scheme)
  set_tests_properties(windows.Installer PROPERTIES RESOURCE_LOCK "user_url_scheme;desktop")
endif()

if(TARGET webview2_loader)
  include(cmake/windows_stand_ins.cmake)
endif()
