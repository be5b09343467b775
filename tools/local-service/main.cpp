// quorvane-local-service: runs the stand-in web and identity services until interrupted, and
// prints the environment that points the program at it.

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "local_service.h"
#include "support/clock.h"

namespace {

// Written by the handler and read by the wait loop in main. volatile sig_atomic_t is what the
// language lets a handler store to, so anything larger, such as cleanup or output, has to stay in
// main.
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// Prints the help and returns 2, so main can end with "return usage();" on a bad argument; a
// service that fails to start returns 1 instead.
int usage() {
    std::cerr << "usage: quorvane-local-service [--port N] [--web-api-key KEY] [--release-manifest FILE]\n"
                 "                              [--upload-failure-rate R [--seed S]] [--upload-rate B]\n"
                 "Serves on 127.0.0.1; port 0 (the default) picks a free one. The updater's release manifest\n"
                 "is FILE, else the program's own version (no newer release). --upload-failure-rate answers\n"
                 "that share (0 to 1) of the uploads with 503, the same ones for the same seed (default 1).\n"
                 "--upload-rate makes the uploads share a slow connection of B bytes per second.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::local_service::Options options;
    double upload_failure_rate = 0.0;
    std::uint32_t seed = 1;
    double upload_rate = 0.0;
    // Every option takes a value, and each branch consumes it with ++i. An option given last, with
    // nothing after it, matches no branch and ends in usage().
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // end points at the first character strtol did not use, so "80x" stops at the x and is
            // refused.
            if (*end != '\0' || port < 0 || port > 65535) return usage();
            options.port = static_cast<int>(port);
        } else if (arg == "--web-api-key" && i + 1 < argc) {
            options.web_api_key = argv[++i];
        } else if (arg == "--release-manifest" && i + 1 < argc) {
            std::ifstream in(argv[++i], std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            // For an empty file the insertion marks text as failed, not in, so the second test is
            // the one that catches it. argv[i] below is already the file name, because ++i ran
            // above.
            if (!in || text.str().empty()) {
                std::cerr << "quorvane-local-service: cannot read the release manifest " << argv[i] << "\n";
                return 2;
            }
            options.release_manifest = text.str();
        } else if (arg == "--upload-failure-rate" && i + 1 < argc) {
            char* end = nullptr;
            upload_failure_rate = std::strtod(argv[++i], &end);
            // strtod also accepts "nan", for which both comparisons are false; the negated form
            // refuses it, where testing for "below 0 or above 1" would let it through.
            if (*end != '\0' || !(upload_failure_rate >= 0.0 && upload_failure_rate <= 1.0)) return usage();
        } else if (arg == "--upload-rate" && i + 1 < argc) {
            char* end = nullptr;
            upload_rate = std::strtod(argv[++i], &end);
            // Zero is refused because 0.0 is the value that means no limit further down.
            if (*end != '\0' || !(upload_rate > 0.0)) return usage();
        } else if (arg == "--seed" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            // Where unsigned long has 64 bits, this keeps the cast from dropping high bits:
            // 4294967296 would otherwise become seed 0.
            if (*end != '\0' || value > 0xffffffffUL) return usage();
            seed = static_cast<std::uint32_t>(value);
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
    // Applied after parsing, so --seed may come before or after the rate; without a rate above
    // zero the seed has no effect.
    if (upload_failure_rate > 0.0) {
        quorvane::local_service::Fault busy;
        busy.status = 503;
        busy.body = R"({"error":"unavailable"})";
        s.fail_at_random(quorvane::local_service::Endpoint::upload_image, upload_failure_rate, seed, busy);
    }
    if (upload_rate > 0.0) s.limit_rate(quorvane::local_service::Endpoint::upload_image, upload_rate);
    // Printed only once the service has started, since with port 0 the addresses are not known
    // earlier. The flush matters when output goes to a pipe: the loop below prints nothing more,
    // so a waiting script would otherwise not see the lines.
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
    while (!g_stop) quorvane::support::clock::sleep_for(std::chrono::milliseconds(100));
    // Leaving through a normal return, up to about 100 ms after the signal, destroys service on
    // the way out.
    return 0;
}
