// The strict JSON reader and the writers.
#include <bit>
#include <cmath>
#include <cstring>

#include "fuzz_check.h"
#include "support/text.h"

namespace json = quorvane::support::json;
namespace text = quorvane::support::text;
using quorvane::fuzz::has_non_white_space;
using quorvane::fuzz::shown;

namespace {

std::size_t depth_of(const json::Value& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
        return deepest + 1;
    }
    return 0;
}

void check_parsed(std::string_view input, const json::Value& value) {
    FUZZ_CHECK(text::is_valid_utf8(input), "accepted invalid UTF-8: {}", shown(input));
    FUZZ_CHECK(!input.starts_with("\xEF\xBB\xBF"), "accepted a byte-order mark: {}", shown(input));
    // Outside strings only white space may be a control character, and inside them none may be:
    // a text with any other control byte (NUL included) is not JSON.
    for (unsigned char c : input) {
        FUZZ_CHECK(c >= 0x20 || c == '\t' || c == '\n' || c == '\r', "accepted control byte {:#04x}: {}", c,
                   shown(input));
    }
    FUZZ_CHECK(depth_of(value) <= json::max_depth, "accepted nesting deeper than {}", json::max_depth);

    // Both writers' output reads back as the same value.
    for (const std::string& written : {json::write_compact(value), json::write_pretty(value)}) {
        auto again = json::parse(written);
        FUZZ_CHECK(again.has_value(), "own output {} refused: {}", shown(written), again.error().message());
        FUZZ_CHECK(*again == value, "own output {} reads as another value than {}", shown(written), shown(input));
    }

    // The typed readers agree with the value's type and range.
    if (auto u32 = json::read_u32(value)) {
        FUZZ_CHECK(value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::uint64_t>() == *u32 &&
                       *u32 <= UINT32_MAX,
                   "read_u32 accepted {}", shown(input));
    }
    if (auto i64 = json::read_i64(value)) {
        FUZZ_CHECK(value.is_number_integer() && value.get<std::int64_t>() == *i64, "read_i64 accepted {}",
                   shown(input));
    }
    if (value.is_number_float()) {
        FUZZ_CHECK(!json::read_i64(value) && !json::read_u64(value), "an integer reader accepted {}", shown(input));
    }
}

// A valid value followed by white space and then anything else is refused, and so is a value that
// closes itself ("}", "]", '"') followed directly by anything else.
void check_trailing_text(std::string_view value_text, std::string_view tail) {
    auto value = json::parse(value_text);
    if (!value || !has_non_white_space(tail)) return;
    for (std::string_view gap : {" ", "\n", "\r\n\t"}) {
        const std::string joined = std::string(value_text) + std::string(gap) + std::string(tail);
        FUZZ_CHECK(!json::parse(joined).has_value(), "accepted text after the value: {}", shown(joined));
    }
    if (value->is_structured() || value->is_string()) {
        const std::string joined = std::string(value_text) + std::string(tail);
        FUZZ_CHECK(!json::parse(joined).has_value(), "accepted text after the value: {}", shown(joined));
    }
}

void check_float_writer(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(double)) return;
    double number = 0;
    std::memcpy(&number, data, sizeof number);
    const std::string written = json::format_f64(number);
    if (!std::isfinite(number)) {
        FUZZ_CHECK(written == "null", "non-finite {} written as {}", number, written);
        return;
    }
    auto read = json::parse(written);
    FUZZ_CHECK(read && read->is_number_float(), "float {} written as {}, not read as a float", number, written);
    const double back = read->get<double>();
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(number),
               "float written as {} reads back as another value", written);
}

void check_quote(std::string_view input) {
    const std::string quoted = json::quote(input);
    auto read = json::parse(quoted);
    FUZZ_CHECK(read && read->is_string(), "quote gave {}, not a JSON string", shown(quoted));
    FUZZ_CHECK(read->get<std::string>() == text::utf8_lossy(input), "quote {} reads back differently", shown(quoted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    if (auto value = json::parse(input)) check_parsed(input, *value);

    // 0xFF never occurs in UTF-8: it splits the input into a value and what follows it.
    if (const auto split = input.find('\xFF'); split != std::string_view::npos) {
        check_trailing_text(input.substr(0, split), input.substr(split + 1));
    }
    check_float_writer(data, size);
    check_quote(input);
    return 0;
}
