#include "support/end_process.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_LEAK_CHECK 1
#endif
#endif

#if defined(QUORVANE_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace quorvane::support {

void end_process(int code) {
    std::fflush(nullptr);
#if defined(QUORVANE_LEAK_CHECK)
    // _Exit skips the end-of-process check; without this one the program's leaks would never show.
    // Does nothing when ASAN_OPTIONS turns leak checking off.
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

bool end_process_checks_leaks() {
#if defined(QUORVANE_LEAK_CHECK)
    return true;
#else
    return false;
#endif
}

}  // namespace quorvane::support
