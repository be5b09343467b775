// The process-wide panic hook: every panic of every thread is reported on standard error with
// the thread's name and a backtrace captured at the panic.
#pragma once

#include <string>
#include <string_view>

#include "support/panic.h"

namespace quorvane::lib {

// "panicked at file:line:col", then ":", a line end and the text when the panic carries one.
[[nodiscard]] std::string panic_message(const support::PanicInfo& info);

// The thread's own name, else "main" on the main thread, else "?".
[[nodiscard]] std::string panicking_thread_name();

// "PANIC on thread {name}: {message}", a line end, the backtrace, a line end.
[[nodiscard]] std::string format_panic_report(std::string_view thread_name, const support::PanicInfo& info,
                                              std::string_view backtrace);

// Writes the report of a panic to standard error in one piece.
void panic_hook(const support::PanicInfo& info);

// Replaces whatever hook was installed (not chained), for the life of the process.
void install_panic_hook();

}  // namespace quorvane::lib
