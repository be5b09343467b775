// What the capture tests do on the Wine desktop as a user and an onlooker would: start a helper
// program, inject clicks and keys (SendInput), grab the screen's pixels (GDI) and decode the
// program's screenshots (WIC, the system's own decoder).
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::test {

// A process of the test executable in one of its helper modes, ended when the object goes.
class HelperProcess {
  public:
    explicit HelperProcess(const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    [[nodiscard]] DWORD process_id() const { return info_.dwProcessId; }

  private:
    PROCESS_INFORMATION info_{};
};

// The visible top-level window of `process` with that title, once it exists (null after the wait).
[[nodiscard]] HWND wait_for_window(DWORD process, const wchar_t* title);

// A left click at a point of the screen (physical pixels).
void click_at(POINT point);
// Presses the keys in order and releases them in reverse, as a chord.
void press_chord(const std::vector<WORD>& virtual_keys);

// Pixels as RGBA bytes, rows top to bottom.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    [[nodiscard]] std::uint32_t rgb(int x, int y) const;  // 0xRRGGBB
};
// The screen's pixels in `area`.
[[nodiscard]] Pixels grab_screen(const RECT& area);
// A PNG's or JPEG's pixels.
[[nodiscard]] std::expected<Pixels, std::string> decode_image(const std::string& bytes);

}  // namespace quorvane::test
