#pragma once

#include <span>

#include "shell/assets.h"

namespace quorvane::config {

// The files of the built page (ui/dist), stored Brotli-compressed in the executable: the table
// generated at build time, sorted by path.
std::span<const shell::EmbeddedFile> embedded_pages();

}  // namespace quorvane::config
