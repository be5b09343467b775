// A relay on a loopback port of its own in front of the local service, for the tests where the
// service goes away and comes back: while it is away every connection through it is cut and every
// new one reset, so that no request gets a reply.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::test {

class ServiceProxy {
  public:
    // Relays 127.0.0.1:<port()> to `upstream_port` on 127.0.0.1.
    explicit ServiceProxy(int upstream_port);
    ~ServiceProxy();
    ServiceProxy(const ServiceProxy&) = delete;
    ServiceProxy& operator=(const ServiceProxy&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // `environment` (the service's variables) with its origin replaced by the relay's.
    [[nodiscard]] std::map<std::string, std::string> environment(const std::map<std::string, std::string>& environment,
                                                                 const std::string& origin) const;

    // The open connections cut, and every new one reset at once, until come_back.
    void go_away();
    void come_back();

  private:
    void accept_loop();
    void relay(SOCKET client);

    int upstream_port_;
    int port_ = 0;
    SOCKET listener_ = INVALID_SOCKET;
    std::thread acceptor_;
    std::atomic<bool> away_ = false;
    std::atomic<bool> cut_ = false;
    std::atomic<bool> closing_ = false;
    std::mutex mutex_;
    std::vector<std::thread> relays_;
};

}  // namespace quorvane::test
