find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
# Screenshot encoding.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)

# Stack traces with function names and source lines through libbacktrace (ships with GCC).
find_library(BOOST_STACKTRACE_BACKTRACE boost_stacktrace_backtrace REQUIRED)

add_library(quorvane_deps INTERFACE)
target_compile_definitions(quorvane_deps INTERFACE BOOST_STACKTRACE_USE_BACKTRACE BOOST_STACKTRACE_LINK)
target_link_libraries(quorvane_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt OpenSSL::Crypto CURL::libcurl ICU::uc ICU::i18n
  PkgConfig::BROTLI PNG::PNG ZLIB::ZLIB PkgConfig::TURBOJPEG ${BOOST_STACKTRACE_BACKTRACE} backtrace dl Threads::Threads)
