// The compiled-in application context: identity, the "main" window, security, the settings of the
// shell's services, package information, the default window icon, the embedded page files and the
// pages' permissions. Built once at start, on the context thread.
#pragma once

#include <span>
#include <string_view>

#include "shell/context.h"

namespace quorvane::config {

inline constexpr std::string_view product_name = "Quorvane Desktop";
inline constexpr std::string_view app_version = "3.0.4";
inline constexpr std::string_view app_identifier = "com.quorvane.desktop";
inline constexpr std::string_view url_scheme = "quorvane";
inline constexpr std::string_view update_endpoint = "https://downloads.quorvane.com/desktop/latest.json";

// The updater's public key: the base64 text of the minisign public-key file config/updater.pub.
[[nodiscard]] std::string_view updater_public_key();

// The settings of the window "main".
[[nodiscard]] shell::WindowSettings main_window_settings();

// The updater's manifest address and key are replaced by QUORVANE_UPDATER_ENDPOINT and
// QUORVANE_UPDATER_PUBKEY when those are set.
[[nodiscard]] shell::Context app_context(std::span<const shell::EmbeddedFile> pages);

}  // namespace quorvane::config
