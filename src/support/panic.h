// Panics: the reaction to a broken invariant. `panic` reports through the process-wide panic hook
// (with the message and the source location), then unwinds the calling thread by throwing
// `PanicUnwind`, which only thread bodies (support/threads), runtime tasks (support/runtime) and
// `catch_panic` at the top of the program catch. A panic ends its thread, never the process.
//
// Code must not catch `PanicUnwind` anywhere else; it deliberately does not derive from
// std::exception so that `catch (const std::exception&)` lets it pass.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvane::support {

// What the hook is told about a panic. Valid only during the hook call.
struct PanicInfo {
    // The panic's text (a literal or a formatted message); none for a panic that carries anything
    // else (see panic_without_message, and exceptions that are not std::exception).
    std::optional<std::string_view> message;
    // Where the panic was raised. For an exception that escaped a thread body or task this is where
    // it was caught, as the throw site is unknown by then.
    std::source_location location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs the process-wide hook, replacing (not chaining) the previous one, which is returned.
// An empty hook restores the default report ("thread '<name>' panicked at <file>:<line>:<col>:"
// and the message, on standard error). The hook runs on the panicking thread, before unwinding,
// so it can capture that thread's backtrace; it may run on several threads at once.
PanicHook set_panic_hook(PanicHook hook);

// Reports through the hook; what `panic` does before it unwinds. Also used by the wrappers for
// exceptions that escape a thread body or task. A panic inside the hook aborts the process.
void report_panic(const PanicInfo& info);

// Thrown by `panic` after the hook ran; carries the payload for whoever joins the thread or task.
class PanicUnwind final {
  public:
    PanicUnwind(std::optional<std::string> message, std::source_location location)
        : message_(std::move(message)), location_(location) {}
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] const std::source_location& location() const { return location_; }

  private:
    std::optional<std::string> message_;
    std::source_location location_;
};

// The outcome of a body that panicked (or let an exception escape): its text, if it had one.
struct Panicked {
    std::optional<std::string> message;
};

// Panics with a text message.
[[noreturn]] void panic(std::string_view message, std::source_location location = std::source_location::current());

// A format string that also records where it was written, for the formatting overload.
template <class... Args>
struct FormatWithLocation {
    fmt::format_string<Args...> format;
    std::source_location location;

    template <class S>
    requires std::convertible_to<const S&, std::string_view>
    consteval FormatWithLocation(const S& text, std::source_location loc = std::source_location::current())
        : format(text), location(loc) {}
};

// Panics with a {fmt}-formatted message: panic("bad index {} of {}", i, n).
template <class First, class... Rest>
[[noreturn]] void panic(FormatWithLocation<std::type_identity_t<First>, std::type_identity_t<Rest>...> format,
                        First&& first, Rest&&... rest) {
    const std::string message = fmt::format(format.format, std::forward<First>(first), std::forward<Rest>(rest)...);
    panic(std::string_view(message), format.location);
}

// Panics with a payload that is not text: the hook gets no message, only the location.
[[noreturn]] void panic_without_message(std::source_location location = std::source_location::current());

// Runs `body` and returns its result; a panic in it, or an escaping exception (reported through
// the hook first, located at this call), gives `Panicked` instead. For thread bodies, tasks and
// the top of the program.
template <class F>
auto catch_panic(F&& body, std::source_location location = std::source_location::current())
    -> std::expected<std::invoke_result_t<F>, Panicked>;

namespace detail {
// Reports an escaping exception (the one being handled) through the hook; returns its payload.
Panicked report_escaped_exception(std::source_location location);
}  // namespace detail

template <class F>
auto catch_panic(F&& body, std::source_location location) -> std::expected<std::invoke_result_t<F>, Panicked> {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(body)();
            return {};
        } else {
            return std::forward<F>(body)();
        }
    } catch (const PanicUnwind& unwind) {
        return std::unexpected(Panicked{unwind.message()});
    } catch (...) {
        return std::unexpected(detail::report_escaped_exception(location));
    }
}

}  // namespace quorvane::support
