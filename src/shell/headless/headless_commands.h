// The commands that exist only in the headless program, for tests: "headless|windows",
// "headless|opened_urls", "headless|shortcut", "headless|window_event", "headless|page_script",
// and the registered
// "sim|<name>" commands of the simulated desktop. Main thread, except add_sim_command.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/headless/headless_runtime.h"
#include "shell/headless/window_records.h"
#include "shell/page_script.h"

namespace quorvane::shell::headless {

// How the page script of a headless page carries its texts: the script's host provides
// `window.__QUORVANE_HEADLESS_PAGE__.send(text)` and delivers lines with page_receive_call().
[[nodiscard]] PageTransport page_transport();

class HeadlessCommands {
  public:
    // What the commands act on.
    struct Targets {
        RuntimeHost& host;
        WindowRecords& windows;
        // Delivers a window event as the window system would (through the loop).
        const WindowRecords::Report& report;
        std::function<std::vector<std::string>()> opened_urls;
    };

    // Registers (or replaces) "sim|<name>". Any thread, any time.
    void add_sim_command(std::string name, SimCommand handler);

    // Answers a "headless|" or "sim|" command; false for any other command.
    bool handle(InvokeRequest& request, const Targets& targets);

  private:
    void sim_command(InvokeRequest& request);

    std::mutex sim_mutex_;
    std::map<std::string, SimCommand> sim_commands_;
};

}  // namespace quorvane::shell::headless
