#pragma once

// The user's settings: the record, its lock, and settings.json in the per-user configuration folder.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_binding.h"
#include "session/state.h"
#include "shell/app.h"
#include "support/json.h"

namespace quorvane::commands {

// The name that `lastRegion` carries; saved regions with exactly this name are kept but never listed.
inline constexpr std::string_view last_region_name = "__last";

struct SavedRegion {
    std::string name;
    std::uint32_t display_id = 0;
    // Physical pixels, desktop coordinates.
    session::Rect rect;

    friend bool operator==(const SavedRegion&, const SavedRegion&) = default;
};

inline constexpr std::int64_t team_access_none = 0;
inline constexpr std::int64_t team_access_view = 10;
inline constexpr std::int64_t team_access_edit = 20;

// Fields in file order.
struct Settings {
    std::vector<SavedRegion> saved_regions;
    std::optional<SavedRegion> last_region;
    std::optional<std::uint32_t> selected_display;
    bool default_is_public = true;
    std::int64_t default_team_access = team_access_edit;
    bool show_tray_icon = true;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings under one lock, kept in the shell's managed state for the whole process. The lock is
// not reentrant: release it before `save_settings`, which takes it itself.
class SettingsState {
  public:
    explicit SettingsState(Settings settings = {}) : settings_(std::move(settings)) {}

    SettingsState(const SettingsState&) = delete;
    SettingsState& operator=(const SettingsState&) = delete;

    [[nodiscard]] Settings copy() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }

    // Runs `f` with the settings while holding the lock; keep `f` short and free of I/O.
    template <typename F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(settings_);
    }

  private:
    mutable std::mutex mutex_;
    Settings settings_;
};

// Reads settings.json's text: an object (keys in any order, unknown keys skipped, duplicates
// rejected) or an array of up to six fields in file order. Any fault anywhere gives none, so the
// caller falls back to the defaults as a whole.
[[nodiscard]] std::optional<Settings> parse_settings(std::string_view text);

// The file's text: pretty-printed with two-space indentation, no final line break.
[[nodiscard]] std::string settings_file_text(const Settings& settings);

// The saved regions as the pages list them: stored order, without the entries named "__last".
[[nodiscard]] std::vector<SavedRegion> listed_saved_regions(const std::vector<SavedRegion>& regions);

// A settings file this large is not one the program wrote (that would take some 100,000 saved
// regions); it is not read into memory.
inline constexpr std::size_t max_settings_file_size = 16 * 1024 * 1024;

// Reads `path`; a missing, unreadable, non-UTF-8 or invalid file gives the defaults, silently.
// Anything but a regular file at the path, or one over max_settings_file_size, counts as unreadable.
[[nodiscard]] Settings load_settings_file(const std::filesystem::path& path);

// Writes the settings to `path` so that either the old or the new content survives whole, creating
// the folder first. Failures are silent: the in-memory settings stay as they are.
void save_settings_file(const std::filesystem::path& path, const Settings& settings);

// {"name","displayId","rect"}, as the file and the pages write a saved region.
[[nodiscard]] support::json::Ordered serialize_saved_region(const SavedRegion& region);
[[nodiscard]] support::json::Ordered serialize_saved_regions(const std::vector<SavedRegion>& regions);
// {"x","y","w","h"} as an object or an array, as the file and the pages give a rectangle.
[[nodiscard]] support::json::Result<session::Rect> read_rect(const support::json::Value& value);

// settings.json in the per-user configuration folder; none when the shell cannot name the folder.
[[nodiscard]] std::optional<std::filesystem::path> settings_path(const shell::AppHandle& app);

// The settings of settings.json, or the defaults (once, at set-up).
[[nodiscard]] Settings load_settings(const shell::AppHandle& app);

// Writes the whole settings to settings.json while holding the state's lock, so that two saves
// never interleave. The caller must not hold the lock. Failures are silent.
void save_settings(const shell::AppHandle& app, SettingsState& state);

// Command bodies.
[[nodiscard]] CommandResult get_guide_defaults(SettingsState& state);
// Team access 0, 10 and 20 are stored as given, any other value as 20.
[[nodiscard]] CommandResult set_guide_defaults(const shell::AppHandle& app, SettingsState& state, bool is_public,
                                               std::int64_t team_access);
// Nothing on this platform shows a tray icon: changes nothing, saves nothing.
[[nodiscard]] CommandResult set_tray_visible(const shell::AppHandle& app, SettingsState& state, bool visible);
// Removes every saved region named exactly `name`, saves, and answers the listed regions left.
[[nodiscard]] CommandResult delete_saved_region(const shell::AppHandle& app, SettingsState& state,
                                                const std::string& name);

}  // namespace quorvane::commands
