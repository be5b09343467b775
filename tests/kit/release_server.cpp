#include "kit/release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "kit/wait.h"
#include "shell/update_install.h"
#include "support/base64.h"
#include "support/json.h"

namespace quorvane::test {

ReleaseServer::ReleaseServer() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        res.status = manifest_status_;
        res.set_content(manifest_, "application/json");
    });
    server_.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
        ++package_downloads_;
        std::lock_guard lock(mutex_);
        res.status = package_status_;
        if (!cut_) {
            res.set_content(package_, "application/octet-stream");
            return;
        }
        res.set_content_provider(
            package_.size(), "application/octet-stream",
            [half = package_.substr(0, package_.size() / 2)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0) sink.write(half.data(), half.size());
                return false;
            });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!eventually([this] { return server_.is_running(); }))
        throw std::runtime_error("the release server did not start");
}

ReleaseServer::~ReleaseServer() {
    server_.stop();
    thread_.join();
}

std::string ReleaseServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ReleaseServer::set_manifest(std::string body, int status) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
}

void ReleaseServer::set_package(std::string bytes, int status) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
    package_status_ = status;
}

void ReleaseServer::cut_package_transfer(bool cut) {
    std::lock_guard lock(mutex_);
    cut_ = cut;
}

std::string release_manifest(std::string_view version, std::string_view package_url, std::string_view signature_file) {
    const std::string signature = support::base64::encode(support::as_bytes(signature_file));
    support::json::Value manifest = {
        {"version", version},
        {"notes", "Faster uploads."},
        {"pub_date", "2026-12-01T09:30:00Z"},
        {"platforms",
         {{"windows-x86_64",
           {{"url", "https://downloads.example/quorvane-desktop-setup.exe"}, {"signature", signature}}},
          {shell::make_update_installer({})->platform(), {{"url", package_url}, {"signature", signature}}}}},
    };
    return manifest.dump(2);
}

std::string unreachable_url(std::string_view path) {
    // A port that was free a moment ago: bound, never listened on, closed again.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + std::string(path);
}

}  // namespace quorvane::test
