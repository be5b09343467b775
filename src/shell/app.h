// The application handle (copyable, thread-safe) and the built application (owns the main thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "shell/context.h"
#include "shell/error.h"
#include "shell/events.h"
#include "shell/invoke.h"
#include "shell/window.h"
#include "shell/window_settings.h"
#include "support/json.h"

namespace quorvane::shell {

class WeakAppHandle;

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core);

    [[nodiscard]] const Context& context() const;

    // Managed state, one value per type, kept for the life of the application. manage() returns
    // false (and keeps the first value) when a value of that type is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_erased(typeid(T), std::move(value));
    }
    template <class T>
    bool manage(T value) const {
        return manage(std::make_shared<T>(std::move(value)));
    }
    // The managed value; panics ("state() called before manage() for <type>") when there is none.
    template <class T>
    [[nodiscard]] T& state() const {
        return *shared_state<T>();
    }
    template <class T>
    [[nodiscard]] std::shared_ptr<T> shared_state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }
    // The managed value, or null.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(try_state_erased(typeid(T)));
    }

    // Sends the event to every page that listens to that name and to the listeners inside the
    // program (called on this thread, before emit returns). invalid_argument for a bad name.
    Result<void> emit(std::string_view event, const support::json::Ordered& payload) const;
    // The same, only to the pages of the window with that label (and to program listeners).
    Result<void> emit_to(std::string_view window, std::string_view event, const support::json::Ordered& payload) const;
    // Listeners inside the program, for an event name ("deep-link://new-url"). The callback runs
    // on the thread that emits.
    Result<ListenerId> listen(std::string_view event, EventCallback callback) const;
    void unlisten(ListenerId id) const;

    // Windows that exist now (closed windows are gone).
    [[nodiscard]] std::optional<Window> get_window(std::string_view label) const;
    [[nodiscard]] std::vector<Window> windows() const;
    // Builds a window on the main thread (waits for it when called elsewhere). Fails when the
    // label is malformed or taken (also by a window still closing) or the backend cannot build it.
    Result<Window> create_window(WindowSettings settings) const;

    // Runs `task` on the main thread: at once when called there, else posted in order.
    void run_on_main_thread(std::function<void()> task) const;
    [[nodiscard]] bool on_main_thread() const;

    // A handle that does not keep the application alive, for what the application itself keeps
    // (managed state, listeners): a strong one there would make the application own itself.
    [[nodiscard]] WeakAppHandle weak() const;

    // Ends the event loop; the process then exits with `code`.
    void exit(int code) const;
    // Starts the program again with the same arguments and ends this process.
    void restart() const;

    // The per-user configuration folder named after the identifier (not created here):
    // %APPDATA%\<identifier> on Windows, $XDG_CONFIG_HOME/<identifier> (or ~/.config/...) elsewhere.
    [[nodiscard]] Result<std::filesystem::path> config_dir() const;

  private:
    friend class WeakAppHandle;

    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(const std::type_info& type) const;
    std::shared_ptr<void> try_state_erased(std::type_index type) const;

    std::shared_ptr<detail::AppCore> core_;
};

class WeakAppHandle {
  public:
    WeakAppHandle() = default;
    explicit WeakAppHandle(const AppHandle& app);
    // The application while it exists.
    [[nodiscard]] std::optional<AppHandle> lock() const;

  private:
    std::weak_ptr<detail::AppCore> core_;
};

// The built application. run() must be called on the thread that is to be the main thread.
class App {
  public:
    explicit App(std::shared_ptr<detail::AppCore> core);
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    ~App();

    [[nodiscard]] AppHandle handle() const;

    // Runs the event loop on this thread: creates the configured windows, calls the set-up hook
    // once, then serves events and commands. Ends the process with the exit code; never returns.
    [[noreturn]] void run();
    // The same, but returns the exit code instead of ending the process (tests, embedding).
    int run_until_exit();

  private:
    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace quorvane::shell
