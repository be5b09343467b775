// Ends the process at once, for the program's own end: the threads and tasks of the program are
// not waited for, and static objects are not torn down under them.
#pragma once

namespace quorvane::support {

// Flushes the C streams and ends the process with `code`, running no atexit handler and no static
// destructor. A build with AddressSanitizer first checks for leaks, as a normal exit would: a
// leak ends the process with the sanitizer's exit code instead.
[[noreturn]] void end_process(int code);

// Whether end_process checks for leaks in this build.
[[nodiscard]] bool end_process_checks_leaks();

}  // namespace quorvane::support
