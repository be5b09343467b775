// A release server for updater tests on a free loopback port: "/latest.json" answers the
// manifest a test sets, "/package" the package bytes (or a transfer cut short half way).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace quorvane::test {

class ReleaseServer {
  public:
    ReleaseServer();
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    [[nodiscard]] std::string url(std::string_view path) const;

    void set_manifest(std::string body, int status = 200);
    void set_package(std::string bytes, int status = 200);
    // The package's headers announce its whole length, then the connection closes half way.
    void cut_package_transfer(bool cut);
    [[nodiscard]] int package_downloads() const { return package_downloads_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string manifest_;
    int manifest_status_ = 404;
    std::string package_;
    int package_status_ = 404;
    bool cut_ = false;
    std::atomic<int> package_downloads_ = 0;
};

// A "latest.json" offering `version` for this system's platform entry (and a Windows one
// that must be ignored), with the package's signature file in base64.
[[nodiscard]] std::string release_manifest(std::string_view version, std::string_view package_url,
                                           std::string_view signature_file);

// An address on loopback where nothing listens.
[[nodiscard]] std::string unreachable_url(std::string_view path);

}  // namespace quorvane::test
