// Semantic versions (semver.org 2.0.0): major.minor.patch[-pre-release][+build].
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the "-"; empty when there is none
    std::string build;        // without the "+"; empty when there is none

    // The dotted form: "3.0.4", "1.2.3-beta.1+abc".
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Precedence as semver.org orders versions: numbers compare numerically, a pre-release comes
// before its release, build metadata is ignored (so 1.0.0+a and 1.0.0+b are equivalent).
[[nodiscard]] std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Strict: no leading "v", no leading zeros in numbers, identifiers of [0-9A-Za-z-].
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace quorvane::shell
