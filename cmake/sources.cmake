# Every source file under src/ and config/ is named here, once: each module's files with their
# POSIX and Windows halves side by side, and each backend's files. The targets that build them
# live elsewhere (CMakeLists.txt, cmake/headless.cmake, cmake/desktop.cmake, cmake/windows.cmake,
# ...); configuring fails and names any .cpp under src/ or config/ that no list here holds, and
# any listed file that is missing.
#
# quorvane_module(<NAME> <folder> [PORTABLE <file>...] [POSIX <file>...] [WINDOWS <file>...])
#   A module's files, relative to <folder>. They land in QUORVANE_<NAME>_PORTABLE_SOURCES,
#   QUORVANE_<NAME>_POSIX_SOURCES and QUORVANE_<NAME>_WINDOWS_SOURCES, and in the totals
#   QUORVANE_CORE_SOURCES (portable: this build and the mingw-w64 build), QUORVANE_POSIX_SOURCES
#   and QUORVANE_WINDOWS_SOURCES.
# quorvane_files(<variable> <folder> <file>...)
#   Any other list: a backend's files, an executable's own.
#
# A new file goes into its module's list; a new module gets a quorvane_module block in its layer's
# place (and its line in scripts/check-includes and docs/architecture.md); a new backend gets a
# quorvane_files list here and a cmake file of its own that makes its library and program.

set_property(GLOBAL PROPERTY QUORVANE_LISTED_SOURCES "")

function(_quorvane_listed out_var folder)
  set(paths ${${out_var}})
  get_property(listed GLOBAL PROPERTY QUORVANE_LISTED_SOURCES)
  foreach(file IN LISTS ARGN)
    set(path ${PROJECT_SOURCE_DIR}/${folder}/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "cmake/sources.cmake lists ${folder}/${file}, which does not exist")
    endif()
    if(path IN_LIST listed)
      message(FATAL_ERROR "cmake/sources.cmake lists ${folder}/${file} twice")
    endif()
    list(APPEND listed ${path})
    list(APPEND paths ${path})
  endforeach()
  set_property(GLOBAL PROPERTY QUORVANE_LISTED_SOURCES ${listed})
  set(${out_var} ${paths} PARENT_SCOPE)
endfunction()

macro(quorvane_module name folder)
  cmake_parse_arguments(_qm "" "" "PORTABLE;POSIX;WINDOWS" ${ARGN})
  if(_qm_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvane_module(${name}): files go after PORTABLE, POSIX or WINDOWS")
  endif()
  foreach(_qm_half PORTABLE POSIX WINDOWS)
    set(QUORVANE_${name}_${_qm_half}_SOURCES "")
    _quorvane_listed(QUORVANE_${name}_${_qm_half}_SOURCES ${folder} ${_qm_${_qm_half}})
  endforeach()
  list(APPEND QUORVANE_CORE_SOURCES ${QUORVANE_${name}_PORTABLE_SOURCES})
  list(APPEND QUORVANE_POSIX_SOURCES ${QUORVANE_${name}_POSIX_SOURCES})
  list(APPEND QUORVANE_WINDOWS_SOURCES ${QUORVANE_${name}_WINDOWS_SOURCES})
endmacro()

macro(quorvane_files variable folder)
  _quorvane_listed(${variable} ${folder} ${ARGN})
endmacro()

set(QUORVANE_CORE_SOURCES "")
set(QUORVANE_POSIX_SOURCES "")
set(QUORVANE_WINDOWS_SOURCES "")

# ---- Modules, from the bottom layer up (docs/architecture.md).

quorvane_module(SUPPORT src/support
  PORTABLE base64.cpp clock.cpp durable_file.cpp end_process.cpp environment.cpp http.cpp json.cpp log.cpp
           minisign.cpp panic.cpp process_slots.cpp runtime.cpp text.cpp thread_identity.cpp uuid.cpp
  POSIX    posix/backtrace_boost.cpp posix/blake2b_openssl.cpp posix/durable_file_posix.cpp
           posix/ed25519_openssl.cpp posix/executable_path_posix.cpp posix/http_charset_icu.cpp
           posix/http_curl.cpp posix/private_folder_posix.cpp posix/random_openssl.cpp
           posix/sha256_openssl.cpp posix/text_icu.cpp posix/threads_posix.cpp
  WINDOWS  win32/backtrace_dbghelp.cpp win32/blake2b_gcrypt.cpp win32/durable_file_win32.cpp
           win32/ed25519_gcrypt.cpp win32/executable_path_win32.cpp win32/fmt_compiled.cpp win32/http_charset_win32.cpp
           win32/http_winhttp.cpp win32/private_folder_win32.cpp win32/random_bcrypt.cpp
           win32/sha256_bcrypt.cpp win32/text_win32.cpp win32/threads_win32.cpp)

quorvane_module(SHELL src/shell
  PORTABLE app.cpp assets.cpp backend.cpp builder.cpp detail/app_core.cpp detail/event_service.cpp
           detail/page_bridge.cpp events.cpp handover_listener.cpp invoke.cpp page_address.cpp page_outbox.cpp
           page_script.cpp permissions.cpp posted_tasks.cpp semver.cpp services/deep_link.cpp
           services/global_shortcut.cpp services/opener.cpp services/process.cpp services/single_instance.cpp
           services/updater.cpp shortcut.cpp update_manifest.cpp url.cpp web_view_backend.cpp window.cpp
           window_placement.cpp
  POSIX    posix/native_posix.cpp posix/single_instance_posix.cpp posix/unix_socket.cpp
           posix/update_install_posix.cpp
  WINDOWS  win32/native_win32.cpp win32/update_install_win32.cpp win32/url_scheme_win32.cpp)

quorvane_module(OS src/os
  PORTABLE credential_store.cpp screen_capture.cpp)

quorvane_module(WINDOWING src/windowing
  PORTABLE app_error.cpp window_moves.cpp)

quorvane_module(CONFIG config
  PORTABLE app_context.cpp app_identity.cpp permissions.cpp window_icon.cpp)

quorvane_module(PLATFORM src/platform
  PORTABLE element_naming.cpp exclude_from_capture.cpp)

quorvane_module(SCREENSHOT src/screenshot
  PORTABLE displays.cpp encode.cpp image_codecs.cpp png_encoder.cpp)

quorvane_module(LISTENER src/listener
  PORTABLE click_channel.cpp input_listener.cpp)

quorvane_module(API src/api
  PORTABLE api_client.cpp)

quorvane_module(AUTH src/auth
  PORTABLE account.cpp browser_sign_in.cpp identity_settings.cpp sign_in.cpp token_refresh.cpp)

quorvane_module(DEEPLINK src/deeplink
  PORTABLE link_handler.cpp)

quorvane_module(OVERLAY src/overlay
  PORTABLE border.cpp countdown.cpp selector.cpp)

quorvane_module(SESSION src/session
  PORTABLE capture_start.cpp click_worker.cpp recorder.cpp save_flow.cpp state.cpp step_upload.cpp
           upload_spool.cpp)

quorvane_module(COMMANDS src/commands
  PORTABLE account_commands.cpp capture_commands.cpp capture_lifecycle_commands.cpp context_commands.cpp
           dispatcher.cpp permission_commands.cpp selector_commands.cpp settings.cpp window_commands.cpp)

quorvane_module(LIB src/lib
  PORTABLE app_logger.cpp main_window_events.cpp panic_report.cpp second_instance.cpp
           setup_app_state.cpp shortcuts.cpp start_failure.cpp)

# ---- Backends (each built by its own cmake file).

# Headless shell and simulated desktop: the test and CI backends (cmake/headless.cmake).
quorvane_files(QUORVANE_HEADLESS_SOURCES src/shell/headless
  headless_background_app.cpp headless_command_service.cpp headless_commands.cpp headless_page_socket.cpp
  headless_shell.cpp headless_task_loop.cpp headless_window_records.cpp)
quorvane_files(QUORVANE_HEADLESS_SOURCES src/os/sim
  sim_automation.cpp sim_automation_commands.cpp sim_credential_store.cpp sim_desktop.cpp
  sim_desktop_commands.cpp sim_display_affinity.cpp sim_display_config.cpp sim_input_hook.cpp
  sim_screen_capture.cpp sim_window_list.cpp)

# GTK 3 + WebKitGTK shell (cmake/desktop.cmake).
quorvane_files(QUORVANE_GTK_SOURCES src/shell/gtk
  gtk_key_grabs.cpp gtk_overlay_stack.cpp gtk_page_scheme.cpp gtk_shell.cpp gtk_url_opener.cpp
  gtk_web_window.cpp)

# Win32 + WebView2 shell (cmake/windows.cmake, mingw-w64 build).
quorvane_files(QUORVANE_WEBVIEW2_SOURCES src/shell/webview2
  webview2_hot_keys.cpp webview2_runtime.cpp webview2_shell.cpp webview2_web_window.cpp)

# X11 facilities: XRandR, EWMH windows, MIT-SHM capture, XInput2, AT-SPI, libsecret (cmake/os_x11.cmake).
quorvane_files(QUORVANE_X11_SOURCES src/os/x11
  x11_automation.cpp x11_connection.cpp x11_credential_store.cpp x11_desktop.cpp x11_display_affinity.cpp
  x11_display_config.cpp x11_facilities.cpp x11_input_hook.cpp x11_screen_capture.cpp x11_window_list.cpp)

# Windows facilities (cmake/windows.cmake, mingw-w64 build).
quorvane_files(QUORVANE_OS_WIN32_SOURCES src/os/win32
  win32_automation.cpp win32_credential_store.cpp win32_display_affinity.cpp win32_display_config.cpp
  win32_facilities.cpp win32_input_hook.cpp win32_screen_capture.cpp win32_window_list.cpp)

# ---- Executables: main() and run() are every program's; main_<program>.cpp picks its backends.
quorvane_files(QUORVANE_PROGRAM_SOURCES src main.cpp lib/run.cpp)
quorvane_files(QUORVANE_HEADLESS_PROGRAM_SOURCES src main_headless.cpp)
quorvane_files(QUORVANE_DESKTOP_PROGRAM_SOURCES src main_desktop.cpp)
quorvane_files(QUORVANE_WINDOWS_PROGRAM_SOURCES src main_windows.cpp)

# ---- Nothing unlisted.
file(GLOB_RECURSE _quorvane_found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp
  ${PROJECT_SOURCE_DIR}/config/*.cpp)
get_property(_quorvane_listed GLOBAL PROPERTY QUORVANE_LISTED_SOURCES)
list(REMOVE_ITEM _quorvane_found ${_quorvane_listed})
if(_quorvane_found)
  list(TRANSFORM _quorvane_found REPLACE "^${PROJECT_SOURCE_DIR}/" "")
  list(JOIN _quorvane_found "\n  " _quorvane_text)
  message(FATAL_ERROR "No list in cmake/sources.cmake holds these sources; add each to its module "
    "(PORTABLE, or its POSIX or WINDOWS half) or its backend:\n  ${_quorvane_text}")
endif()
