// The region selector's confirmed choice (the page's "choice" argument).
#include <cmath>

#include "commands/selector_commands.h"
#include "fuzz_check.h"

namespace commands = quorvane::commands;
namespace json = quorvane::support::json;
using quorvane::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvane::fuzz::quiet_logging();
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    const auto read = [](std::string_view text) { return json::parse_with(text, commands::read_selector_choice); };
    const auto same = [](const commands::SelectorChoice& a, const commands::SelectorChoice& b) {
        return a.rect == b.rect && a.window_id == b.window_id && a.save_name == b.save_name;
    };
    quorvane::fuzz::check_strict_reader(input, read, same);

    if (const auto choice = read(input)) {
        // JSON has no infinities or NaN, and the arithmetic after it relies on that.
        for (double v : {choice->rect.x, choice->rect.y, choice->rect.w, choice->rect.h}) {
            FUZZ_CHECK(std::isfinite(v), "non-finite rectangle read from {}", shown(input));
        }
    }
    return 0;
}
