/*
 * Builds the table that says which shell commands the program's own pages may call, and from which
 * windows. The command list is written by topic, then sorted and checked for duplicates at compile
 * time, so a bad edit stops the build instead of surfacing at run time. app_permissions turns that
 * list into a map from command to grant, and allowed_shell_commands exposes the same list, so the
 * two cannot drift apart.
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>
#include <string>

#include "windowing/window_labels.h"

namespace quorvane::config {

namespace {

// The union of the core groups' default sets, five further window commands (close, hide,
// minimize, show, start dragging), the default sets of the deep-link, URL opener, process and
// updater services, and the global-shortcut service's "is registered" query.
constexpr std::array<std::string_view, 107> commands = [] {
    // The size must be changed here and in the declaration above whenever a command is added or
    // removed. Too many entries fail to compile, but too few leave empty names at the end: two or
    // more of those trip the duplicate check below, while a single one passes it.
    std::array<std::string_view, 107> list{
        // application information
        "app|bundle_type",
        "app|identifier",
        "app|name",
        "app|register_listener",
        "app|remove_listener",
        "app|supports_multiple_windows",
        "app|shell_version",
        "app|version",
        // deep links
        "deep-link|get_current",
        // events
        "event|emit",
        "event|emit_to",
        "event|listen",
        "event|unlisten",
        // global shortcuts
        "global-shortcut|is_registered",
        // images
        "image|from_bytes",
        "image|from_path",
        "image|new",
        "image|rgba",
        "image|size",
        // menus
        "menu|append",
        "menu|create_default",
        "menu|get",
        "menu|insert",
        "menu|is_checked",
        "menu|is_enabled",
        "menu|items",
        "menu|new",
        "menu|popup",
        "menu|prepend",
        "menu|remove",
        "menu|remove_at",
        "menu|set_accelerator",
        "menu|set_as_app_menu",
        "menu|set_as_help_menu_for_nsapp",
        "menu|set_as_window_menu",
        "menu|set_as_windows_menu_for_nsapp",
        "menu|set_checked",
        "menu|set_enabled",
        "menu|set_icon",
        "menu|set_text",
        "menu|text",
        // URL opener
        "opener|open_url",
        "opener|reveal_item_in_dir",
        // paths
        "path|basename",
        "path|dirname",
        "path|extname",
        "path|is_absolute",
        "path|join",
        "path|normalize",
        "path|resolve",
        "path|resolve_directory",
        // process control
        "process|exit",
        "process|restart",
        // resources
        "resources|close",
        // tray
        "tray|get_by_id",
        "tray|new",
        "tray|remove_by_id",
        "tray|set_icon",
        "tray|set_icon_as_template",
        "tray|set_icon_with_as_template",
        "tray|set_menu",
        "tray|set_show_menu_on_left_click",
        "tray|set_temp_dir_path",
        "tray|set_title",
        "tray|set_tooltip",
        "tray|set_visible",
        // updater
        "updater|check",
        "updater|download",
        "updater|download_and_install",
        "updater|install",
        // web views
        "webview|get_all_webviews",
        "webview|internal_toggle_devtools",
        "webview|webview_position",
        "webview|webview_size",
        // windows
        "window|activity_name",
        "window|available_monitors",
        "window|close",
        "window|current_monitor",
        "window|cursor_position",
        "window|get_all_windows",
        "window|hide",
        "window|inner_position",
        "window|inner_size",
        "window|internal_toggle_maximize",
        "window|is_always_on_top",
        "window|is_closable",
        "window|is_decorated",
        "window|is_enabled",
        "window|is_focused",
        "window|is_fullscreen",
        "window|is_maximizable",
        "window|is_maximized",
        "window|is_minimizable",
        "window|is_minimized",
        "window|is_resizable",
        "window|is_visible",
        "window|minimize",
        "window|monitor_from_point",
        "window|outer_position",
        "window|outer_size",
        "window|primary_monitor",
        "window|scale_factor",
        "window|scene_identifier",
        "window|show",
        "window|start_dragging",
        "window|theme",
        "window|title",
    };
    // The groups above are ordered for reading, not strictly by byte:
    // "app|supports_multiple_windows" stands before "app|shell_version", and the sort swaps them.
    // New entries can therefore go anywhere in their group.
    std::sort(list.begin(), list.end());
    return list;
}();

// Compares neighbours only, which finds a repeated name just because the sort has put equal names
// side by side.
static_assert(std::adjacent_find(commands.begin(), commands.end()) == commands.end(),
              "a shell command is listed twice");

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run, and its
// names come in sorted order.
std::span<const std::string_view> allowed_shell_commands() { return commands; }

// One grant is built and then copied to each command, so the five windows have identical rights.
// Narrowing a command to some windows would need a grant of its own.
shell::Permissions app_permissions() {
    shell::CommandGrant grant;
    // The grant names the local origin only; no entry is made here for pages from elsewhere.
    grant.origin = shell::PageOrigin::local;
    // A window with a new label gets none of these commands until its label is added here.
    grant.windows = {std::string(windowing::main_label), std::string(windowing::selector_label),
                     std::string(windowing::countdown_label), std::string(windowing::border_label),
                     std::string(windowing::badge_label)};
    std::sort(grant.windows.begin(), grant.windows.end());

    shell::Permissions permissions;
    for (std::string_view command : commands) permissions.allowed.emplace(std::string(command), std::vector{grant});
    permissions.global_scopes["opener"].allow = {
        {{"url", "mailto:*"}},
        {{"url", "tel:*"}},
        {{"url", "http://*"}},
        {{"url", "https://*"}},
    };
    return permissions;
}

}  // namespace quorvane::config
