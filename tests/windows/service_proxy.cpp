#include "service_proxy.h"

#include <ws2tcpip.h>

namespace quorvane::test {

namespace {

SOCKET listen_on(int port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

int port_of(SOCKET s) {
    sockaddr_in addr{};
    int length = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

// Whether the socket has something to read within a moment: the loops look at `stop` between two
// waits, since Wine wakes no recv() or accept() waiting on a socket that is shut down or closed.
bool readable(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval moment{0, 50'000};
    return ::select(0, &set, nullptr, nullptr, &moment) > 0;
}

// Copies one direction until either side ends or the relay stops, then ends both.
void pump(SOCKET from, SOCKET to, const std::atomic<bool>& stop) {
    char buffer[16384];
    for (int n = 1; n > 0 && !stop;) {
        if (!readable(from)) continue;
        n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        for (int sent = 0; sent < n;) {
            const int done = ::send(to, buffer + sent, n - sent, 0);
            if (done <= 0) {
                n = -1;
                break;
            }
            sent += done;
        }
    }
    ::shutdown(from, SD_BOTH);
    ::shutdown(to, SD_BOTH);
}

}  // namespace

ServiceProxy::ServiceProxy(int upstream_port) : upstream_port_(upstream_port) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = listen_on(0);
    port_ = port_of(listener_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ServiceProxy::~ServiceProxy() {
    go_away();
    closing_ = true;
    acceptor_.join();
    ::closesocket(listener_);
    ::WSACleanup();
}

std::map<std::string, std::string> ServiceProxy::environment(const std::map<std::string, std::string>& environment,
                                                             const std::string& origin) const {
    const std::string relayed = "http://127.0.0.1:" + std::to_string(port_);
    std::map<std::string, std::string> out = environment;
    for (auto& [name, value] : out)
        if (value.starts_with(origin)) value = relayed + value.substr(origin.size());
    return out;
}

void ServiceProxy::go_away() {
    away_ = true;
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(mutex_);
        relays.swap(relays_);
    }
    cut_ = true;
    for (auto& relay : relays) relay.join();
    cut_ = false;
}

void ServiceProxy::come_back() { away_ = false; }

void ServiceProxy::accept_loop() {
    while (!closing_) {
        if (!readable(listener_)) continue;
        const SOCKET client = ::accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        if (away_) {
            // Reset at once: the port stays this relay's (a listener closed and bound again would
            // meet the cut connections' TIME_WAIT), and no reply ever comes.
            const linger reset{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
            ::closesocket(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void ServiceProxy::relay(SOCKET client) {
    const SOCKET upstream = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(upstream_port_));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::thread back([&] { pump(upstream, client, cut_); });
        pump(client, upstream, cut_);
        back.join();
    }
    ::closesocket(client);
    ::closesocket(upstream);
}

}  // namespace quorvane::test
