#include "support/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "support/panic.h"
#include "support/text.h"

namespace quorvane::support::json {

// ---------------------------------------------------------------------------------------------
// Errors

std::string Error::message() const {
    if (path.empty()) return description;
    return path + ": " + description;
}

Error Error::under_key(std::string_view key) const {
    Error out{std::string(key), description};
    if (!path.empty()) {
        if (path.front() != '[') out.path += '.';
        out.path += path;
    }
    return out;
}

Error Error::under_index(std::size_t index) const {
    Error out{fmt::format("[{}]", index), description};
    if (!path.empty()) {
        if (path.front() != '[') out.path += '.';
        out.path += path;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// Builds the value from nlohmann's SAX events, refusing duplicate keys and deep nesting, and
// turning its parse errors into ours.
class StrictBuilder final : public nlohmann::json_sax<Value> {
  public:
    Value root;
    std::optional<Error> error;

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
    bool string(string_t& v) override { return put(Value(std::move(v))); }
    bool binary(binary_t&) override {
        return fail("binary values are not JSON");  // not produced by the JSON lexer
    }

    bool start_object(std::size_t) override { return open(Value::object()); }
    bool key(string_t& k) override {
        Value& object = *stack_.back();
        if (object.contains(k)) return fail(fmt::format("duplicate key {}", quote(k)));
        pending_key_ = &object[k];
        segments_.back() = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 3:
        // syntax error ..."; keep the part after the tag.
        std::string_view text = e.what();
        if (const auto end_of_tag = text.find("] "); end_of_tag != std::string_view::npos) {
            text.remove_prefix(end_of_tag + 2);
        }
        error = Error{"", std::string(text)};
        return false;
    }

  private:
    bool put(Value value) {
        if (stack_.empty()) {
            root = std::move(value);
        } else if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(value));
        } else {
            *pending_key_ = std::move(value);
        }
        return true;
    }

    bool open(Value container) {
        if (stack_.size() >= max_depth) return fail("nesting too deep");
        Value* placed = nullptr;
        std::string segment;
        if (stack_.empty()) {
            root = std::move(container);
            placed = &root;
        } else if (stack_.back()->is_array()) {
            segment = fmt::format("[{}]", stack_.back()->size());
            stack_.back()->push_back(std::move(container));
            placed = &stack_.back()->back();
        } else {
            *pending_key_ = std::move(container);
            placed = pending_key_;
        }
        if (!stack_.empty() && stack_.back()->is_array()) segments_.back() = segment;
        stack_.push_back(placed);
        segments_.emplace_back();
        return true;
    }

    bool close() {
        stack_.pop_back();
        segments_.pop_back();
        return true;
    }

    bool fail(std::string description) {
        // Path of the container being filled: the segment that led into each open level.
        std::string path;
        for (std::size_t i = 0; i + 1 < segments_.size(); ++i) {
            const std::string& s = segments_[i];
            if (s.empty()) continue;
            if (!path.empty() && s.front() != '[') path += '.';
            path += s;
        }
        error = Error{std::move(path), std::move(description)};
        return false;
    }

    std::vector<Value*> stack_;
    // segments_[i]: how the child of stack_[i] currently being filled is reached (key or [index]).
    std::vector<std::string> segments_;
    Value* pending_key_ = nullptr;
};

}  // namespace

Result<Value> parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(Error{"", "byte-order mark before the JSON value"});
    }
    if (const std::size_t valid = text::valid_utf8_prefix(text); valid != text.size()) {
        return std::unexpected(Error{"", fmt::format("invalid UTF-8 at byte {}", valid)});
    }
    // The library's lexer takes a NUL byte for the end of the input, which would let anything
    // after it through. JSON allows none outside strings, and inside a string only as "\u0000".
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(Error{"", fmt::format("NUL byte at byte {}", nul)});
    }
    StrictBuilder builder;
    bool ok = false;
    try {
        ok = Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& e) {
        // The SAX parser reports through parse_error; this only guards against surprises.
        return std::unexpected(Error{"", e.what()});
    }
    if (!ok) {
        return std::unexpected(builder.error.value_or(Error{"", "invalid JSON"}));
    }
    return std::move(builder.root);
}

// ---------------------------------------------------------------------------------------------
// Value readers

std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return value.get<bool>() ? "boolean true" : "boolean false";
        case Value::value_t::number_integer: return fmt::format("integer {}", value.get<std::int64_t>());
        case Value::value_t::number_unsigned: return fmt::format("integer {}", value.get<std::uint64_t>());
        case Value::value_t::number_float: return "floating point " + format_f64(value.get<double>());
        case Value::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            constexpr std::size_t shown = 40;
            if (text::count_scalars(s) <= shown) return "string " + quote(s);
            return "string " + quote(text::truncate_scalars(s, shown)) + "...";
        }
        case Value::value_t::object: return "object";
        case Value::value_t::array: return "array";
        case Value::value_t::binary: return "binary";
        case Value::value_t::discarded: break;
    }
    return "nothing";
}

namespace {

std::unexpected<Error> invalid_type(const Value& value, std::string_view expected) {
    return std::unexpected(Error{"", fmt::format("invalid type: {}, expected {}", describe(value), expected)});
}

std::unexpected<Error> invalid_value(const Value& value, std::string_view expected) {
    return std::unexpected(Error{"", fmt::format("invalid value: {}, expected {}", describe(value), expected)});
}

// Reads an integer within [min, max]. Signed and unsigned JSON integers are compared exactly.
template <class T>
Result<T> read_integer(const Value& value, std::string_view expected) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return invalid_value(value, expected);
        }
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
                return invalid_value(value, expected);
            }
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
                return invalid_value(value, expected);
            }
        }
        return static_cast<T>(v);
    }
    return invalid_type(value, expected);
}

}  // namespace

Result<std::string> read_string(const Value& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<bool> read_bool(const Value& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<double> read_f64(const Value& value) {
    if (value.is_number_float()) return value.get<double>();
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    return invalid_type(value, "a number");
}

Result<std::int64_t> read_i64(const Value& value) {
    return read_integer<std::int64_t>(value, "a signed 64-bit integer");
}

Result<std::uint64_t> read_u64(const Value& value) {
    return read_integer<std::uint64_t>(value, "an unsigned 64-bit integer");
}

Result<std::uint32_t> read_u32(const Value& value) {
    return read_integer<std::uint32_t>(value, "an unsigned 32-bit integer");
}

// ---------------------------------------------------------------------------------------------
// Records

namespace detail {

void unknown_field(std::string_view record_name, std::string_view key) {
    panic("record {} has no field {}", std::string(record_name), std::string(key));
}

}  // namespace detail

RecordReader::RecordReader(const Value& value, std::string_view record_name,
                           std::initializer_list<std::string_view> fields)
    : value_(value), record_name_(record_name), fields_(fields) {
    if (value_.is_object()) return;
    if (value_.is_array()) {
        if (value_.size() > fields_.size()) {
            fail(Error{"", fmt::format("invalid length {}, expected {} with at most {} elements", value_.size(),
                                       record_name_, fields_.size())});
        }
        return;
    }
    fail(Error{"",
               fmt::format("invalid type: {}, expected {} as an object or an array", describe(value_), record_name_)});
}

std::size_t RecordReader::index_of(std::string_view key) const {
    const auto it = std::find(fields_.begin(), fields_.end(), key);
    if (it == fields_.end()) detail::unknown_field(record_name_, key);
    return static_cast<std::size_t>(it - fields_.begin());
}

const Value* RecordReader::find(std::string_view key) const {
    const std::size_t index = index_of(key);
    if (value_.is_object()) {
        const auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    if (value_.is_array() && index < value_.size()) return &value_[index];
    return nullptr;
}

const Value* RecordReader::field(std::string_view key, Absence absence, bool* absent) {
    *absent = false;
    if (error_) return nullptr;
    const Value* found = find(key);
    if (found != nullptr) return found;
    *absent = true;
    const bool array_form = value_.is_array();
    if (absence == Absence::use_default) return nullptr;
    if (absence == Absence::none && !array_form) return nullptr;
    if (array_form) {
        fail(Error{"", fmt::format("invalid length {}, expected {} with at least {} elements", value_.size(),
                                   record_name_, index_of(key) + 1)});
    } else {
        fail(Error{"", fmt::format("missing field {}", quote(key))});
    }
    return nullptr;
}

void RecordReader::fail(Error error) {
    if (!error_) error_ = std::move(error);
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string format_f64(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: "-d.ddde±XX".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";  // cannot happen with this buffer size
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // The value is 0.DIGITS x 10^kk: the layout rules of the ryu crate that serde_json uses.
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

void append_quoted(std::string& out, std::string_view raw) {
    std::string repaired;
    std::string_view text = raw;
    if (!text::is_valid_utf8(raw)) {
        repaired = text::utf8_lossy(raw);
        text = repaired;
    }
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(byte));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

std::string quote(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

namespace {

enum class Layout { compact, pretty };

template <class J>
void write_value(std::string& out, const J& value, Layout layout, std::size_t depth) {
    const auto newline_indent = [&](std::size_t level) {
        out.push_back('\n');
        out.append(level * 2, ' ');
    };
    switch (value.type()) {
        case nlohmann::detail::value_t::null:
        case nlohmann::detail::value_t::discarded:
        case nlohmann::detail::value_t::binary: out += "null"; return;
        case nlohmann::detail::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
        case nlohmann::detail::value_t::number_integer:
            fmt::format_to(std::back_inserter(out), "{}", value.template get<std::int64_t>());
            return;
        case nlohmann::detail::value_t::number_unsigned:
            fmt::format_to(std::back_inserter(out), "{}", value.template get<std::uint64_t>());
            return;
        case nlohmann::detail::value_t::number_float: out += format_f64(value.template get<double>()); return;
        case nlohmann::detail::value_t::string:
            append_quoted(out, value.template get_ref<const std::string&>());
            return;
        case nlohmann::detail::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                if (layout == Layout::pretty) newline_indent(depth + 1);
                write_value(out, element, layout, depth + 1);
            }
            if (!first && layout == Layout::pretty) newline_indent(depth);
            out.push_back(']');
            return;
        }
        case nlohmann::detail::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (layout == Layout::pretty) newline_indent(depth + 1);
                append_quoted(out, it.key());
                out += layout == Layout::pretty ? ": " : ":";
                write_value(out, it.value(), layout, depth + 1);
            }
            if (!first && layout == Layout::pretty) newline_indent(depth);
            out.push_back('}');
            return;
        }
    }
}

template <class J>
std::string write(const J& value, Layout layout) {
    std::string out;
    write_value(out, value, layout, 0);
    return out;
}

}  // namespace

std::string write_compact(const Ordered& value) { return write(value, Layout::compact); }
std::string write_compact(const Value& value) { return write(value, Layout::compact); }
std::string write_pretty(const Ordered& value) { return write(value, Layout::pretty); }
std::string write_pretty(const Value& value) { return write(value, Layout::pretty); }

}  // namespace quorvane::support::json
