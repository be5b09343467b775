# The built page (ui/dist) is compiled into the executable as a table of Brotli-compressed files.
add_executable(quorvane-embed-pages tools/embed-pages/embed_pages.cpp)
target_link_libraries(quorvane-embed-pages PRIVATE PkgConfig::BROTLI)

set(QUORVANE_UI_DIST ${PROJECT_SOURCE_DIR}/ui/dist)
file(GLOB_RECURSE _ui_dist_files CONFIGURE_DEPENDS ${QUORVANE_UI_DIST}/*)
set(QUORVANE_EMBEDDED_PAGES_SOURCE ${PROJECT_BINARY_DIR}/generated/embedded_pages.cpp)
add_custom_command(
  OUTPUT ${QUORVANE_EMBEDDED_PAGES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND quorvane-embed-pages ${QUORVANE_UI_DIST} ${QUORVANE_EMBEDDED_PAGES_SOURCE}
  DEPENDS quorvane-embed-pages ${_ui_dist_files}
  COMMENT "Embedding the built page files"
  VERBATIM)
