/*
 * Turns the JSON text of a release manifest into a ReleaseManifest, and separately judges whether
 * an address may be fetched. The readers nest: read_manifest calls read_platforms, which calls
 * read_package for each entry, and an error at any depth becomes the result of the whole parse.
 * Package addresses are stored as plain text; check_update_url is a step of its own that parsing
 * does not run.
 */
#include "shell/update_manifest.h"

#include <fmt/format.h>

#include "shell/url.h"
#include "support/base64.h"
#include "support/json.h"

namespace quorvane::shell {

namespace {

namespace json = support::json;

json::Result<SemVer> read_version(const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(text.error());
    std::string_view version = *text;
    // Drops one "v" at most: "v3.1.0" is parsed as "3.1.0", but "vv3.1.0" still reaches
    // parse_semver with a "v". The error quotes the text as it was before the cut.
    if (version.starts_with('v')) version.remove_prefix(1);
    auto parsed = parse_semver(version);
    if (!parsed)
        return std::unexpected(json::Error{"", fmt::format("invalid version \"{}\": {}", *text, parsed.error())});
    return std::move(*parsed);
}

// Undoes the base64 layer only; the decoded bytes are kept whole, line breaks included, as the
// signature file's text.
json::Result<std::string> read_signature_file(const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(text.error());
    auto decoded = support::base64::decode(*text);
    if (!decoded) {
        return std::unexpected(json::Error{"", "not the base64 of a signature file: " + decoded.error().message});
    }
    return std::string(decoded->begin(), decoded->end());
}

json::Result<ReleasePackage> read_package(const json::Value& value) {
    // The fields below are filled without a check after each one; the caller learns of success or
    // failure from what finish returns, so it has to come last.
    json::RecordReader record(value, "ReleasePackage", {"signature", "url"});
    ReleasePackage package;
    package.signature = record.required("signature", read_signature_file);
    package.url = record.string("url");
    return record.finish(std::move(package));
}

json::Result<std::map<std::string, ReleasePackage, std::less<>>> read_platforms(const json::Value& value) {
    if (!value.is_object()) {
        return std::unexpected(json::Error{"", "invalid type: " + json::describe(value) + ", expected an object"});
    }
    std::map<std::string, ReleasePackage, std::less<>> platforms;
    // One bad entry fails the whole manifest, even if it belongs to another system. An empty
    // object is accepted and gives an empty map.
    for (const auto& [name, entry] : value.items()) {
        auto package = read_package(entry);
        // Adds the platform's name to the error, since read_package does not know which entry it
        // was given.
        if (!package) return std::unexpected(package.error().under_key(name));
        platforms.emplace(name, std::move(*package));
    }
    return platforms;
}

json::Result<ReleaseManifest> read_manifest(const json::Value& value) {
    json::RecordReader record(value, "ReleaseManifest", {"version", "notes", "pub_date", "platforms"});
    ReleaseManifest manifest;
    manifest.version = record.required("version", read_version);
    manifest.notes = record.optional_string("notes");
    manifest.pub_date = record.optional_string("pub_date");
    manifest.platforms = record.required("platforms", read_platforms);
    return record.finish(std::move(manifest));
}

}  // namespace

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
    auto manifest = json::parse_with(text, read_manifest);
    if (!manifest) return std::unexpected("the release manifest is not valid: " + manifest.error().message());
    return std::move(*manifest);
}

// Success is an empty expected. Text that does not parse and an address of the wrong kind get
// different messages.
std::expected<void, std::string> check_update_url(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::unexpected(fmt::format("\"{}\" is not a valid address: {}", url, parsed.error()));
    if (is_secure_web_url(*parsed)) return {};
    return std::unexpected(fmt::format("\"{}\" is not an https address", url));
}

}  // namespace quorvane::shell
