# The Windows build on this machine: mingw-w64 (POSIX threads) cross-compiles, Wine runs the tests.
#   cmake -S . -B build-mingw -G Ninja --toolchain cmake/toolchains/mingw-w64.cmake \
#     -DQUORVANE_PORTABLE_CORE_ONLY=ON -DQUORVANE_PORTABLE_INCLUDE=<folder>   (scripts/test does this)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
