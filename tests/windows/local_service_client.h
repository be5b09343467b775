// The local service of the Windows tests (started for them by the CTest fixture
// tests/windows/local-service on this machine's loopback): where it is, the environment that points
// the program at it, and the browser's part of a sign-in, over the program's own HTTP client.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

namespace quorvane::test {

struct LocalService {
    std::string origin;                              // http://127.0.0.1:<port>
    std::map<std::string, std::string> environment;  // QUORVANE_WEB_BASE, QUORVANE_API_BASE, ...
};

// The service the fixture started; the error says why there is none.
[[nodiscard]] std::expected<LocalService, std::string> local_service();

// GET `url`: the status and body; the error when no reply came.
struct Page {
    int status = 0;
    std::string content_type;
    std::string body;
};
[[nodiscard]] std::expected<Page, std::string> http_get(const std::string& url);

// Plays the browser's part: loads the sign-in page, submits its form as a local user and answers
// the quorvane:// link the page then opens.
[[nodiscard]] std::expected<std::string, std::string> sign_in_in_browser(const std::string& page_url);

// A guide's page on the service: its steps' descriptions and screenshot addresses, in order.
struct GuidePage {
    std::string title;
    std::vector<std::string> descriptions;
    std::vector<std::string> images;
};
[[nodiscard]] std::expected<GuidePage, std::string> read_guide_page(const std::string& url);

}  // namespace quorvane::test
