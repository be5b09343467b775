// Global shortcuts on Windows: RegisterHotKey on the shell's message window. Windows reports only
// the press (WM_HOTKEY); the release is seen by watching the key until it is up. Main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shell/error.h"
#include "shell/shortcut.h"

namespace quorvane::shell::webview2 {

struct HotKey {
    UINT modifiers = 0;  // MOD_* (MOD_NOREPEAT included)
    UINT virtual_key = 0;
    friend bool operator==(const HotKey&, const HotKey&) = default;
};

// The RegisterHotKey form of a shortcut; none for a key Windows has no virtual-key code for.
[[nodiscard]] std::optional<HotKey> to_hotkey(const Shortcut& shortcut);

class WebView2HotKeys {
  public:
    using Handler = std::function<void(const Shortcut&, ShortcutState)>;

    // `window` receives WM_HOTKEY and the release timer's WM_TIMER; it passes them to on_message.
    WebView2HotKeys(HWND window, Handler handler) : window_(window), handler_(std::move(handler)) {}
    ~WebView2HotKeys();
    WebView2HotKeys(const WebView2HotKeys&) = delete;
    WebView2HotKeys& operator=(const WebView2HotKeys&) = delete;

    // An error when the shortcut has no Windows key or another program holds the combination.
    [[nodiscard]] Result<void> add(const Shortcut& shortcut);
    // WM_HOTKEY and WM_TIMER of the window; true when the message was a shortcut's.
    bool on_message(UINT message, WPARAM wparam);

    static constexpr UINT_PTR release_timer = 0x51;

  private:
    struct Registered {
        Shortcut shortcut;
        HotKey key;
        int id = 0;
        bool down = false;
    };

    HWND window_;
    Handler handler_;
    std::vector<Registered> registered_;
};

}  // namespace quorvane::shell::webview2
