// What a browser would load after a document: the files an HTML document names in its script and
// link elements, and the files a style sheet names in url(...). The stand-in runs no script, so a
// module's own imports are not followed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::stand_in::webview2 {

enum class AssetKind { script, stylesheet, font, image, other };

struct Asset {
    std::string url;  // absolute
    AssetKind kind = AssetKind::other;
};

// `reference` (absolute, origin-relative "/x" or relative "x") against the URL `base`.
[[nodiscard]] std::string resolve_url(std::string_view base, std::string_view reference);

[[nodiscard]] std::vector<Asset> assets_of_html(std::string_view html, std::string_view base);
[[nodiscard]] std::vector<Asset> assets_of_css(std::string_view css, std::string_view base);

// A resource filter's URI pattern, where '*' stands for any text.
[[nodiscard]] bool matches_wildcard(std::string_view pattern, std::string_view text);

}  // namespace quorvane::stand_in::webview2
