// The updater's release manifest ("latest.json"):
//   {"version": "3.1.0", "notes": "...", "pub_date": "2026-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quorvane-desktop", "signature": "<base64>"}}}
// `signature` is the base64 of the package's whole minisign signature file, as the updater's
// public key is the base64 of its key file. "notes" and "pub_date" may be missing.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/semver.h"

namespace quorvane::shell {

struct ReleasePackage {
    std::string url;
    std::string signature;  // the signature file's text
};

struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, ReleasePackage, std::less<>> platforms;
};

// Strict JSON; a version with one leading "v" ("v3.1.0") is read as release tools write it.
[[nodiscard]] std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);

// The updater fetches only https addresses, and plain http only from this machine's loopback
// addresses (127.0.0.0/8, localhost), where local test servers run.
[[nodiscard]] std::expected<void, std::string> check_update_url(std::string_view url);

}  // namespace quorvane::shell
