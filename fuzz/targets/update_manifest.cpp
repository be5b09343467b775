// The updater's release manifest, the minisign key and signature files it carries, and the
// addresses it may fetch.
#include "shell/update_manifest.h"
#include "fuzz_check.h"
#include "shell/url.h"
#include "support/minisign.h"

namespace shell = quorvane::shell;
namespace minisign = quorvane::support::minisign;
using quorvane::fuzz::shown;

namespace {

// Acceptance is tested against independent readers: whatever the manifest parser takes must also
// be JSON, and its version must survive being written and parsed again.
void check_manifest(std::string_view input) {
    const auto manifest = shell::parse_release_manifest(input);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty(), "no reason given for refusing {}", shown(input));
        return;
    }
    FUZZ_CHECK(quorvane::support::json::parse(input).has_value(), "manifest accepted from non-JSON {}", shown(input));
    const auto version = shell::parse_semver(manifest->version.to_string());
    FUZZ_CHECK(version && *version == manifest->version, "version {} does not read back",
               shown(manifest->version.to_string()));
    // A complete manifest followed by " x" is no longer one JSON document, so a parser that stops
    // after the closing brace is caught.
    const std::string extended = std::string(input) + " x";
    FUZZ_CHECK(!shell::parse_release_manifest(extended).has_value(), "accepted text after the manifest: {}",
               shown(extended));
}

void check_url(std::string_view input) {
    // A refused address needs no further check. An accepted one must also be readable by the
    // general URL parser, so that both agree on what the scheme is.
    if (shell::check_update_url(input)) {
        const auto url = shell::parse_url(input);
        FUZZ_CHECK(url && (url->scheme == "https" || url->scheme == "http"),
                   "accepted an address that is neither https nor loopback http: {}", shown(input));
    }
}

void check_key_and_signature(std::string_view input) {
    // `key` stays in scope in the else branch, which is where its error is read.
    if (const auto key = minisign::parse_public_key(input)) {
        const std::string id = minisign::key_id_text(key->key_id);
        // The id must be written in upper-case hexadecimal digits alone; "1A" passes, while "1a"
        // or "0x1A" fails.
        FUZZ_CHECK(!id.empty() && id.find_first_not_of("0123456789ABCDEF") == std::string::npos, "key id written as {}",
                   shown(id));
    } else {
        FUZZ_CHECK(!key.error().empty(), "no reason given for refusing key {}", shown(input));
    }
    // Nothing is checked about a signature that parses; the interest there is that parsing
    // arbitrary bytes ends normally.
    if (const auto signature = minisign::parse_signature(input); !signature) {
        FUZZ_CHECK(!signature.error().empty(), "no reason given for refusing signature {}", shown(input));
    }
}

}  // namespace

// Each check gets the whole input and none depends on another, so one corpus serves the manifest,
// address, key and signature parsers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvane::fuzz::quiet_logging();
    const std::string_view input = quorvane::fuzz::text_of(data, size);
    check_manifest(input);
    check_url(input);
    check_key_and_signature(input);
    return 0;
}
