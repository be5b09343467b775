// The application context the shell is built from: configuration, package information, default
// window icon, embedded page files and permissions. Built once at start and never changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/permissions.h"
#include "shell/semver.h"
#include "shell/window_settings.h"
#include "support/json.h"

namespace quorvane::shell {

struct SecurityConfig {
    std::optional<std::string> content_security_policy;      // none: no policy
    std::optional<std::string> dev_content_security_policy;  // none: no policy in development either
    bool isolation = false;                                  // no isolation layer between page and shell
    bool asset_protocol = false;                             // no handler serving local files to the pages
    bool freeze_prototype = false;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    bool with_global_shell_object = false;  // the shell's global script object is not injected
    SecurityConfig security;
    // Settings of the shell's services by service name ("deep-link", "updater"), as JSON.
    std::map<std::string, support::json::Value> plugins;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; rows from the top
};

struct Context {
    Config config;
    PackageInfo package_info;
    Icon default_window_icon;
    std::vector<EmbeddedFile> embedded_files;
    Permissions permissions;
};

// The web origin under which the shell serves the embedded files to every window.
inline constexpr std::string_view local_origin = "http://quorvane.localhost";

}  // namespace quorvane::shell
