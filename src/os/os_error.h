#pragma once

// The failure of an operating-system facility: what the caller should do about it, the call that
// failed and the system's error code, as Ladybird's Error::from_syscall keeps them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::os {

struct OsError {
    enum class Kind {
        unsupported,  // this system or backend does not offer it: go on without it
        gone,         // what the call was about is not there (any more): a window, an element, an entry
        too_large,    // the input exceeds what the system keeps (a secret too long for the store)
        failed,       // the call failed
    };
    Kind kind = Kind::failed;
    // The call that failed ("XShmAttach", "CredReadW"); empty where no one call failed.
    std::string call;
    // Human-readable: names the call and what went wrong.
    std::string message;
    // The system's error code (GetLastError, an HRESULT, errno), 0 when there is none.
    std::uint32_t code = 0;

    // A failed call: its name, the whole description and the system's code.
    [[nodiscard]] static OsError from_call(std::string_view call, std::string message, std::uint32_t code = 0,
                                           Kind kind = Kind::failed) {
        return OsError{kind, std::string(call), std::move(message), code};
    }
    // What this system or backend does not offer.
    [[nodiscard]] static OsError unsupported(std::string message) {
        return OsError{Kind::unsupported, {}, std::move(message), 0};
    }
    // A failure that no one system call gave (a reply of the wrong shape, a refused input).
    [[nodiscard]] static OsError failure(std::string message, Kind kind = Kind::failed) {
        return OsError{kind, {}, std::move(message), 0};
    }
};

}  // namespace quorvane::os
