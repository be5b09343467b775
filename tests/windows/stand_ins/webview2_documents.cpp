/*
 * Finds the files that a document refers to, without a real HTML or CSS parser. assets_of_html and
 * assets_of_css pick references out with regular expressions, resolve_url makes each absolute
 * against the document's URL, and add keeps the first mention of each URL in document order.
 * matches_wildcard stands apart and tests a text against a filter pattern.
 */
#include "stand_ins/webview2_documents.h"

#include <regex>

namespace quorvane::stand_in::webview2 {

namespace {

// Looks for the words anywhere in rel, so "shortcut icon" counts as an image. If rel says nothing
// useful, as with "preload", the URL's ending decides.
AssetKind kind_of_link(const std::string& rel, const std::string& url) {
    if (rel.find("stylesheet") != std::string::npos) return AssetKind::stylesheet;
    if (rel.find("modulepreload") != std::string::npos) return AssetKind::script;
    if (rel.find("icon") != std::string::npos) return AssetKind::image;
    return url.ends_with(".css") ? AssetKind::stylesheet : AssetKind::other;
}

AssetKind kind_of_file(std::string_view url) {
    for (const std::string_view font : {".woff2", ".woff", ".ttf", ".otf"})
        if (url.ends_with(font)) return AssetKind::font;
    for (const std::string_view image : {".svg", ".png", ".jpg", ".gif", ".webp", ".ico"})
        if (url.ends_with(image)) return AssetKind::image;
    return AssetKind::other;
}

std::string attribute(const std::string& tag, const char* name) {
    // The leading whitespace keeps "src" from matching inside "data-src". Only double-quoted
    // values are read, and a missing attribute looks the same as an empty one.
    const std::regex pattern(std::string("\\s") + name + "\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
    std::smatch m;
    return std::regex_search(tag, m, pattern) ? std::string(m[1]) : std::string();
}

// The path without its "." and ".." segments (RFC 3986, 5.2.4), as a browser requests it.
std::string without_dot_segments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 1;  // after the leading '/'
    // The bound includes the end of the path, so that a trailing slash yields a last empty segment
    // and survives: "/a/" stays "/a/".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            // At the root there is nothing to drop, so surplus ".." segments are ignored.
            if (!kept.empty()) kept.pop_back();
            // A final dot segment names a folder, and the empty segment keeps its slash: "/a/b/.."
            // becomes "/a/".
            if (last) kept.emplace_back();
        } else if (segment == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto segment : kept) out += "/" + std::string(segment);
    return out.empty() ? "/" : out;
}

// The first mention of a URL wins and also settles its kind.
void add(std::vector<Asset>& assets, Asset asset) {
    for (const auto& known : assets)
        if (known.url == asset.url) return;
    assets.push_back(std::move(asset));
}

}  // namespace

// Takes the cases in order: absolute and data references come back unchanged, "//host/x" gets only
// the base's scheme, "/x" gets its origin, and the rest is joined to the base's folder. For a base
// path of "/a/b.html", "../c.js?v=1" is joined to "/a/../c.js?v=1" and ends as "/c.js?v=1".
std::string resolve_url(std::string_view base, std::string_view reference) {
    if (reference.find("://") != std::string_view::npos || reference.starts_with("data:"))
        return std::string(reference);
    const std::size_t scheme = base.find("://");
    // Searching from past the "://" finds the slash that begins the path, not those of the scheme.
    const std::size_t path = scheme == std::string_view::npos ? std::string_view::npos : base.find('/', scheme + 3);
    const std::string_view origin = path == std::string_view::npos ? base : base.substr(0, path);
    if (reference.starts_with("//")) return std::string(base.substr(0, scheme + 1)) + std::string(reference);
    std::string target(reference);
    if (!reference.starts_with("/")) {
        std::string_view folder = path == std::string_view::npos ? "/" : base.substr(path);
        // The base's query goes first, since a slash inside it would otherwise be taken for the
        // end of the folder.
        folder = folder.substr(0, folder.find_first_of("?#"));
        target = std::string(folder.substr(0, folder.rfind('/') + 1)) + target;
    }
    // Dot segments are removed from the path only; the query and fragment are put back untouched.
    const std::size_t query = target.find_first_of("?#");
    const std::string rest = query == std::string::npos ? std::string() : target.substr(query);
    return std::string(origin) + without_dot_segments(std::string_view(target).substr(0, query)) + rest;
}

std::vector<Asset> assets_of_html(std::string_view html, std::string_view base) {
    std::vector<Asset> assets;
    static const std::regex tags("<(script|link)\\b[^>]*>", std::regex::icase);
    // The regex iterator walks a std::string and the matches point into it, so this copy has to
    // outlive the loop.
    const std::string text(html);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tags); it != std::sregex_iterator(); ++it) {
        const std::string tag = (*it)[0];
        // The group holds either "script" or "link" in any letter case, so its length of six tells
        // them apart without folding case.
        const bool script = (*it)[1].str().size() == 6;
        const std::string reference = attribute(tag, script ? "src" : "href");
        // Inline scripts have no src and load nothing.
        if (reference.empty()) continue;
        const std::string url = resolve_url(base, reference);
        add(assets, {url, script ? AssetKind::script : kind_of_link(attribute(tag, "rel"), url)});
    }
    return assets;
}

std::vector<Asset> assets_of_css(std::string_view css, std::string_view base) {
    std::vector<Asset> assets;
    static const std::regex urls(R"re(url\(\s*["']?([^"')]+)["']?\s*\))re");
    const std::string text(css);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), urls); it != std::sregex_iterator(); ++it) {
        const std::string reference = (*it)[1];
        // Embedded data and references into the same document need no request.
        if (reference.starts_with("data:") || reference.starts_with("#")) continue;
        const std::string url = resolve_url(base, reference);
        add(assets, {url, kind_of_file(url)});
    }
    return assets;
}

bool matches_wildcard(std::string_view pattern, std::string_view text) {
    // Greedy with one back-up point per '*': linear for patterns of a few stars.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // The star is tested before plain equality, so a '*' in the text cannot use up the
        // pattern's star as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star swallows one more character and matching restarts after
            // it. With "a*bc" on "abxbc", the star first takes nothing and fails at "x", then
            // grows to "bx", and "bc" matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so what is left of the pattern may only be stars, which match
    // nothing. An empty pattern matches only an empty text.
    return p == pattern.size();
}

}  // namespace quorvane::stand_in::webview2
