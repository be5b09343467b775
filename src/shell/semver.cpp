/*
 * Parses version text into a SemVer, prints it back and orders two versions by precedence.
 * parse_semver cuts the build metadata off first, then the pre-release, and reads the three
 * numbers from what is left; errors come back as text. The comparison leans on what the parser has
 * established: pre-release identifiers are not empty and numeric ones have no leading zeros, so
 * they can be ordered without being converted. A SemVer filled in by hand has to keep the same
 * rules.
 */
#include "shell/semver.h"

#include <charconv>
#include <fmt/format.h>

namespace quorvane::shell {

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// False for empty text too, so parse_number refuses the missing minor in "1..2".
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (!all_digits(part)) return std::unexpected(fmt::format("invalid {} number \"{}\"", what, part));
    if (part.size() > 1 && part.front() == '0') {
        return std::unexpected(fmt::format("{} number \"{}\" has a leading zero", what, part));
    }
    std::uint64_t value = 0;
    // Only digits get this far, so the failure left is overflow: 18446744073709551615 still fits,
    // one more does not.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) {
        return std::unexpected(fmt::format("{} number \"{}\" is too large", what, part));
    }
    return value;
}

// Dot-separated identifiers; numeric ones in a pre-release may not have leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view text, bool numeric_rule, std::string_view what) {
    std::size_t start = 0;
    // Each round takes the text up to the next dot, and the round that finds none is the last.
    // Empty text, "a..b" and "a." all end in the empty-identifier error.
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return std::unexpected(fmt::format("empty identifier in {}", what));
        for (char c : id) {
            if (!is_identifier_char(c))
                return std::unexpected(fmt::format("invalid character in {} \"{}\"", what, text));
        }
        // With the rule on, "rc.01" is refused while "rc.0" and "rc.01a" pass. Build metadata is
        // checked with it off, so "+001" is valid.
        if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') {
            return std::unexpected(fmt::format("{} identifier \"{}\" has a leading zero", what, id));
        }
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

// One dot-separated identifier of a pre-release against another: numeric ones numerically and
// before alphanumeric ones, alphanumeric ones by their ASCII text.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        // At equal length the text order of digits is their numeric order ("12" before "19"), so
        // numbers too large for 64 bits compare correctly as well.
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // a release follows its pre-releases
    while (true) {
        const auto a_dot = a.find('.');
        const auto b_dot = b.find('.');
        if (const auto order = compare_identifier(a.substr(0, a_dot), b.substr(0, b_dot)); order != 0) return order;
        if (a_dot == std::string_view::npos || b_dot == std::string_view::npos) {
            // Every identifier so far was equal, so the side with more of them is the larger:
            // "alpha" comes before "alpha.1". When both end here they are equal.
            return (a_dot != std::string_view::npos) <=> (b_dot != std::string_view::npos);
        }
        a.remove_prefix(a_dot + 1);
        b.remove_prefix(b_dot + 1);
    }
}

}  // namespace

// An equal result does not imply operator==, which compares the build metadata too.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (const auto order = a.major <=> b.major; order != 0) return order;
    if (const auto order = a.minor <=> b.minor; order != 0) return order;
    if (const auto order = a.patch <=> b.patch; order != 0) return order;
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::string SemVer::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty version"));
    SemVer version;
    std::string_view rest = text;
    // Cut before looking for "-", because build metadata may contain one: "1.0.0+a-b" has no
    // pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        if (auto ok = check_identifiers(build, false, "build metadata"); !ok) return std::unexpected(ok.error());
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first "-" separates; later ones belong to the pre-release, so "1.0.0-a-b" has
    // "a-b".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = rest.substr(dash + 1);
        if (auto ok = check_identifiers(pre, true, "pre-release"); !ok) return std::unexpected(ok.error());
        version.pre_release = std::string(pre);
        rest = rest.substr(0, dash);
    }
    const auto dot1 = rest.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
    if (dot1 == std::string_view::npos || dot2 == std::string_view::npos) {
        return std::unexpected(fmt::format("version \"{}\" is not major.minor.patch", text));
    }
    auto major = parse_number(rest.substr(0, dot1), "major");
    // For "3.10.4" the dots are at 1 and 4, so this takes two characters from position 2: "10".
    auto minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
    auto patch = parse_number(rest.substr(dot2 + 1), "patch");
    if (!major) return std::unexpected(major.error());
    if (!minor) return std::unexpected(minor.error());
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace quorvane::shell
