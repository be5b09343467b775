/*
 * Fills in one shell context from compile-time constants, two optional environment settings and
 * the page table passed by the caller. app_context builds the configuration first, with the window
 * from main_window_settings in it, then the package information, icon and page list, and finally
 * moves these into the context together with the result of app_permissions. No state is kept
 * between calls, but the environment is read again on each one.
 */
#include "config/app_context.h"

#include <string>

#include "config/permissions.h"
#include "config/window_icon.h"
#include "support/environment.h"
#include "support/panic.h"
#include "windowing/window_labels.h"

namespace quorvane::config {

namespace {

constexpr std::string_view package_name = "quorvane-desktop";
constexpr std::string_view authors = "Quorvane";
constexpr std::string_view description = "Quorvane \u2014 capture any workflow and turn it into a step-by-step guide";

// base64 of config/updater.pub (its comment line and key line, with their line ends); a unit
// test checks it against the file.
constexpr std::string_view updater_pub_base64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDgzMjkzOTRENzg2RENGRApSV1Q5M0liWGxKTXlTQnExZWQrR2dvc05DK0VFK1"
    "lRcXo3SnFyMFVWVHN1QU5RMFdVVmdTSE9ndQo=";

}  // namespace

std::string_view updater_public_key() { return updater_pub_base64; }

shell::WindowSettings main_window_settings() {
    shell::WindowSettings main;
    main.label = std::string(windowing::main_label);
    main.create_at_start = true;
    main.url = {shell::WindowUrl::Kind::app, "index.html"};
    main.title = std::string(product_name);
    main.inner_size = {404.0, 668.0};
    main.center = true;
    // The window cannot be resized or maximized, so the page has to fit the 404 by 668 inner size
    // set above.
    main.resizable = false;
    main.maximizable = false;
    main.minimizable = true;
    main.closable = true;
    main.fullscreen = false;
    main.maximized = false;
    main.visible = true;
    main.focus = true;
    main.focusable = true;
    main.decorations = true;
    main.shadow = true;
    main.transparent = false;
    main.always_on_top = false;
    main.always_on_bottom = false;
    main.visible_on_all_workspaces = false;
    main.skip_taskbar = false;
    // An opaque dark colour, in keeping with transparent being false.
    main.background_color = shell::Color{15, 13, 22, 255};
    main.drag_drop_enabled = true;
    main.use_https_scheme = false;
    main.zoom_hotkeys_enabled = false;
    main.browser_extensions_enabled = false;
    main.incognito = false;
    main.javascript_enabled = true;
    main.autofill = true;
    main.title_bar_style = shell::TitleBarStyle::overlay;
    main.hidden_title = true;
    return main;
}

shell::Context app_context(std::span<const shell::EmbeddedFile> pages) {
    shell::Config config;
    config.product_name = std::string(product_name);
    config.version = std::string(app_version);
    config.identifier = std::string(app_identifier);
    config.windows = {main_window_settings()};
    config.with_global_shell_object = false;
    // The explicit array call keeps the single scheme a list, so the setting reads {"desktop":
    // {"schemes": ["quorvane"]}}.
    config.plugins["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({std::string(url_scheme)})}}}};
    // Development and tests point the updater at a local release server and its own key.
    const std::string endpoint =
        support::environment_setting("QUORVANE_UPDATER_ENDPOINT").value_or(std::string(update_endpoint));
    // Looked up separately from the endpoint: setting only the endpoint leaves the built-in key in
    // force, so a server whose files are signed with another key needs both variables.
    const std::string pubkey =
        support::environment_setting("QUORVANE_UPDATER_PUBKEY").value_or(std::string(updater_public_key()));
    config.plugins["updater"] = {{"endpoints", nlohmann::json::array({endpoint})}, {"pubkey", pubkey}};

    // The version text must parse as a semantic version, as "3.0.4" does. A malformed constant
    // ends in the panic below, before the result is dereferenced for the package information.
    auto version = shell::parse_semver(app_version);
    if (!version) support::panic("invalid package version {}: {}", app_version, version.error());
    shell::PackageInfo package{std::string(product_name), std::move(*version), std::string(authors),
                               std::string(description), std::string(package_name)};

    const RgbaImage& icon = default_window_icon();
    shell::Icon window_icon{icon.width, icon.height, icon.pixels};

    // The context takes a vector, so the entries of the caller's span are copied into one here.
    std::vector<shell::EmbeddedFile> files(pages.begin(), pages.end());

    return shell::Context{std::move(config), std::move(package), std::move(window_icon), std::move(files),
                          app_permissions()};
}

}  // namespace quorvane::config
