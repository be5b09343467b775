# Build time: a compiler cache, precompiled headers of the heaviest headers, and unity builds.
# CI (scripts/test) builds the program three times (normal, AddressSanitizer, ThreadSanitizer) and
# the portable core once more for Windows, on two cores; these keep that inside its budget.

option(QUORVANE_CCACHE "Compile through ccache when it is installed" ON)
option(QUORVANE_PCH "Precompile the heaviest headers (JSON, fmt, GoogleTest)" ON)
option(QUORVANE_UNITY_BUILD "Compile the sources of each target in batches (unity build)" ON)
set(QUORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# The cache folder comes from CCACHE_DIR (scripts/test sets a per-user default). Paths below the
# source folder are hashed relative to it, so clones in other folders share the cache; precompiled
# headers need the sloppiness below to be cached at all.
if(QUORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QUORVANE_CCACHE_PROGRAM ccache)
  if(QUORVANE_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QUORVANE_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

# A unity batch includes the .cpp files, so GCC takes each for a header and would warn of every
# private class whose members use the file's unnamed namespace (a pimpl's state, say); clang (the
# fuzz build) has no such warning.
if(QUORVANE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QUORVANE_UNITY_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# The program's precompiled header: the JSON library, fmt and the standard headers most files use.
set(QUORVANE_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <span> <string> <string_view> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
# The tests': the same and GoogleTest.
set(QUORVANE_TEST_PCH_HEADERS ${QUORVANE_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# quorvane_precompile(<target> HEADERS <header>... | REUSE_FROM <target>)
function(quorvane_precompile target)
  if(NOT QUORVANE_PCH)
    return()
  endif()
  cmake_parse_arguments(arg "" "REUSE_FROM" "HEADERS" ${ARGN})
  if(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${arg_HEADERS})
  endif()
endfunction()
