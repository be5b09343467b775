#include "shell/webview2/webview2_hot_keys.h"

#include <fmt/format.h>

namespace quorvane::shell::webview2 {

namespace {

constexpr int first_id = 0x5100;
constexpr UINT release_poll_ms = 30;

std::optional<UINT> virtual_key(Key key) {
    const auto k = static_cast<unsigned>(key);
    if (key >= Key::digit0 && key <= Key::digit9) return '0' + (k - static_cast<unsigned>(Key::digit0));
    if (key >= Key::key_a && key <= Key::key_z) return 'A' + (k - static_cast<unsigned>(Key::key_a));
    if (key >= Key::f1 && key <= Key::f24) return VK_F1 + (k - static_cast<unsigned>(Key::f1));
    switch (key) {
        case Key::space: return VK_SPACE;
        case Key::enter: return VK_RETURN;
        case Key::tab: return VK_TAB;
        case Key::escape: return VK_ESCAPE;
        case Key::backspace: return VK_BACK;
        case Key::delete_key: return VK_DELETE;
        case Key::insert: return VK_INSERT;
        case Key::home: return VK_HOME;
        case Key::end: return VK_END;
        case Key::page_up: return VK_PRIOR;
        case Key::page_down: return VK_NEXT;
        case Key::arrow_up: return VK_UP;
        case Key::arrow_down: return VK_DOWN;
        case Key::arrow_left: return VK_LEFT;
        case Key::arrow_right: return VK_RIGHT;
        case Key::minus: return VK_OEM_MINUS;
        case Key::equal: return VK_OEM_PLUS;
        case Key::bracket_left: return VK_OEM_4;
        case Key::bracket_right: return VK_OEM_6;
        case Key::backslash: return VK_OEM_5;
        case Key::semicolon: return VK_OEM_1;
        case Key::quote: return VK_OEM_7;
        case Key::comma: return VK_OEM_COMMA;
        case Key::period: return VK_OEM_PERIOD;
        case Key::slash: return VK_OEM_2;
        case Key::backquote: return VK_OEM_3;
        case Key::print_screen: return VK_SNAPSHOT;
        default: return std::nullopt;
    }
}

bool key_down(UINT vk) { return (::GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0; }

}  // namespace

std::optional<HotKey> to_hotkey(const Shortcut& shortcut) {
    const auto vk = virtual_key(shortcut.key);
    if (!vk) return std::nullopt;
    UINT modifiers = MOD_NOREPEAT;
    if (has(shortcut.modifiers, Modifier::control)) modifiers |= MOD_CONTROL;
    if (has(shortcut.modifiers, Modifier::shift)) modifiers |= MOD_SHIFT;
    if (has(shortcut.modifiers, Modifier::alt)) modifiers |= MOD_ALT;
    if (has(shortcut.modifiers, Modifier::super)) modifiers |= MOD_WIN;
    return HotKey{modifiers, *vk};
}

WebView2HotKeys::~WebView2HotKeys() {
    ::KillTimer(window_, release_timer);
    for (const auto& r : registered_) ::UnregisterHotKey(window_, r.id);
}

Result<void> WebView2HotKeys::add(const Shortcut& shortcut) {
    for (const auto& r : registered_) {
        if (r.shortcut == shortcut) return {};
    }
    const auto key = to_hotkey(shortcut);
    if (!key)
        return fail(ErrorKind::invalid_argument,
                    fmt::format("{}: the key has no Windows key code", shortcut.to_string()));
    const int id = first_id + static_cast<int>(registered_.size());
    if (!::RegisterHotKey(window_, id, key->modifiers, key->virtual_key)) {
        const DWORD code = ::GetLastError();
        return fail(ErrorKind::os,
                    code == ERROR_HOTKEY_ALREADY_REGISTERED
                        ? fmt::format("{} is already used by another program", shortcut.to_string())
                        : fmt::format("RegisterHotKey({}) failed: error {}", shortcut.to_string(), code));
    }
    registered_.push_back({shortcut, *key, id, false});
    return {};
}

bool WebView2HotKeys::on_message(UINT message, WPARAM wparam) {
    if (message == WM_HOTKEY) {
        for (auto& r : registered_) {
            if (r.id != static_cast<int>(wparam) || r.down) continue;
            r.down = true;
            ::SetTimer(window_, release_timer, release_poll_ms, nullptr);
            handler_(r.shortcut, ShortcutState::pressed);
            return true;
        }
        return false;
    }
    if (message != WM_TIMER || wparam != release_timer) return false;
    bool any_down = false;
    for (auto& r : registered_) {
        if (!r.down) continue;
        if (key_down(r.key.virtual_key)) {
            any_down = true;
            continue;
        }
        r.down = false;
        handler_(r.shortcut, ShortcutState::released);
    }
    if (!any_down) ::KillTimer(window_, release_timer);
    return true;
}

}  // namespace quorvane::shell::webview2
