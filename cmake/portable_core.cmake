# Compile-only check of the portable core for another target (mingw-w64): the portable
# libraries it uses come from QUORVANE_PORTABLE_INCLUDE, a folder linking nlohmann/, fmt/ and brotli/.
# The Windows halves of the modules are compiled here too, so that they cannot rot; the modules that
# cmake/windows.cmake builds whole for the Windows tests (support, os, the shell's halves) are
# compiled there, not twice.
set(_portable_sources ${QUORVANE_CORE_SOURCES} ${QUORVANE_WINDOWS_SOURCES})
if(WIN32)
  list(REMOVE_ITEM _portable_sources ${QUORVANE_SUPPORT_PORTABLE_SOURCES} ${QUORVANE_SUPPORT_WINDOWS_SOURCES}
    ${QUORVANE_OS_PORTABLE_SOURCES} ${QUORVANE_SHELL_WINDOWS_SOURCES})
endif()
add_library(quorvane_portable_core STATIC ${_portable_sources})
# <windows.h> defines macros (min, max, ERROR...) that must not reach the files batched with it.
set_source_files_properties(${QUORVANE_WINDOWS_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(quorvane_portable_core PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
  ${PROJECT_BINARY_DIR}/generated)
target_include_directories(quorvane_portable_core SYSTEM PRIVATE ${QUORVANE_PORTABLE_INCLUDE})
target_compile_definitions(quorvane_portable_core PRIVATE QUORVANE_PORTABLE_CORE_ONLY)

if(WIN32)
  # The Windows build gives it support's Windows half, and with it that library's precompiled header.
  include(cmake/windows.cmake)
else()
  target_compile_definitions(quorvane_portable_core PRIVATE FMT_HEADER_ONLY)
  quorvane_precompile(quorvane_portable_core HEADERS ${QUORVANE_PCH_HEADERS})
endif()
