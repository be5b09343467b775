/*
 * Gathers settings, displays and windows into one JSON object for a page. Both queries work on a
 * copy of the settings, so their lock is not held while JSON is built. home_context passes
 * rectangles on as they come; selector_context first fixes the selector's display, selects windows
 * in physical pixels and only then converts what it keeps to that display's logical pixels. The
 * serializers write the numbers they are given, so the conversion has to come before them.
 */
#include "commands/context_commands.h"

#include <algorithm>

#include "auth/account.h"
#include "commands/permission_commands.h"
#include "os/facilities.h"
#include "os/window_list.h"

namespace quorvane::commands {

namespace json = support::json;

json::Ordered serialize_display(const screenshot::DisplayInfo& display) {
    json::Ordered object = json::Ordered::object();
    object["id"] = display.id;
    object["name"] = display.name;
    session::serialize_rect(object, "rect", display.rect);
    object["scale"] = display.scale;
    object["is_primary"] = display.is_primary;
    return object;
}

CommandResult home_context(const shell::AppHandle& app, SettingsState& state) {
    const Settings settings = state.copy();
    const std::vector<screenshot::DisplayInfo> displays = screenshot::app_displays(app);
    // The stored display may no longer be connected; the page then gets null for it, while the
    // setting stays as it is.
    const bool selected_listed =
        settings.selected_display && std::any_of(displays.begin(), displays.end(), [&](const auto& display) {
            return display.id == *settings.selected_display;
        });
    const std::optional<auth::Profile> profile = auth::signed_in_profile();

    json::Ordered object = json::Ordered::object();
    object["account"] = profile ? auth::serialize_profile(*profile) : json::Ordered(nullptr);
    object["permissions"] = permissions_object();
    json::Ordered listed = json::Ordered::array();
    for (const auto& display : displays) listed.push_back(serialize_display(display));
    object["displays"] = std::move(listed);
    object["savedRegions"] = serialize_saved_regions(listed_saved_regions(settings.saved_regions));
    object["hasLastRegion"] = settings.last_region.has_value();
    object["selectedDisplay"] = selected_listed ? json::Ordered(*settings.selected_display) : json::Ordered(nullptr);
    object["defaultIsPublic"] = settings.default_is_public;
    object["defaultTeamAccess"] = settings.default_team_access;
    object["showTrayIcon"] = settings.show_tray_icon;
    object["version"] = app.context().package_info.version.to_string();
    object["platform"] = "windows";
    return object;
}

// The origin is taken off before dividing, as both it and the rectangle are physical. On a display
// at x 1920 with scale 1.5, a rectangle at x 2220 and 600 wide comes out at x 200 and 400 wide.
// The scale must not be 0.
screenshot::Rect to_display_local(const screenshot::Rect& rect, const screenshot::DisplayInfo& display) {
    const double s = display.scale;
    return {(rect.x - display.rect.x) / s, (rect.y - display.rect.y) / s, rect.w / s, rect.h / s};
}

json::Ordered serialize_window(const overlay::SelectableWindow& window) {
    json::Ordered object = json::Ordered::object();
    object["id"] = window.id;
    object["title"] = window.title;
    object["app_name"] = window.app_name;
    session::serialize_rect(object, "rect", window.rect);
    return object;
}

CommandResult selector_context(const shell::AppHandle& app, SettingsState& state) {
    // Read once, so the whole answer is about one display even if the stored one changes
    // meanwhile.
    const std::optional<std::uint32_t> display_id = overlay::selector_display().load();
    if (!display_id) return std::unexpected(std::string(selector_not_open));
    const auto facilities = app.try_state<os::Facilities>();
    // Without the managed facilities the list stays empty and the query ends in display_not_found;
    // a missing window list merely leaves the page without windows.
    const std::vector<screenshot::DisplayInfo> displays =
        facilities ? screenshot::list_displays(*facilities) : std::vector<screenshot::DisplayInfo>{};
    const auto display =
        std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == *display_id; });
    if (display == displays.end()) return std::unexpected(std::string(screenshot::display_not_found));

    std::vector<overlay::SelectableWindow> windows =
        facilities && facilities->window_list
            ? overlay::list_selectable_windows(*facilities, facilities->window_list->current_process_id())
            : std::vector<overlay::SelectableWindow>{};
    // A larger z is nearer the top; windows of equal z keep the order they were listed in.
    std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.z > b.z; });
    const screenshot::Rect& bounds = display->rect;
    json::Ordered listed = json::Ordered::array();
    for (overlay::SelectableWindow& window : windows) {
        const double cx = window.rect.x + window.rect.w * 0.5;
        const double cy = window.rect.y + window.rect.h * 0.5;
        // The right and bottom edges are excluded, so a centre on the border of two adjoining
        // displays counts for one of them: with bounds from 0 to 1920, a window at x 1800 and 240
        // wide has its centre at 1920 and is left to the display that starts there.
        if (cx < bounds.x || cx >= bounds.x + bounds.w || cy < bounds.y || cy >= bounds.y + bounds.h) continue;
        window.rect = to_display_local(window.rect, *display);
        listed.push_back(serialize_window(window));
    }

    const Settings settings = state.copy();
    std::vector<SavedRegion> saved;
    for (const SavedRegion& region : listed_saved_regions(settings.saved_regions)) {
        // A region of another display would get meaningless coordinates from this display's origin
        // and scale.
        if (region.display_id != display->id) continue;
        saved.push_back({region.name, region.display_id, to_display_local(region.rect, *display)});
    }
    json::Ordered last = nullptr;
    if (settings.last_region && settings.last_region->display_id == display->id) {
        const SavedRegion& region = *settings.last_region;
        last = serialize_saved_region({region.name, region.display_id, to_display_local(region.rect, *display)});
    }

    json::Ordered object = json::Ordered::object();
    object["display"] = serialize_display(*display);
    object["windows"] = std::move(listed);
    object["savedRegions"] = serialize_saved_regions(saved);
    object["lastRegion"] = std::move(last);
    return object;
}

}  // namespace quorvane::commands
