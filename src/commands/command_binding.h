#pragma once

// How a command's body is bound to a call: the body is a plain function, and its entry in the
// dispatcher's table lists what the body receives, in reading order:
//
//   at_once<set_guide_defaults, AppArg, SettingsArg, Json<"isPublic", bool>,
//           Json<"teamAccess", std::int64_t>>("set_guide_defaults")
//
// Reading stops at the first argument that cannot be read; the call is then answered with the
// shell's argument error (naming the command and the key) and the body does not run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "shell/app.h"
#include "shell/invoke.h"
#include "support/json.h"

namespace quorvane::commands {

// A body's answer: a JSON value (keys in the order the body built them) or its message text.
using CommandResult = std::expected<support::json::Ordered, std::string>;

// The answer of a command without a value.
[[nodiscard]] inline CommandResult null_answer() { return support::json::Ordered(nullptr); }

// One call on its way to a body.
struct CommandCall {
    shell::AppHandle app;
    shell::InvokeRequest request;
};

// Answers the call with the body's result.
void answer(const CommandCall& call, CommandResult result);
// Answers the call with the shell's error for an argument that could not be read.
void answer_argument_error(const CommandCall& call, std::string_view key, std::string_view problem);
// Answers the call with the shell's error for a managed value that is not there.
void answer_missing_state(const CommandCall& call, std::string_view field);

// A compile-time text for template arguments: Json<"displayId", ...>.
template <std::size_t N>
struct FixedString {
    char text[N]{};
    constexpr FixedString(const char (&literal)[N]) { std::copy_n(literal, N, text); }
    [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// ---------------------------------------------------------------------------------------------
// Argument descriptors. Each has `Stored` (what is kept between reading and the body),
// `read(call)` (none after it has answered the call with the error) and `pass(stored)`.

// The application handle; it cannot be missing.
struct AppArg {
    using Stored = shell::AppHandle;
    static std::optional<Stored> read(const CommandCall& call) { return call.app; }
    static const shell::AppHandle& pass(const Stored& app) { return app; }
};

// A value of the shell's managed state; `Field` names it in the error when it is missing. The
// shared reference keeps it alive while a task runs.
template <class T, FixedString Field>
struct Managed {
    using Stored = std::shared_ptr<T>;
    static std::optional<Stored> read(const CommandCall& call) {
        std::shared_ptr<T> value = call.app.try_state<T>();
        if (!value) {
            answer_missing_state(call, Field.view());
            return std::nullopt;
        }
        return value;
    }
    static T& pass(const Stored& value) { return *value; }
};

// How a JSON argument of type T is read; `value` is null when the key is absent. Specialise it
// for a new argument type.
template <class T>
struct ArgumentReader;

namespace detail {

// A required argument read with one of the strict value readers.
template <auto Reader>
struct RequiredArgument {
    static auto read(const support::json::Value* value)
        -> std::expected<typename std::invoke_result_t<decltype(Reader), const support::json::Value&>::value_type,
                         std::string> {
        if (value == nullptr) return std::unexpected(std::string("missing required key"));
        auto read = Reader(*value);
        if (!read) return std::unexpected(read.error().message());
        return std::move(*read);
    }
};

}  // namespace detail

template <>
struct ArgumentReader<std::string> : detail::RequiredArgument<&support::json::read_string> {};
template <>
struct ArgumentReader<bool> : detail::RequiredArgument<&support::json::read_bool> {};
template <>
struct ArgumentReader<std::int64_t> : detail::RequiredArgument<&support::json::read_i64> {};
template <>
struct ArgumentReader<std::uint64_t> : detail::RequiredArgument<&support::json::read_u64> {};
template <>
struct ArgumentReader<std::uint32_t> : detail::RequiredArgument<&support::json::read_u32> {};

// An optional argument: the key left out and null both mean none.
template <class T>
struct ArgumentReader<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const support::json::Value* value) {
        if (value == nullptr || value->is_null()) return std::optional<T>();
        auto read = ArgumentReader<T>::read(value);
        if (!read) return std::unexpected(std::move(read.error()));
        return std::optional<T>(std::move(*read));
    }
};

// The JSON argument under `Key` of the call's argument object.
template <FixedString Key, class T>
struct Json {
    using Stored = T;
    static std::optional<Stored> read(const CommandCall& call) {
        const support::json::Value& args = call.request.args;
        const support::json::Value* value = nullptr;
        if (args.is_object()) {
            auto found = args.find(Key.view());
            if (found != args.end()) value = &*found;
        }
        auto read = ArgumentReader<T>::read(value);
        if (!read) {
            answer_argument_error(call, Key.view(), read.error());
            return std::nullopt;
        }
        return std::move(*read);
    }
    static T pass(Stored& value) { return std::move(value); }
};

// ---------------------------------------------------------------------------------------------
// Binding.

enum class Runs {
    at_once,  // inside dispatch_command, on the thread that delivered the call
    task,     // in a new task on the asynchronous runtime; answers when it ends
};

// An entry of the command table.
struct Command {
    std::string_view name;
    Runs runs = Runs::at_once;
    // Reads the arguments in order, runs the body and answers the call.
    void (*run)(CommandCall& call) = nullptr;
};

namespace detail {

template <auto Body, class... Args>
void read_and_run(CommandCall& call) {
    std::tuple<std::optional<typename Args::Stored>...> stored;
    const bool all_read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        // && stops at the first argument that fails (it has answered the call).
        return ((std::get<I>(stored) = Args::read(call)).has_value() && ...);
    }
    (std::index_sequence_for<Args...>{});
    if (!all_read) return;
    CommandResult result = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return Body(Args::pass(*std::get<I>(stored))...);
    }
    (std::index_sequence_for<Args...>{});
    answer(call, std::move(result));
}

}  // namespace detail

template <auto Body, class... Args>
[[nodiscard]] constexpr Command at_once(std::string_view name) {
    return Command{name, Runs::at_once, &detail::read_and_run<Body, Args...>};
}

template <auto Body, class... Args>
[[nodiscard]] constexpr Command task(std::string_view name) {
    return Command{name, Runs::task, &detail::read_and_run<Body, Args...>};
}

}  // namespace quorvane::commands
