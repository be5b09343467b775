// The browser's side of a sign-in, for tests and scripts: load the page, submit its form, follow
// the page's link back to the program.

#include <regex>

#include <httplib.h>

#include "codec.h"
#include "local_service.h"

namespace quorvane::local_service {

namespace {

// Undoes the five entities that html_escape in codec.cpp writes, one pass over the text per
// entity; other entities stay as they are.
std::string html_unescape(std::string s) {
    // "&amp;" comes last because its result could complete another entity: "&amp;lt;" must end as
    // the text "&lt;", and decoding the ampersand first would turn it into "<".
    const std::pair<std::string_view, std::string_view> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        // Stepping past the replacement keeps a fresh "&" from being read again, so "&amp;amp;"
        // becomes "&amp;" and not "&".
        for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
            s.replace(pos, from.size(), to);
    }
    return s;
}

// The pattern must have a capture group around the value. The first match in the page wins, and
// nullopt means the pattern was not found, which differs from an empty value.
std::optional<std::string> attribute_after(const std::string& html, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(html, m, std::regex(pattern))) return std::nullopt;
    return html_unescape(m[1]);
}

}  // namespace

// Returns the link that leads back to the program, without opening it. Each failure comes back as
// a text that names the step that failed.
std::expected<std::string, std::string> sign_in_in_browser(const std::string& page_url, const BrowserUser& user) {
    std::smatch m;
    static const std::regex url_re(R"(^(https?://[^/?#]+)(/[^#]*)?)");
    if (!std::regex_search(page_url, m, url_re)) return std::unexpected("not a web URL: " + page_url);
    const std::string origin = m[1];
    const std::string target = m[2].matched ? std::string(m[2]) : "/";

    httplib::Client client(origin);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(20));
    const auto page = client.Get(target);
    if (!page) return std::unexpected("sign-in page not reachable: " + httplib::to_string(page.error()));
    if (page->status != 200) return std::unexpected("sign-in page answered " + std::to_string(page->status));

    std::string form = "email=" + percent_encode(user.email) + "&displayName=" + percent_encode(user.display_name) +
                       "&workspace=" + percent_encode(user.workspace_id);
    for (const char* hidden : {"challenge", "state", "app"}) {
        const auto value = attribute_after(page->body, std::string("name=\"") + hidden + "\" value=\"([^\"]*)\"");
        if (!value) return std::unexpected(std::string("sign-in form has no ") + hidden);
        // The value was unescaped from HTML and has to be encoded anew for the form body, or a "&"
        // or "+" in it would change the fields.
        form += std::string("&") + hidden + "=" + percent_encode(*value);
    }
    const auto action = attribute_after(page->body, R"re(<form id="sign-in" method="post" action="([^"]*)")re");
    if (!action) return std::unexpected(std::string("sign-in page has no form"));

    const auto done = client.Post(*action, form, "application/x-www-form-urlencoded");
    if (!done) return std::unexpected("sign-in form not sent: " + httplib::to_string(done.error()));
    if (done->status != 200) return std::unexpected("sign-in form answered " + std::to_string(done->status));
    const auto link = attribute_after(done->body, R"re(id="open-app" href="([^"]*)")re");
    if (!link) return std::unexpected(std::string("the page after sign-in has no link back to the app"));
    return *link;
}

}  // namespace quorvane::local_service
