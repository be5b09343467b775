// The settings reader and writer (settings.json).
#include "commands/settings.h"
#include "fuzz_check.h"

namespace commands = quorvane::commands;
using quorvane::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    // Any input gives either its settings or none (the caller then takes the defaults as a whole).
    const auto settings = commands::parse_settings(input);
    if (!settings) return 0;

    quorvane::fuzz::check_strict_reader(
        input,
        [](std::string_view text) -> quorvane::support::json::Result<commands::Settings> {
            auto read = commands::parse_settings(text);
            if (!read) return std::unexpected(quorvane::support::json::Error{"", "refused"});
            return *read;
        },
        [](const commands::Settings& a, const commands::Settings& b) { return a == b; });

    // What is written reads back the same, and writing that again gives the same text.
    const std::string written = commands::settings_file_text(*settings);
    const auto again = commands::parse_settings(written);
    FUZZ_CHECK(again.has_value(), "own file text refused:\n{}\n(read from {})", written, shown(input));
    FUZZ_CHECK(*again == *settings, "own file text reads back differently:\n{}\n(read from {})", written, shown(input));
    FUZZ_CHECK(commands::settings_file_text(*again) == written, "file text not stable:\n{}", written);

    // The listed regions are the stored ones without "__last", in stored order.
    const auto listed = commands::listed_saved_regions(settings->saved_regions);
    std::size_t next = 0;
    for (const auto& region : settings->saved_regions) {
        if (region.name == commands::last_region_name) continue;
        FUZZ_CHECK(next < listed.size() && listed[next] == region, "listing differs from stored regions");
        ++next;
    }
    FUZZ_CHECK(next == listed.size(), "listing holds extra regions");
    return 0;
}
