// The commands that exist only in the headless program, for tests: "headless|windows",
// "headless|opened_urls", "headless|shortcut", "headless|window_event", "headless|page_script".
// A service that the headless program registers with its shell (HeadlessShell::test_commands).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/headless/headless_command_service.h"
#include "shell/headless/headless_window_records.h"
#include "shell/page_script.h"

namespace quorvane::shell::headless {

// How the page script of a headless page carries its texts: the script's host provides
// `window.__QUORVANE_HEADLESS_PAGE__.send(text)` and delivers lines with page_receive_call().
[[nodiscard]] PageTransport page_transport();

// What the commands act on; each is used on the main thread, when a command runs.
struct HeadlessTargets {
    std::function<BackendHost&()> host;
    HeadlessWindowRecords& windows;
    // Delivers a window event as the window system would (through the loop).
    HeadlessWindowRecords::Report report;
    std::function<std::vector<std::string>()> opened_urls;
};

[[nodiscard]] std::unique_ptr<HeadlessCommandService> make_headless_commands(HeadlessTargets targets);

}  // namespace quorvane::shell::headless
