# Compile-only check of the portable core for another target (mingw-w64): the portable
# libraries it uses come from QUORVANE_PORTABLE_INCLUDE, a folder linking nlohmann/, fmt/ and brotli/.
add_library(quorvane_portable_core STATIC ${QUORVANE_CORE_SOURCES})
target_include_directories(quorvane_portable_core PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
  ${PROJECT_BINARY_DIR}/generated)
target_include_directories(quorvane_portable_core SYSTEM PRIVATE ${QUORVANE_PORTABLE_INCLUDE})
target_compile_definitions(quorvane_portable_core PRIVATE FMT_HEADER_ONLY QUORVANE_PORTABLE_CORE_ONLY)
quorvane_precompile(quorvane_portable_core HEADERS ${QUORVANE_PCH_HEADERS})

if(WIN32)
  include(cmake/windows.cmake)
endif()
