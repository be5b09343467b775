// The page bridge's message reader: lines from a page ({"id": N, "cmd": ..., "args": {...}}) as
// the shell reads and answers them, through a backend of this target's own that records what the
// shell sends back. Every line gets exactly one answer, in order: a reply carrying its id, or an
// error line when it has no usable id.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "fuzz_check.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/builder.h"
#include "support/threads.h"

namespace shell = quorvane::shell;
namespace json = quorvane::support::json;
using quorvane::fuzz::shown;

namespace {

// Stands in for a window system: a task queue serves as the event loop and text for the page is
// stored instead of shown. mutex_ guards the tasks and the quit code, sent_mutex_ the stored text;
// no method holds both.
class RecordingBackend final : public shell::Backend {
  public:
    // Set by prepare_impl and not owned. The target hands page messages to the shell through it.
    shell::BackendHost* host = nullptr;
    shell::WindowId main_window = 0;

    // Empties the store as it reads it, so that the next call returns only what was sent since.
    std::vector<std::string> take_sent() {
        std::lock_guard lock(sent_mutex_);
        return std::exchange(sent_, {});
    }

  protected:
    shell::Result<void> prepare_impl(shell::BackendHost& h, const shell::Context&) override {
        host = &h;
        return {};
    }
    // on_ready runs on the loop's thread before any queued task; tasks posted earlier wait in the
    // queue.
    int run_loop_impl(Task on_ready) override {
        on_ready();
        while (true) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                // The condition is tested before sleeping too, so a task or quit posted before the
                // wait is not missed.
                cv_.wait(lock, [this] { return quit_.has_value() || !tasks_.empty(); });
                // Quitting goes first: tasks still in the queue are then left unrun.
                if (quit_) return *quit_;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Run after the lock's scope has ended, so that a task may itself post or quit without
            // blocking on mutex_.
            task();
        }
    }
    void post_impl(Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_one();
    }
    void quit_impl(int code) override {
        std::lock_guard lock(mutex_);
        quit_ = code;
        cv_.notify_one();
    }
    void shutdown_impl() override {}
    shell::Result<shell::NativeHandle> create_window_impl(shell::WindowId id, const shell::WindowSettings& settings,
                                                          const std::string&) override {
        if (settings.label == "main") main_window = id;
        // A made-up handle that differs for each window id; no native window stands behind it.
        return shell::NativeHandle(0x1000 + id);
    }
    shell::Result<void> apply_impl(shell::WindowId, const shell::WindowRequest&) override { return {}; }
    shell::Result<shell::WindowState> window_state_impl(shell::WindowId) override { return shell::WindowState{}; }
    void destroy_window_impl(shell::WindowId) override {}
    void send_to_page_impl(shell::PageRef, std::string text) override {
        std::lock_guard lock(sent_mutex_);
        sent_.push_back(std::move(text));
    }
    shell::Result<void> open_url_impl(const std::string&) override { return {}; }
    shell::Result<void> register_shortcut_impl(const shell::Shortcut&) override { return {}; }
    shell::Result<void> relaunch_impl(const std::vector<std::string>&) override {
        return shell::fail(shell::ErrorKind::os, "no relaunch while fuzzing");
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::optional<int> quit_;
    std::mutex sent_mutex_;
    std::vector<std::string> sent_;
};

struct Bridge {
    RecordingBackend* backend = nullptr;
    std::optional<shell::AppHandle> handle;
};

// One application for the whole run, its loop on a thread of its own. Commands: "echo" answers
// its arguments, "fail" answers them as an error, "drop" never answers (the shell then does).
Bridge& bridge() {
    // Built on the first call and shared by later ones. The Bridge and the App are never deleted,
    // because the loop's thread goes on using the application.
    static Bridge* bridge = [] {
        auto owned = std::make_unique<RecordingBackend>();
        // The plain pointer is taken before ownership moves into the builder, since owned is empty
        // afterwards.
        auto* backend = owned.get();
        shell::Builder builder(std::move(owned));
        builder.invoke_handler([](const shell::AppHandle&, shell::InvokeRequest& request) {
            // The comma answers first and then returns true, which marks the command as handled.
            // "drop" also returns true but leaves the request unanswered; other names return
            // false.
            if (request.command == "echo") return request.responder.ok(json::Ordered(request.args)), true;
            if (request.command == "fail") return request.responder.err(json::Ordered(request.args)), true;
            return request.command == "drop";
        });
        shell::Context context;
        context.config.identifier = "com.quorvane.fuzz";
        context.config.windows.push_back(shell::WindowSettings{.label = "main"});
        // Lets pages in any window use the event commands, so that fuzzed lines can get past the
        // permission check to them.
        for (const char* command : {"event|listen", "event|unlisten"}) {
            context.permissions.allowed[command].push_back(shell::CommandGrant{.windows = {"*"}});
        }
        auto built = std::move(builder).build(std::move(context));
        if (!built) quorvane::fuzz::property_failed("build", __FILE__, __LINE__, built.error().message);
        // The handle is taken here because the next line moves the application out of built.
        auto* result = new Bridge{backend, built->handle()};
        auto* app = new shell::App(std::move(*built));
        // The application's loop, for the whole run (the handle is dropped, the thread runs on).
        if (auto loop = quorvane::support::threads::spawn({.name = "main"}, [app] { app->run_until_exit(); }); !loop)
            quorvane::fuzz::property_failed("spawn", __FILE__, __LINE__, loop.error().message);
        return result;
    }();
    return *bridge;
}

// Runs `task` on the application's main thread and waits for it.
void on_main(const std::function<void()>& task) {
    // The lambda refers to locals of this call, which works because the call waits until the task
    // has run. Failed checks inside the task abort the process, so they never leave the caller
    // waiting.
    std::promise<void> done;
    bridge().handle->run_on_main_thread([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

// Parses the line again with the strict parser and works out from that which answer is due,
// independently of how the shell read it.
void check_answer(std::string_view line, const std::string& answer) {
    const auto sent = json::parse(answer);
    FUZZ_CHECK(sent && sent->is_object(), "answer {} is not a JSON object", shown(answer));
    const auto message = json::parse(line);
    // A usable id is an unsigned integer: 7 is one, but -1, 1.5, "7" and null are not. A line that
    // is not JSON, or not an object, has none either.
    const bool has_id =
        message && message->is_object() && message->contains("id") && message->at("id").is_number_unsigned();
    if (!has_id) {
        FUZZ_CHECK(sent->size() == 1 && sent->contains("error") && sent->at("error").is_string(),
                   "line {} without a usable id answered {}", shown(line), shown(answer));
        return;
    }
    const json::Value& id = message->at("id");
    // The reply has exactly two members, the id and one of "ok" or "err": id 7 with the command
    // "fail" may give {"id":7,"err":{}}.
    FUZZ_CHECK(sent->size() == 2 && sent->contains("id") && sent->at("id") == id &&
                   (sent->contains("ok") || sent->contains("err")),
               "line {} answered {}", shown(line), shown(answer));
    const auto cmd = message->find("cmd");
    const auto args = message->find("args");
    // Arguments may be absent, null or an object. An array or a plain value is unusable, and then
    // only the shape of the reply is checked.
    const bool args_usable = args == message->end() || args->is_null() || args->is_object();
    if (cmd != message->end() && *cmd == "echo" && args_usable) {
        // Absent and null arguments both reach the handler as an empty object, so echo has to
        // answer {} for them.
        const json::Value expected = args == message->end() || args->is_null() ? json::Value::object() : *args;
        FUZZ_CHECK(sent->contains("ok") && sent->at("ok") == expected, "echo {} answered {}", shown(line),
                   shown(answer));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvane::fuzz::quiet_logging();
    Bridge& b = bridge();
    const std::string_view input = quorvane::fuzz::text_of(data, size);

    // One message per line, as the headless shell frames them.
    std::vector<std::string_view> lines;
    // A last line without a newline ends at the input's end; start then lies beyond the size,
    // which stops the loop.
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Blank lines are left out here, as each line kept must get an answer. "a\r\n\n" yields
        // the single line "a".
        if (line.find_first_not_of(" \t") != std::string_view::npos) lines.push_back(line);
        start = end + 1;
    }

    // Each input acts as a new page, so its number differs from those of the pages closed before
    // it.
    static std::uint64_t next_page = 1;
    const shell::PageRef page{b.backend->main_window, next_page++};
    on_main([&] {
        for (std::string_view line : lines) {
            b.backend->host->page_message(page, shell::PageOrigin::local, line);
            // Taken right after the message, on the same thread, so an answer must already be
            // there when page_message returns. That holds for "drop" too, and one answer cannot be
            // credited to the next line.
            const auto answers = b.backend->take_sent();
            FUZZ_CHECK(answers.size() == 1, "line {} got {} answers", shown(line), answers.size());
            check_answer(line, answers.front());
        }
        // Closes the page even when no line was kept, so that pages do not pile up over a long
        // run.
        b.backend->host->page_closed(page);
    });
    return 0;
}
