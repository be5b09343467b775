// What every fuzz target shares: property checks that stop the run with a message (libFuzzer then
// keeps the input as a crash artifact), and the checks common to all strict JSON record readers.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/log.h"

namespace quorvane::fuzz {

[[noreturn]] inline void property_failed(const char* expression, const char* file, int line,
                                         const std::string& detail) {
    std::fprintf(stderr, "\n==== property failed: %s\n     at %s:%d\n     %s\n", expression, file, line,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// The input as text (any bytes, NUL included).
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A printable form of bytes for failure messages: JSON-quoted, invalid UTF-8 as \xNN.
inline std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return "\"" + out + "\"";
}

// Log lines of the readers (warnings about bad replies) would drown libFuzzer's output.
inline void quiet_logging() {
    static const bool done = [] {
        support::log::set_max_level(support::log::LevelFilter::off);
        return true;
    }();
    (void)done;
}

// A JSON text followed by `tail`, where `tail` holds something other than JSON white space.
// Every strict reader must refuse it, whatever it is: a value is followed by white space only.
inline bool has_non_white_space(std::string_view tail) {
    return tail.find_first_not_of(" \t\n\r") != std::string_view::npos;
}

}  // namespace quorvane::fuzz

// Checks `condition`; on failure prints the expression and the formatted detail and aborts.
#define FUZZ_CHECK(condition, ...)                                                                         \
    do {                                                                                                   \
        if (!(condition))                                                                                  \
            ::quorvane::fuzz::property_failed(#condition, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    } while (false)

namespace quorvane::fuzz {

// The properties of a strict record reader `read(text) -> json::Result<T>`:
//   - it accepts only text that the strict JSON parser accepts;
//   - its result depends on the JSON value alone (the compact rewrite reads the same);
//   - a read value followed by white space and anything else is refused.
// `same(a, b)` compares two results' values.
template <class Read, class Same>
void check_strict_reader(std::string_view text, Read&& read, Same&& same) {
    auto result = read(text);
    if (!result) return;
    auto value = support::json::parse(text);
    FUZZ_CHECK(value.has_value(), "reader accepted text the JSON parser refuses: {}", shown(text));
    const std::string compact = support::json::write_compact(*value);
    auto again = read(compact);
    FUZZ_CHECK(again.has_value(), "compact rewrite {} refused: {}", shown(compact), again.error().message());
    FUZZ_CHECK(same(*result, *again), "compact rewrite {} read differently", shown(compact));
    for (std::string_view tail : {" x", "\n{}", " 0", "\t\"\""}) {
        const std::string extended = std::string(text) + std::string(tail);
        FUZZ_CHECK(!read(extended).has_value(), "accepted text after the value: {}", shown(extended));
    }
}

}  // namespace quorvane::fuzz
