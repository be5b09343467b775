// quorvane-local-service: runs the stand-in web and identity services until interrupted, and
// prints the environment that points the program at it.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "local_service.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int usage() {
    std::cerr << "usage: quorvane-local-service [--port N] [--web-api-key KEY] [--release-manifest FILE]\n"
                 "Serves on 127.0.0.1; port 0 (the default) picks a free one. The updater's release manifest\n"
                 "is FILE, else the program's own version (no newer release).\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::local_service::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage();
            options.port = static_cast<int>(port);
        } else if (arg == "--web-api-key" && i + 1 < argc) {
            options.web_api_key = argv[++i];
        } else if (arg == "--release-manifest" && i + 1 < argc) {
            std::ifstream in(argv[++i], std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (!in || text.str().empty()) {
                std::cerr << "quorvane-local-service: cannot read the release manifest " << argv[i] << "\n";
                return 2;
            }
            options.release_manifest = text.str();
        } else {
            return usage();
        }
    }
    auto service = quorvane::local_service::LocalService::start(options);
    if (!service) {
        std::cerr << "quorvane-local-service: " << service.error() << "\n";
        return 1;
    }
    auto& s = **service;
    std::cout << "quorvane-local-service listening on " << s.origin() << "\n"
              << "export QUORVANE_WEB_BASE=" << s.web_base() << "\n"
              << "export QUORVANE_API_BASE=" << s.api_base() << "\n"
              << "export QUORVANE_IDENTITY_TOOLKIT_BASE=" << s.identity_toolkit_base() << "\n"
              << "export QUORVANE_SECURE_TOKEN_BASE=" << s.secure_token_base() << "\n"
              << "export QUORVANE_WEB_API_KEY=" << s.web_api_key() << "\n"
              << "export QUORVANE_UPDATER_ENDPOINT=" << s.updater_endpoint() << "\n"
              << std::flush;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
