// What the system was asked to open, without a browser: while it lives, the prefix's handlers of
// http and https links (Wine reads them from HKEY_LOCAL_MACHINE\Software\Classes) are this test
// executable's --record-url, which appends each link to a file. The handlers it replaced come back
// when it goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

class OpenedUrls {
  public:
    explicit OpenedUrls(std::filesystem::path record);
    ~OpenedUrls();
    OpenedUrls(const OpenedUrls&) = delete;
    OpenedUrls& operator=(const OpenedUrls&) = delete;

    // The links opened so far, in order.
    [[nodiscard]] std::vector<std::string> urls() const;

  private:
    std::filesystem::path record_;
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> replaced_;
};

// --record-url <file> <url>: appends the link to the file (the handler's side).
int record_url(const char* file, const char* url);

}  // namespace quorvane::test
