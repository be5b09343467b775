# The test and CI backends (headless shell, simulated desktop) and the headless program.
add_library(quorvane_backend_headless STATIC ${QUORVANE_HEADLESS_SOURCES})
target_link_libraries(quorvane_backend_headless PUBLIC quorvane_desktop_lib)
quorvane_precompile(quorvane_backend_headless REUSE_FROM quorvane_desktop_lib)

add_executable(quorvane-desktop-headless ${QUORVANE_HEADLESS_PROGRAM_SOURCES})
target_link_libraries(quorvane-desktop-headless PRIVATE quorvane_program quorvane_backend_headless)
