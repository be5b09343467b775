// Strict JSON reading and byte-exact JSON writing over nlohmann::json.
//
// Reading: `parse` accepts exactly one JSON value surrounded by optional white space, in valid
// UTF-8, without a byte-order mark, with no key given twice in any object. Records are read with
// `RecordReader` (object form or array-of-fields form) and the typed value readers below.
//
// Writing: `write_compact` and `write_pretty` print floats in the shortest form that reads back
// to the same 64-bit value ("1920.0", "0.1", "1e21", "1e-7"), non-finite floats as null, and
// keep the key order of the value (use `Ordered` for records, `Value` for sorted maps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane::support::json {

// What the reader produces: objects keep their keys sorted (order never matters when reading).
using Value = nlohmann::json;
// What record writers, answers and event payloads build: objects keep their keys in the order
// they were written in.
using Ordered = nlohmann::ordered_json;

// A reading failure. `path` locates the faulty value from the top ("" for the top value itself,
// else e.g. `savedRegions[0].rect.x`); `description` says what was wrong, e.g.
// `invalid type: string "1", expected an unsigned 32-bit integer`.
struct Error {
    std::string path;
    std::string description;

    // "path: description", or the description alone for the top value.
    [[nodiscard]] std::string message() const;
    // The same error located one level further out: under `key` of an object (or record field)...
    [[nodiscard]] Error under_key(std::string_view key) const;
    // ...or at `index` of an array.
    [[nodiscard]] Error under_index(std::size_t index) const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// ---------------------------------------------------------------------------------------------
// Parsing

// Parses one whole JSON text strictly: invalid UTF-8, a NUL byte, a byte-order mark, a key given twice in
// any object, anything but white space (space, tab, LF, CR) after the value, and nesting deeper
// than `max_depth` are errors. Integers stay integers (signed or unsigned 64-bit); an integer
// outside both ranges, and every number with a fraction or exponent, becomes a float.
inline constexpr std::size_t max_depth = 128;
[[nodiscard]] Result<Value> parse(std::string_view text);

// parse(), then `reader` on the value (any callable `Result<T>(const Value&)`).
template <class Reader>
[[nodiscard]] auto parse_with(std::string_view text, Reader&& reader) -> std::invoke_result_t<Reader, const Value&>;

// ---------------------------------------------------------------------------------------------
// Value readers: each checks the JSON type (and range) and converts. No coercion: "1" is not a
// number, 1 is not a boolean, null is not a string.

[[nodiscard]] Result<std::string> read_string(const Value& value);
[[nodiscard]] Result<bool> read_bool(const Value& value);
// Any JSON number; integers are taken as floats.
[[nodiscard]] Result<double> read_f64(const Value& value);
// Integers only: a number with a fraction or exponent (2.5, 3.0, 1e2) is an error, and so is an
// integer outside the type's range (-1 or 4294967296 for u32).
[[nodiscard]] Result<std::int64_t> read_i64(const Value& value);
[[nodiscard]] Result<std::uint64_t> read_u64(const Value& value);
[[nodiscard]] Result<std::uint32_t> read_u32(const Value& value);

// null reads as none, anything else through `reader`.
template <class Reader>
[[nodiscard]] auto read_optional(const Value& value, Reader&& reader)
    -> Result<std::optional<typename std::invoke_result_t<Reader, const Value&>::value_type>>;

// A JSON array whose every element reads through `reader`; errors name the element's index.
template <class Reader>
[[nodiscard]] auto read_list(const Value& value, Reader&& reader)
    -> Result<std::vector<typename std::invoke_result_t<Reader, const Value&>::value_type>>;

// One member of an object, for values that are not records (command arguments, error replies):
// `key` read through `reader`; a value that is not an object or has no such key is an error.
// Errors carry the key as their path.
template <class Reader>
[[nodiscard]] auto read_member(const Value& object, std::string_view key, Reader&& reader)
    -> std::invoke_result_t<Reader, const Value&>;
// The same, but a missing key or null reads as none.
template <class Reader>
[[nodiscard]] auto read_optional_member(const Value& object, std::string_view key, Reader&& reader)
    -> Result<std::optional<typename std::invoke_result_t<Reader, const Value&>::value_type>>;

// Adapters that turn an element reader into a list reader or a nullable reader, for getters:
//   record.or_default("savedRegions", list_of(read_saved_region), std::vector<SavedRegion>{})
template <class Reader>
[[nodiscard]] auto list_of(Reader reader) {
    return [reader](const Value& value) { return read_list(value, reader); };
}
template <class Reader>
[[nodiscard]] auto optional_of(Reader reader) {
    return [reader](const Value& value) { return read_optional(value, reader); };
}

// A short description of a value's type and content for messages: `string "abc"`,
// `integer -1`, `floating point 2.5`, `null`, `boolean true`, `object`, `array`.
[[nodiscard]] std::string describe(const Value& value);

// ---------------------------------------------------------------------------------------------
// Record reading.
//
// A record is given either as an object (keys in any order, unknown keys skipped, a missing
// required key is an error, a missing optional key reads as none) or as an array of its fields in
// declaration order. The reader is told the fields in declaration order when it is made, and then
// asked for each field by name; the getter decides how the field may be absent:
//
//   getter            object form: key missing    array form: element missing   null value
//   required()        error                       error                         reader decides
//   optional()        none                        error                         none
//   or_default()      the default                 the default (trailing only)   reader decides
//
// An array with more elements than the record has fields is an error. Duplicate keys cannot
// reach a reader: `parse` rejects them, and a `Value` object cannot hold one.
//
// Errors are sticky: the first failure is kept, and after it every getter returns a
// value-initialised result without looking at anything. `finish` hands back either the built
// record or that first error, so a reader is one expression per field:
//
//   Result<Rect> read_rect(const Value& value) {
//     RecordReader record(value, "Rect", {"x", "y", "w", "h"});
//     Rect rect{record.f64("x"), record.f64("y"), record.f64("w"), record.f64("h")};
//     return record.finish(std::move(rect));
//   }
//
// Field errors carry the field's key in their path, nested readers' paths are prefixed with it.
// Asking for a name that is not among the declared fields is a programming error (panic).
class RecordReader {
  public:
    // `record_name` appears in shape errors ("expected Rect as an object or an array").
    // `fields` are the field keys in declaration order; the strings must outlive the reader.
    RecordReader(const Value& value, std::string_view record_name, std::initializer_list<std::string_view> fields);

    // The reader keeps a reference to the value: a temporary would dangle.
    RecordReader(Value&&, std::string_view, std::initializer_list<std::string_view>) = delete;
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Generic getters over any value reader `Result<T>(const Value&)`.
    template <class Reader>
    auto required(std::string_view key, Reader&& reader) ->
        typename std::invoke_result_t<Reader, const Value&>::value_type;
    template <class Reader>
    auto optional(std::string_view key, Reader&& reader)
        -> std::optional<typename std::invoke_result_t<Reader, const Value&>::value_type>;
    template <class Reader, class T>
    auto or_default(std::string_view key, Reader&& reader, T default_value) ->
        typename std::invoke_result_t<Reader, const Value&>::value_type;

    // Typed shortcuts for required fields...
    std::string string(std::string_view key) { return required(key, read_string); }
    bool boolean(std::string_view key) { return required(key, read_bool); }
    double f64(std::string_view key) { return required(key, read_f64); }
    std::int64_t i64(std::string_view key) { return required(key, read_i64); }
    std::uint64_t u64(std::string_view key) { return required(key, read_u64); }
    std::uint32_t u32(std::string_view key) { return required(key, read_u32); }
    // ...and for optional ones (missing or null reads as none).
    std::optional<std::string> optional_string(std::string_view key) { return optional(key, read_string); }
    std::optional<std::uint32_t> optional_u32(std::string_view key) { return optional(key, read_u32); }

    // The field's raw value when it is present (null included), else nullptr; no error either way.
    [[nodiscard]] const Value* find(std::string_view key) const;

    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    [[nodiscard]] const std::optional<Error>& error() const { return error_; }
    // Records a failure of the reader's own (a cross-field check); the first failure wins.
    void fail(Error error);

    // The record when every field read well, else the first error.
    template <class T>
    [[nodiscard]] Result<std::decay_t<T>> finish(T&& record) const;

  private:
    enum class Absence { error, none, use_default };
    // The field's value, or nullptr when absent; when absent under `absence` == error, records the
    // failure. Returns nullptr without looking once an error is recorded.
    const Value* field(std::string_view key, Absence absence, bool* absent);
    std::size_t index_of(std::string_view key) const;

    const Value& value_;
    std::string_view record_name_;
    std::vector<std::string_view> fields_;
    std::optional<Error> error_;
};

// ---------------------------------------------------------------------------------------------
// Writing. Neither writer fails: text that is not valid UTF-8 is written with each invalid
// sequence replaced by U+FFFD, non-finite floats as null, binary values as null.

// Compact form: no white space at all.
[[nodiscard]] std::string write_compact(const Ordered& value);
[[nodiscard]] std::string write_compact(const Value& value);

// Pretty form: every member and element on its own line, two spaces of indent per level,
// ": " after keys, "[]" and "{}" for empty containers, no line break after the last bracket.
[[nodiscard]] std::string write_pretty(const Ordered& value);
[[nodiscard]] std::string write_pretty(const Value& value);

// The shortest decimal form that reads back to `value` exactly, as JSON: whole values keep
// ".0" (1920.0), plain notation for exponents -5..16 (0.00001, 1e16 is "1e16"), else scientific
// without "+" or leading zeros (1e21, 1e-7, 1.5e300); "-0.0" for negative zero; "null" for NaN
// and infinities.
[[nodiscard]] std::string format_f64(double value);

// `text` as a quoted JSON string: escapes '"', '\\', and control characters (\b \f \n \r \t,
// others as \u00XX with lower-case hex); everything else, non-ASCII included, as is (invalid UTF-8
// replaced by U+FFFD).
[[nodiscard]] std::string quote(std::string_view text);
// Appends quote(text) to `out`.
void append_quoted(std::string& out, std::string_view text);

// `value` as a JSON value, or null when none: for writing optional fields.
template <class J = Ordered, class T>
[[nodiscard]] J or_null(const std::optional<T>& value) {
    return value ? J(*value) : J(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Implementation of the templates.

namespace detail {
[[noreturn]] void unknown_field(std::string_view record_name, std::string_view key);
}  // namespace detail

template <class Reader>
auto parse_with(std::string_view text, Reader&& reader) -> std::invoke_result_t<Reader, const Value&> {
    auto value = parse(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::forward<Reader>(reader)(*value);
}

template <class Reader>
auto read_optional(const Value& value, Reader&& reader)
    -> Result<std::optional<typename std::invoke_result_t<Reader, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<Reader, const Value&>::value_type;
    if (value.is_null()) return std::optional<T>();
    auto read = std::forward<Reader>(reader)(value);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<T>(std::move(*read));
}

template <class Reader>
auto read_list(const Value& value, Reader&& reader)
    -> Result<std::vector<typename std::invoke_result_t<Reader, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<Reader, const Value&>::value_type;
    if (!value.is_array()) {
        return std::unexpected(Error{"", "invalid type: " + describe(value) + ", expected an array"});
    }
    std::vector<T> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = reader(value[i]);
        if (!item) return std::unexpected(item.error().under_index(i));
        items.push_back(std::move(*item));
    }
    return items;
}

template <class Reader>
auto read_member(const Value& object, std::string_view key, Reader&& reader)
    -> std::invoke_result_t<Reader, const Value&> {
    if (!object.is_object()) {
        return std::unexpected(Error{"", "invalid type: " + describe(object) + ", expected an object"});
    }
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected(Error{"", "missing field " + quote(key)});
    auto read = std::forward<Reader>(reader)(*it);
    if (!read) return std::unexpected(read.error().under_key(key));
    return read;
}

template <class Reader>
auto read_optional_member(const Value& object, std::string_view key, Reader&& reader)
    -> Result<std::optional<typename std::invoke_result_t<Reader, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<Reader, const Value&>::value_type;
    if (!object.is_object()) {
        return std::unexpected(Error{"", "invalid type: " + describe(object) + ", expected an object"});
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<T>();
    auto read = std::forward<Reader>(reader)(*it);
    if (!read) return std::unexpected(read.error().under_key(key));
    return std::optional<T>(std::move(*read));
}

template <class Reader>
auto RecordReader::required(std::string_view key, Reader&& reader) ->
    typename std::invoke_result_t<Reader, const Value&>::value_type {
    using T = typename std::invoke_result_t<Reader, const Value&>::value_type;
    bool absent = false;
    const Value* value = field(key, Absence::error, &absent);
    if (value == nullptr) return T{};
    auto read = std::forward<Reader>(reader)(*value);
    if (!read) {
        fail(read.error().under_key(key));
        return T{};
    }
    return std::move(*read);
}

template <class Reader>
auto RecordReader::optional(std::string_view key, Reader&& reader)
    -> std::optional<typename std::invoke_result_t<Reader, const Value&>::value_type> {
    bool absent = false;
    const Value* value = field(key, Absence::none, &absent);
    if (value == nullptr || value->is_null()) return std::nullopt;
    auto read = std::forward<Reader>(reader)(*value);
    if (!read) {
        fail(read.error().under_key(key));
        return std::nullopt;
    }
    return std::move(*read);
}

template <class Reader, class T>
auto RecordReader::or_default(std::string_view key, Reader&& reader, T default_value) ->
    typename std::invoke_result_t<Reader, const Value&>::value_type {
    using V = typename std::invoke_result_t<Reader, const Value&>::value_type;
    bool absent = false;
    const Value* value = field(key, Absence::use_default, &absent);
    if (absent) return V(std::move(default_value));
    if (value == nullptr) return V{};
    auto read = std::forward<Reader>(reader)(*value);
    if (!read) {
        fail(read.error().under_key(key));
        return V{};
    }
    return std::move(*read);
}

template <class T>
Result<std::decay_t<T>> RecordReader::finish(T&& record) const {
    if (error_) return std::unexpected(*error_);
    return std::forward<T>(record);
}

}  // namespace quorvane::support::json
