#include "local_service_client.h"

#include <regex>
#include <sstream>

#include "program_run.h"
#include "support/http.h"
#include "test_files.h"

namespace quorvane::test {

namespace {

std::string html_unescape(std::string s) {
    const std::pair<std::string_view, std::string_view> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
            s.replace(at, from.size(), to);
    }
    return s;
}

std::optional<std::string> first_match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
    return html_unescape(m[1]);
}

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back(html_unescape((*it)[1]));
    return found;
}

std::expected<Page, std::string> send(const support::HttpRequest& request) {
    static const auto client = support::HttpClient::create({.time_limit = std::chrono::seconds(20)});
    if (!client) return std::unexpected(client.error().describe());
    const auto reply = (*client)->send(request);
    if (!reply) return std::unexpected(reply.error().describe());
    return Page{reply->status, std::string(reply->header("Content-Type").value_or("")), reply->body};
}

}  // namespace

std::expected<LocalService, std::string> local_service() {
    const auto file = test_folder() / "local-service" / "service.out";
    std::istringstream in(read_file(file));
    if (!std::filesystem::exists(file))
        return std::unexpected("no local service: " + file.string() + " is missing (the CTest fixture starts it)");
    LocalService service;
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view listening = "quorvane-local-service listening on ";
        if (line.starts_with(listening)) service.origin = line.substr(listening.size());
        if (!line.starts_with("export ")) continue;
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) service.environment[line.substr(7, equals - 7)] = line.substr(equals + 1);
    }
    if (service.origin.empty() || service.environment.empty())
        return std::unexpected("the local service's output holds no address: " + file.string());
    return service;
}

std::expected<Page, std::string> http_get(const std::string& url) {
    return send({.method = support::HttpMethod::get, .url = url, .headers = {}, .body = {}});
}

std::expected<std::string, std::string> sign_in_in_browser(const std::string& page_url) {
    const auto page = http_get(page_url);
    if (!page) return std::unexpected("sign-in page not reachable: " + page.error());
    if (page->status != 200) return std::unexpected("sign-in page answered " + std::to_string(page->status));
    std::vector<std::pair<std::string, std::string>> form = {
        {"email", "ada@example.test"}, {"displayName", "Ada Local"}, {"workspace", "ws-local"}};
    for (const char* hidden : {"challenge", "state", "app"}) {
        const auto value = first_match(page->body, std::string("name=\"") + hidden + "\" value=\"([^\"]*)\"");
        if (!value) return std::unexpected(std::string("the sign-in form has no ") + hidden);
        form.emplace_back(hidden, *value);
    }
    const auto action = first_match(page->body, R"re(<form id="sign-in" method="post" action="([^"]*)")re");
    if (!action) return std::unexpected("the sign-in page has no form");
    const std::string origin = page_url.substr(0, page_url.find('/', page_url.find("://") + 3));
    const auto done = send(support::HttpRequest::post_form(origin + *action, form));
    if (!done) return std::unexpected("the sign-in form was not sent: " + done.error());
    if (done->status != 200) return std::unexpected("the sign-in form answered " + std::to_string(done->status));
    const auto link = first_match(done->body, R"re(id="open-app" href="([^"]*)")re");
    if (!link) return std::unexpected("the page after the sign-in has no link back to the program");
    return *link;
}

std::expected<GuidePage, std::string> read_guide_page(const std::string& url) {
    const auto page = http_get(url);
    if (!page) return std::unexpected(page.error());
    if (page->status != 200) return std::unexpected("the guide's page answered " + std::to_string(page->status));
    GuidePage guide;
    guide.title = first_match(page->body, R"re(<h1 id="title">([^<]*)</h1>)re").value_or("");
    guide.descriptions = all_matches(page->body, R"re(<p class="description">([^<]*)</p>)re");
    guide.images = all_matches(page->body, R"re(<img src="([^"]*)")re");
    return guide;
}

}  // namespace quorvane::test
