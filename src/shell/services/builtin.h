// The shell's own services, as the Builder registers them.
#pragma once

#include <memory>
#include <vector>

#include "shell/builder.h"
#include "shell/service.h"

namespace quorvane::shell::services {

[[nodiscard]] std::unique_ptr<Service> make_single_instance(SecondInstanceHandler on_second_start);
[[nodiscard]] std::unique_ptr<Service> make_deep_link();
[[nodiscard]] std::unique_ptr<Service> make_opener();
[[nodiscard]] std::unique_ptr<Service> make_process();
[[nodiscard]] std::unique_ptr<Service> make_updater();
[[nodiscard]] std::unique_ptr<Service> make_global_shortcuts(std::vector<Shortcut> shortcuts, ShortcutHandler handler);

}  // namespace quorvane::shell::services
