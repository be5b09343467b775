// The Windows update installer's parts that tests replace: what follows a started installer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "shell/update_install.h"

namespace quorvane::shell::win32 {

// Writes the package (the new version's installer) into a new folder of its own under the user's
// temporary folder, starts it passively ("/P": progress only, no questions; "/R": start the
// program again when done) and then calls `then`; the program's own installer ends the process.
[[nodiscard]] std::unique_ptr<UpdateInstaller> make_installer_runner(std::filesystem::path temp_folder,
                                                                     std::function<void()> then);

}  // namespace quorvane::shell::win32
