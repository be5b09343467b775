// A message box that a program shows, as a user finds it on the screen: its title and text, and
// its OK button pressed.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace quorvane::test {

struct MessageBoxSeen {
    HWND box = nullptr;
    std::string title;
    std::string text;
};

// The first message box ("#32770" dialog) of `process` within `timeout`; none when the process
// ends first or none comes.
[[nodiscard]] std::optional<MessageBoxSeen> wait_for_message_box(HANDLE process, DWORD process_id,
                                                                 std::chrono::milliseconds timeout);

// Presses the box's OK, as the user who has read it.
void press_ok(const MessageBoxSeen& box);

}  // namespace quorvane::test
