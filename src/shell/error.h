// Failures of the desktop shell, as values.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quorvane::shell {

// What a caller should do about a failure.
enum class ErrorKind {
    invalid_argument,  // fix the input (a bad label, event name, URL or argument)
    not_found,         // the window, state or command does not exist (any more)
    refused,           // a permission or scope check said no
    unavailable,       // this backend or service does not offer it
    not_running,       // the event loop is not running (not yet, or no longer)
    os,                // the operating system refused; the message names the call
};

struct Error {
    ErrorKind kind = ErrorKind::os;
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace quorvane::shell
