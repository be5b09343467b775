/*
 * Renders the calling thread's stack as numbered text lines, with a frame's source position below
 * it when known.
 */
#include <boost/stacktrace.hpp>

#include <fmt/format.h>

#include "support/backtrace.h"

namespace quorvane::support {

std::string capture_backtrace() {
    const boost::stacktrace::stacktrace trace;
    std::string out;
    std::size_t index = 0;
    for (const auto& frame : trace) {
        std::string name = frame.name();
        if (name.empty()) name = fmt::format("{}", frame.address());
        out += fmt::format("{:>4}: {}\n", index++, name);
        const std::string file = frame.source_file();
        if (!file.empty()) out += fmt::format("             at {}:{}\n", file, frame.source_line());
    }
    // The last newline goes; pop_back on an empty string, from a trace without frames, would be
    // undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace quorvane::support
