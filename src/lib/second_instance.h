#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace quorvane::lib {

// A second start handed its command line over to this (running) instance. The deep-link service
// has already delivered a link among the arguments; the program itself brings the main window
// forward unless a link of its scheme came along, which the deep-link handling answers.
void handle_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace quorvane::lib
