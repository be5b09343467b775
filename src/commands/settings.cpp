#include "commands/settings.h"

#include <cmath>
#include <system_error>

#include "support/durable_file.h"

namespace quorvane::commands {

namespace json = support::json;

namespace {

json::Result<SavedRegion> read_saved_region(const json::Value& value) {
    json::RecordReader record(value, "SavedRegion", {"name", "displayId", "rect"});
    SavedRegion region{record.string("name"), record.u32("displayId"), record.required("rect", read_rect)};
    return record.finish(std::move(region));
}

json::Result<Settings> read_settings(const json::Value& value) {
    json::RecordReader record(
        value, "Settings",
        {"savedRegions", "lastRegion", "selectedDisplay", "defaultIsPublic", "defaultTeamAccess", "showTrayIcon"});
    const Settings defaults;
    Settings settings{
        record.or_default("savedRegions", json::list_of(read_saved_region), defaults.saved_regions),
        record.or_default("lastRegion", json::optional_of(read_saved_region), defaults.last_region),
        record.or_default("selectedDisplay", json::optional_of(json::read_u32), defaults.selected_display),
        record.or_default("defaultIsPublic", json::read_bool, defaults.default_is_public),
        record.or_default("defaultTeamAccess", json::read_i64, defaults.default_team_access),
        record.or_default("showTrayIcon", json::read_bool, defaults.show_tray_icon),
    };
    return record.finish(std::move(settings));
}

bool is_finite(const session::Rect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.w) && std::isfinite(rect.h);
}

}  // namespace

json::Result<session::Rect> read_rect(const json::Value& value) {
    json::RecordReader record(value, "Rect", {"x", "y", "w", "h"});
    session::Rect rect{record.f64("x"), record.f64("y"), record.f64("w"), record.f64("h")};
    return record.finish(rect);
}

json::Ordered serialize_saved_region(const SavedRegion& region) {
    json::Ordered object = json::Ordered::object();
    object["name"] = region.name;
    object["displayId"] = region.display_id;
    session::serialize_rect(object, "rect", region.rect);
    return object;
}

json::Ordered serialize_saved_regions(const std::vector<SavedRegion>& regions) {
    json::Ordered list = json::Ordered::array();
    for (const SavedRegion& region : regions) list.push_back(serialize_saved_region(region));
    return list;
}

std::string settings_file_text(const Settings& settings) {
    // A non-finite number would be written as null, which the reader rejects, and the whole file
    // would be lost at the next start; such a region is left out instead.
    json::Ordered regions = json::Ordered::array();
    for (const SavedRegion& region : settings.saved_regions) {
        if (is_finite(region.rect)) regions.push_back(serialize_saved_region(region));
    }
    json::Ordered object = json::Ordered::object();
    object["savedRegions"] = std::move(regions);
    object["lastRegion"] = settings.last_region && is_finite(settings.last_region->rect)
                               ? serialize_saved_region(*settings.last_region)
                               : json::Ordered(nullptr);
    object["selectedDisplay"] = json::or_null(settings.selected_display);
    object["defaultIsPublic"] = settings.default_is_public;
    object["defaultTeamAccess"] = settings.default_team_access;
    object["showTrayIcon"] = settings.show_tray_icon;
    return json::write_pretty(object);
}

std::optional<Settings> parse_settings(std::string_view text) {
    auto settings = json::parse_with(text, read_settings);
    if (!settings) return std::nullopt;
    return std::move(*settings);
}

Settings load_settings_file(const std::filesystem::path& path) {
    // Whatever is at the path, a read that fails gives the defaults: start-up must not end here.
    const auto text = support::read_small_file(path, max_settings_file_size);
    if (!text) return {};
    return parse_settings(*text).value_or(Settings{});
}

void save_settings_file(const std::filesystem::path& path, const Settings& settings) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // Persistence fails silently; the settings in memory stay as changed.
    (void)support::replace_file_durably(path, settings_file_text(settings));
}

std::vector<SavedRegion> listed_saved_regions(const std::vector<SavedRegion>& regions) {
    std::vector<SavedRegion> listed;
    listed.reserve(regions.size());
    for (const SavedRegion& region : regions) {
        if (region.name != last_region_name) listed.push_back(region);
    }
    return listed;
}

std::optional<std::filesystem::path> settings_path(const shell::AppHandle& app) {
    auto folder = app.config_dir();
    if (!folder) return std::nullopt;
    return *folder / "settings.json";
}

Settings load_settings(const shell::AppHandle& app) {
    const auto path = settings_path(app);
    if (!path) return {};
    return load_settings_file(*path);
}

void save_settings(const shell::AppHandle& app, SettingsState& state) {
    // The lock is held through the write so that a later save can never be overtaken by an
    // earlier one.
    state.with_lock([&app](const Settings& settings) {
        const auto path = settings_path(app);
        if (!path) return;
        save_settings_file(*path, settings);
    });
}

CommandResult get_guide_defaults(SettingsState& state) {
    const auto [is_public, team_access] = state.with_lock([](const Settings& settings) {
        return std::pair{settings.default_is_public, settings.default_team_access};
    });
    json::Ordered answer = json::Ordered::object();
    answer["isPublic"] = is_public;
    answer["teamAccess"] = team_access;
    return answer;
}

CommandResult set_guide_defaults(const shell::AppHandle& app, SettingsState& state, bool is_public,
                                 std::int64_t team_access) {
    const bool known =
        team_access == team_access_none || team_access == team_access_view || team_access == team_access_edit;
    state.with_lock([&](Settings& settings) {
        settings.default_is_public = is_public;
        settings.default_team_access = known ? team_access : team_access_edit;
    });
    save_settings(app, state);
    return null_answer();
}

CommandResult set_tray_visible(const shell::AppHandle&, SettingsState&, bool) { return null_answer(); }

CommandResult delete_saved_region(const shell::AppHandle& app, SettingsState& state, const std::string& name) {
    state.with_lock([&name](Settings& settings) {
        std::erase_if(settings.saved_regions, [&name](const SavedRegion& region) { return region.name == name; });
    });
    // Written even when nothing matched, like every other change.
    save_settings(app, state);
    const auto remaining =
        state.with_lock([](const Settings& settings) { return listed_saved_regions(settings.saved_regions); });
    return serialize_saved_regions(remaining);
}

}  // namespace quorvane::commands
