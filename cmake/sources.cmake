# Sources are picked up by folder so that adding a module needs no CMake change.
file(GLOB_RECURSE _all_src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/config/*.cpp)
set(QUORVANE_CORE_SOURCES "")
set(QUORVANE_SUPPORT_POSIX_SOURCES "")
set(QUORVANE_HEADLESS_SOURCES "")
foreach(f IN LISTS _all_src)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
  if(rel MATCHES "^src/main[^/]*\\.cpp$" OR rel STREQUAL "src/lib/run.cpp")
    # Entry points: each executable compiles them with its own make_platform().
    continue()
  elseif(rel MATCHES "^src/(shell/headless|os/sim)/")
    list(APPEND QUORVANE_HEADLESS_SOURCES ${f})
  elseif(rel MATCHES "^src/(shell/gtk|os/x11|os/win32)/" OR rel MATCHES "/win32/")
    # Other backends and Windows halves are built by their own targets.
  elseif(rel MATCHES "/posix/")
    # The POSIX halves of portable modules (support/posix, shell/posix, ...).
    list(APPEND QUORVANE_SUPPORT_POSIX_SOURCES ${f})
  else()
    list(APPEND QUORVANE_CORE_SOURCES ${f})
  endif()
endforeach()
