// Semantic versions.
#include "shell/semver.h"
#include "fuzz_check.h"

namespace shell = quorvane::shell;
using quorvane::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    const auto version = shell::parse_semver(input);
    if (!version) {
        FUZZ_CHECK(!version.error().empty(), "no reason given for refusing {}", shown(input));
        return 0;
    }
    // Strict reading leaves one way to write each version: the text itself.
    FUZZ_CHECK(version->to_string() == input, "{} written back as {}", shown(input), shown(version->to_string()));
    // The check above compares text; this one compares the parsed values, so a version that prints
    // as it was read but compares unequal to its own second reading is caught. Testing `again`
    // first keeps a refused reading from being dereferenced.
    const auto again = shell::parse_semver(version->to_string());
    FUZZ_CHECK(again && *again == *version, "own text {} reads differently", shown(version->to_string()));
    return 0;
}
