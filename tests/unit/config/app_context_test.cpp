/*
 * Pins the fixed data the application hands to its shell: identity, the main window, plugin
 * settings, embedded pages and the permissions for page commands. Most values are compared
 * exactly, so a change to the configuration needs a matching change here. The updater key is
 * unwrapped through two layers of base64 and compared with a file in the source tree. Permissions
 * are checked twice, first as a table with its counts and then through allows(), which decides
 * from the command, the window and the page's origin together.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "config/permissions.h"
#include "kit/build_paths.h"
#include "support/base64.h"

namespace quorvane::config {
namespace {

using shell::PageOrigin;

TEST(AppContext, IdentityAndPackageInformation) {
    const shell::Context context = app_context({});
    EXPECT_EQ(context.config.product_name, "Quorvane Desktop");
    EXPECT_EQ(context.config.version, "3.0.4");
    EXPECT_EQ(context.config.identifier, "com.quorvane.desktop");
    EXPECT_FALSE(context.config.with_global_shell_object);
    EXPECT_FALSE(context.config.security.content_security_policy);
    EXPECT_EQ(context.package_info.name, "Quorvane Desktop");
    EXPECT_EQ(context.package_info.version, (shell::SemVer{3, 0, 4, "", ""}));
    EXPECT_EQ(context.package_info.version.to_string(), "3.0.4");
    EXPECT_EQ(context.package_info.authors, "Quorvane");
    EXPECT_EQ(context.package_info.package_name, "quorvane-desktop");
    EXPECT_EQ(context.package_info.description,
              "Quorvane \xE2\x80\x94 capture any workflow and turn it into a step-by-step guide");
    // The size counts bytes, not characters: the dash takes three bytes in UTF-8, so 69 characters
    // make 71 bytes.
    EXPECT_EQ(context.package_info.description.size(), 71u);
    EXPECT_EQ(context.default_window_icon.width, 32);
    EXPECT_EQ(context.default_window_icon.height, 32);
    // Four bytes for each pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
}

TEST(AppContext, OneMainWindowWithItsSettings) {
    const shell::Context context = app_context({});
    // Stops the test here if the count is wrong, so the index below cannot read past the end of
    // the list.
    ASSERT_EQ(context.config.windows.size(), 1u);
    const shell::WindowSettings& main = context.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_TRUE(main.create_at_start);
    EXPECT_EQ(main.url, (shell::WindowUrl{shell::WindowUrl::Kind::app, "index.html"}));
    EXPECT_EQ(main.title, "Quorvane Desktop");
    EXPECT_EQ(main.inner_size, (shell::LogicalSize{404.0, 668.0}));
    EXPECT_FALSE(main.position);
    // No position is given above because the window asks to be centred.
    EXPECT_TRUE(main.center);
    EXPECT_FALSE(main.resizable);
    EXPECT_FALSE(main.maximizable);
    EXPECT_TRUE(main.minimizable);
    EXPECT_TRUE(main.closable);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focus);
    EXPECT_TRUE(main.decorations);
    EXPECT_FALSE(main.transparent);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_FALSE(main.skip_taskbar);
    EXPECT_FALSE(main.use_https_scheme);
    EXPECT_EQ(main.background_color, (shell::Color{15, 13, 22, 255}));
    EXPECT_EQ(main.title_bar_style, shell::TitleBarStyle::overlay);
    EXPECT_TRUE(main.hidden_title);
}

TEST(AppContext, ServiceSettingsCarryTheSchemeTheEndpointAndTheKeyFile) {
    const shell::Context context = app_context({});
    const auto& plugins = context.config.plugins;
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins.at("deep-link"),
              (support::json::Value{{"desktop", {{"schemes", support::json::Value::array({"quorvane"})}}}}));
    const auto& updater = plugins.at("updater");
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    // Only the scheme and the file name at the end are checked, so the host and the path between
    // them can change without breaking this test.
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;

    // The key text is the base64 of a two-line minisign public-key file: the comment line and the
    // key line (base64 of "Ed", the 8-byte key id and the 32-byte key).
    const std::string key_text = updater["pubkey"];
    // First layer: the setting is one base64 string that hides the line break of the file inside
    // it.
    auto decoded = support::base64::decode(key_text);
    ASSERT_TRUE(decoded) << decoded.error().message;
    const std::string file(decoded->begin(), decoded->end());
    const auto first_break = file.find('\n');
    ASSERT_NE(first_break, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key")) << file;
    EXPECT_TRUE(file.ends_with("\n"));
    // Takes the second line without its final newline. With "ab\ncd\n" the size is 6 and the first
    // break is at 2, so the slice starts at 3 and is 6 - 2 - 2 = 2 long, which gives "cd". The
    // subtraction counts on the file ending in a newline, as checked just above.
    auto key = support::base64::decode(file.substr(first_break + 1, file.size() - first_break - 2));
    ASSERT_TRUE(key) << key.error().message;
    // The parts add up as 2 + 8 + 32 = 42. The size must hold before the first two bytes are read.
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ((*key)[0], 'E');
    EXPECT_EQ((*key)[1], 'd');

    // ...and it is the committed file's text.
    std::ifstream in(test::source_dir() / "config/updater.pub", std::ios::binary);
    // Binary mode keeps the line endings as stored, which matters because the comparison is exact.
    // A file that cannot be opened stops the test here instead of being compared as empty text.
    ASSERT_TRUE(in);
    // The braces make this a variable. With parentheses the same line could be parsed as the
    // declaration of a function.
    const std::string committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(file, committed);
}

TEST(AppContext, EmbeddedFilesAreHandedThrough) {
    static constexpr std::uint8_t bytes[] = {1, 2, 3};
    // Both entries share the same three bytes but claim different plain sizes, 10 and 20. The
    // stored size and the plain size are therefore separate facts, and the context must carry both
    // unchanged and in order. The bytes need not be real compressed data for this.
    const shell::EmbeddedFile pages[] = {{"/index.html", bytes, 10}, {"/assets/a.js", bytes, 20}};
    const shell::Context context = app_context(pages);
    ASSERT_EQ(context.embedded_files.size(), 2u);
    EXPECT_EQ(context.embedded_files[1].path, "/assets/a.js");
    EXPECT_EQ(context.embedded_files[1].plain_size, 20u);
    EXPECT_EQ(context.embedded_files[0].compressed.size(), 3u);
}

TEST(PagePermissions, HundredAndSevenCommandsForTheFourWindowsFromLocalPages) {
    const shell::Permissions permissions = app_permissions();
    EXPECT_EQ(permissions.allowed.size(), 107u);
    // The plain list of commands and the permission table must have the same length, so a command
    // added to one and not the other shows up here.
    EXPECT_EQ(allowed_shell_commands().size(), 107u);
    EXPECT_TRUE(permissions.denied.empty());
    for (const auto& [command, grants] : permissions.allowed) {
        ASSERT_EQ(grants.size(), 1u) << command;
        EXPECT_EQ(grants[0].origin, PageOrigin::local) << command;
        // Vector equality depends on order, so the labels must come in exactly this alphabetical
        // order.
        EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"badge", "border", "countdown", "main", "selector"}))
            << command;
        EXPECT_TRUE(grants[0].webviews.empty()) << command;
        EXPECT_NE(command.find('|'), std::string::npos) << command;
    }
    // Per service, as the pages' table counts them.
    std::map<std::string, int> per_service;
    // Groups by the text before the bar, so "window|close" counts under "window". A name without a
    // bar would be kept whole and appear as an extra row in the comparison. Counters start at zero
    // when a key is first seen.
    for (const auto& [command, grants] : permissions.allowed) ++per_service[command.substr(0, command.find('|'))];
    // The rows add up to the 107 commands checked above.
    EXPECT_EQ(per_service, (std::map<std::string, int>{{"app", 8},
                                                       {"deep-link", 1},
                                                       {"event", 4},
                                                       {"global-shortcut", 1},
                                                       {"image", 5},
                                                       {"menu", 22},
                                                       {"opener", 2},
                                                       {"path", 8},
                                                       {"process", 2},
                                                       {"resources", 1},
                                                       {"tray", 12},
                                                       {"updater", 4},
                                                       {"webview", 4},
                                                       {"window", 33}}));
}

TEST(PagePermissions, WhatIsAllowedAndWhatIsRefused) {
    const shell::Permissions permissions = app_permissions();
    struct Case {
        const char* command;
        const char* window;
        PageOrigin origin;
        bool allowed;
    };
    // Each refused row fails for one reason. Either the command is not granted, as with
    // window|set_size, or a granted command comes from the wrong place: an unknown window, a label
    // in the wrong case, or a remote page. The rows for event|listen change one part at a time to
    // keep those reasons apart.
    for (const Case& c : {
             Case{"event|listen", "main", PageOrigin::local, true},
             Case{"event|unlisten", "border", PageOrigin::local, true},
             Case{"opener|open_url", "selector", PageOrigin::local, true},
             Case{"process|restart", "countdown", PageOrigin::local, true},
             Case{"updater|download_and_install", "main", PageOrigin::local, true},
             Case{"window|start_dragging", "countdown", PageOrigin::local, true},
             Case{"window|close", "border", PageOrigin::local, true},
             Case{"global-shortcut|is_registered", "main", PageOrigin::local, true},
             Case{"window|set_size", "main", PageOrigin::local, false},
             Case{"window|set_position", "main", PageOrigin::local, false},
             Case{"window|set_title", "main", PageOrigin::local, false},
             Case{"window|set_always_on_top", "main", PageOrigin::local, false},
             Case{"webview|create_webview", "main", PageOrigin::local, false},
             Case{"global-shortcut|register", "main", PageOrigin::local, false},
             Case{"global-shortcut|unregister", "main", PageOrigin::local, false},
             Case{"opener|open_path", "main", PageOrigin::local, false},
             Case{"event|listen", "settings", PageOrigin::local, false},
             Case{"event|listen", "Main", PageOrigin::local, false},
             Case{"event|listen", "main", PageOrigin::remote, false},
             Case{"home_context", "main", PageOrigin::local, false},  // not a shell command: never in the list
         }) {
        EXPECT_EQ(permissions.allows(c.command, c.window, c.origin), c.allowed) << c.command << " from " << c.window;
    }
}

TEST(PagePermissions, OpenerScopeAllowsMailTelephoneAndWebAddresses) {
    const shell::Permissions permissions = app_permissions();
    ASSERT_EQ(permissions.global_scopes.size(), 1u);
    const shell::Scope& scope = permissions.global_scopes.at("opener");
    // The comparison covers the order of the patterns as well as their text. The star follows the
    // glob rule tested below, so an address needs just the right beginning.
    EXPECT_EQ(scope.allow,
              (std::vector<support::json::Value>{
                  {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
    EXPECT_TRUE(scope.deny.empty());
}

TEST(GlobMatch, StarStandsForAnyText) {
    EXPECT_TRUE(shell::glob_match("https://*", "https://example.com/x"));
    EXPECT_TRUE(shell::glob_match("https://*", "https://"));
    EXPECT_FALSE(shell::glob_match("https://*", "http://example.com"));
    EXPECT_TRUE(shell::glob_match("*", ""));
    EXPECT_TRUE(shell::glob_match("a*b*c", "a123b45c"));
    EXPECT_FALSE(shell::glob_match("a*b*c", "a123b45"));
    EXPECT_TRUE(shell::glob_match("main", "main"));
    EXPECT_FALSE(shell::glob_match("main", "main2"));
    EXPECT_FALSE(shell::glob_match("main", "mai"));
}

}  // namespace
}  // namespace quorvane::config
