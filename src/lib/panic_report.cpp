/*
 * Turns a panic into a single text report on standard error, built from the source location, the
 * optional message, the thread's name and a backtrace.
 */
#include "lib/panic_report.h"

#include <cstdio>

#include <fmt/format.h>

#include "support/backtrace.h"
#include "support/threads.h"

namespace quorvane::lib {

std::string panic_message(const support::PanicInfo& info) {
    std::string message =
        fmt::format("panicked at {}:{}:{}", info.location.file_name(), info.location.line(), info.location.column());
    if (info.message) {
        message += ":\n";
        message += *info.message;
    }
    return message;
}

std::string panicking_thread_name() { return support::threads::current_thread_name().value_or("?"); }

std::string format_panic_report(std::string_view thread_name, const support::PanicInfo& info,
                                std::string_view backtrace) {
    return fmt::format("PANIC on thread {}: {}\n{}\n", thread_name, panic_message(info), backtrace);
}

void panic_hook(const support::PanicInfo& info) {
    // Stack and name are the calling thread's, so the hook must run on the thread that panicked.
    const std::string backtrace = support::capture_backtrace();
    const std::string report = format_panic_report(panicking_thread_name(), info, backtrace);
    // One write under the stream's lock, so reports of two threads never interleave.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void install_panic_hook() { support::set_panic_hook(panic_hook); }

}  // namespace quorvane::lib
