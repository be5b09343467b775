// The shell's own services, as the Builder registers them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "shell/handlers.h"
#include "shell/service.h"

namespace quorvane::shell::services {

[[nodiscard]] std::unique_ptr<Service> make_single_instance(SecondInstanceHandler on_second_start);
[[nodiscard]] std::unique_ptr<Service> make_deep_link();
[[nodiscard]] std::unique_ptr<Service> make_opener();
[[nodiscard]] std::unique_ptr<Service> make_process();
struct UpdaterOptions {
    // The program file an update replaces; default: the running executable.
    std::optional<std::filesystem::path> program;
};
[[nodiscard]] std::unique_ptr<Service> make_updater(UpdaterOptions options = {});
[[nodiscard]] std::unique_ptr<Service> make_global_shortcuts(std::vector<Shortcut> shortcuts, ShortcutHandler handler);

}  // namespace quorvane::shell::services
