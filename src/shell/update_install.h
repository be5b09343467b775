// How a verified update package takes the installed program's place: one strategy per system
// (shell/posix/ replaces the program file; the Windows one runs its installer).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/error.h"
#include "support/bytes.h"

namespace quorvane::shell {

class UpdateInstaller {
  public:
    virtual ~UpdateInstaller() = default;
    // The release manifest's platform entry this installer takes, e.g. "linux-x86_64".
    [[nodiscard]] virtual std::string platform() const = 0;
    // Installs the package (its signature already verified). On failure the installed program is
    // as it was.
    [[nodiscard]] virtual Result<void> install(support::ByteView package) = 0;
};

// This system's installer for the program file `program`.
[[nodiscard]] std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path program);

}  // namespace quorvane::shell
