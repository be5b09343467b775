// The shared part of the web-view backends, over a backend of the test's own whose windows record
// what they are asked and whose loop runs when the test pumps it: what reaches the shell from a
// window's documents, and what reaches the documents from the shell.
#include "shell/web_view_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/page_script.h"

namespace quorvane::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A window without a web view: it keeps the scripts it is given, in order, and runs none of them.
struct FakeWindow final : WebViewWindow {
    explicit FakeWindow(NativeHandle native) : native(native) {}
    NativeHandle native_handle() const override { return native; }
    Result<void> apply(const WindowRequest& request) override {
        // Only a title changes the state; any other request succeeds without effect.
        if (const auto* title = std::get_if<request::SetTitle>(&request)) state_now.title = title->title;
        return {};
    }
    WindowState state() const override { return state_now; }
    void run_script(const std::string& script) override { scripts.push_back(script); }

    NativeHandle native;
    WindowState state_now;
    std::vector<std::string> scripts;
};

// Replaces a platform's loop with a count of wakes. What the backend posts waits until a test
// calls pump(), so a test can look at the state both before and after the loop has run.
class FakeBackend final : public WebViewBackend {
  public:
    // The base destructor runs after this class's members and overrides are gone, so the windows
    // are closed here, while both still exist.
    ~FakeBackend() override { close_windows(); }

    // Runs what the loop was woken for, until nothing is left.
    void pump() {
        while (wakes_ > 0) {
            // Lowered before the tasks run, so a wake caused by one of them is counted and leads
            // to another round.
            --wakes_;
            run_posted_tasks();
        }
    }
    // What a window of this backend reports.
    WindowOwner& owner() { return *this; }
    // Looks before indexing, since operator[] alone would add an empty entry for an unknown id.
    FakeWindow* window(WindowId id) { return windows_.contains(id) ? windows_[id] : nullptr; }

    std::map<WindowId, std::string> page_scripts;  // as each window was given it
    std::optional<Error> fail_next_window;
    // Run while a window is made, as a web view that commits its first document at once.
    std::function<void(WindowId)> while_making;

  protected:
    Result<void> prepare_web_views(const Context&) override { return {}; }
    // May be called from a thread that posts, hence the atomic count. It only notes the wake and
    // runs nothing.
    void wake_loop() override { ++wakes_; }
    // Returns 0 as soon as nothing is left to run, instead of waiting for more as a real loop
    // does.
    int run_loop_impl(Task on_ready) override {
        on_ready();
        pump();
        return 0;
    }
    void quit_impl(int) override {}
    Result<std::unique_ptr<WebViewWindow>> make_window(WindowId id, const WindowSettings&, const std::string&,
                                                       const std::string& page_script) override {
        // The exchange empties the field, so one window fails and the next one is made as usual.
        if (fail_next_window) return std::unexpected(*std::exchange(fail_next_window, std::nullopt));
        // Runs before the window is in windows_ and before create_window has received it.
        if (while_making) while_making(id);
        // The handle is derived from the id, so that a test can recognize it: window 4 has the
        // handle 1004.
        auto window = std::make_unique<FakeWindow>(1000 + id);
        // Ownership leaves with the returned pointer; the map keeps a plain one for the tests to
        // look through.
        windows_[id] = window.get();
        page_scripts[id] = page_script;
        return window;
    }
    PageTransport page_transport() const override { return transport(); }
    Result<void> open_url_impl(const std::string&) override { return {}; }
    Result<void> register_shortcut_impl(const Shortcut&) override { return {}; }

  public:
    // Static and public so that a test can build the page script it expects from the same
    // transport the backend hands out.
    static PageTransport transport() { return {.send = "(text) => fake.post(text)", .connect = {}}; }

  private:
    std::atomic<int> wakes_{0};
    std::map<WindowId, FakeWindow*> windows_;  // never dereferenced after destroy_window
};

// Keeps whatever the backend reports, in order of arrival, for the tests to compare.
class RecordingHost final : public BackendHost {
  public:
    void page_message(PageRef page, PageOrigin origin, std::string_view text) override {
        // The text is only a view, so it is copied to outlast the call.
        messages.push_back({page, origin, std::string(text)});
    }
    void page_closed(PageRef page) override { closed.push_back(page); }
    void window_event(WindowId window, const WindowEvent& event) override { events.emplace_back(window, event); }
    bool shortcut_event(const Shortcut& shortcut, ShortcutState state) override {
        shortcuts.emplace_back(shortcut.to_string(), state);
        return true;
    }
    // An empty handle, as no app stands behind this host.
    AppHandle app() override { return AppHandle(nullptr); }

    struct Message {
        PageRef page;
        PageOrigin origin;
        std::string text;
    };
    std::vector<Message> messages;
    std::vector<PageRef> closed;
    std::vector<std::pair<WindowId, WindowEvent>> events;
    std::vector<std::pair<std::string, ShortcutState>> shortcuts;
};

class WebViewBackendTest : public ::testing::Test {
  protected:
    // The backend is given its host before any test makes a window.
    void SetUp() override { ASSERT_TRUE(backend.prepare(host, Context{})); }

    // A window with its first document shown; the page it is.
    PageRef open(WindowId id, std::string label) {
        // Making the window is not enough: a page begins only when a document is reported as
        // started.
        EXPECT_TRUE(backend.create_window(id, WindowSettings{.label = std::move(label)}, "http://quorvane.localhost/"));
        backend.owner().document_started(id);
        return current_page(id);
    }
    // The page the host sees for the window's document now shown: the one its next message names.
    PageRef current_page(WindowId id) {
        // The tests learn a page from a message that names it, so this sends a message, reads its
        // page and removes it from the record again. The pump also delivers whatever else was
        // waiting, so call this only where that does no harm.
        backend.owner().page_message(id, PageOrigin::local, "which page?");
        backend.pump();
        EXPECT_FALSE(host.messages.empty());
        const PageRef page = host.messages.back().page;
        host.messages.pop_back();
        return page;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& message : host.messages) out.push_back(message.text);
        return out;
    }

    // Declared before the backend and so destroyed after it: the host still exists while the
    // backend closes its windows.
    RecordingHost host;
    FakeBackend backend;
};

TEST_F(WebViewBackendTest, MessagesReachTheHostOnTheLoopNamingTheirPageAndOrigin) {
    const PageRef main = open(1, "main");
    backend.owner().page_message(1, PageOrigin::local, R"({"id":1,"cmd":"a"})");
    backend.owner().page_message(1, PageOrigin::remote, R"({"id":2,"cmd":"b"})");
    EXPECT_THAT(host.messages, IsEmpty());  // not while the window's own report runs

    backend.pump();
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].page, main);
    EXPECT_EQ(host.messages[0].origin, PageOrigin::local);
    EXPECT_EQ(host.messages[1].origin, PageOrigin::remote);
    EXPECT_THAT(texts(), ElementsAre(R"({"id":1,"cmd":"a"})", R"({"id":2,"cmd":"b"})"));
}

TEST_F(WebViewBackendTest, EachDocumentIsAPageOfItsOwnAndTheOneBeforeItIsClosed) {
    const PageRef first = open(1, "main");
    const PageRef other = open(2, "other");
    backend.owner().document_started(1);  // a reload
    const PageRef second = current_page(1);

    EXPECT_NE(first, second);
    // Page numbers are not counted per window: the first documents of windows 1 and 2 have
    // different ones.
    EXPECT_NE(first.page, other.page);
    EXPECT_EQ(second.window, 1u);
    EXPECT_THAT(host.closed, ElementsAre(first));
}

TEST_F(WebViewBackendTest, AMessageOfADocumentThatWentAwayBeforeTheLoopRanIsDropped) {
    const PageRef first = open(1, "main");
    backend.owner().page_message(1, PageOrigin::local, "from the old document");
    // The old document's message is already queued when the reload is reported. By the time the
    // loop runs its page is no longer current, so the host hears only that this page closed.
    backend.owner().document_started(1);
    backend.owner().page_message(1, PageOrigin::local, "from the new document");
    backend.pump();

    EXPECT_THAT(texts(), ElementsAre("from the new document"));
    EXPECT_NE(host.messages[0].page, first);
    EXPECT_THAT(host.closed, ElementsAre(first));
}

// Covers both ways of having no document: window 1 has not had one yet, and that of window 2 has
// ended.
TEST_F(WebViewBackendTest, AWindowWithoutADocumentPostsNothing) {
    ASSERT_TRUE(backend.create_window(1, WindowSettings{.label = "main"}, "http://quorvane.localhost/"));
    backend.owner().page_message(1, PageOrigin::local, "before the first document");
    // open() pumps as well but removes only its own message, so one wrongly delivered for window 1
    // would still be found below.
    const PageRef page = open(2, "other");
    backend.owner().document_ended(2);  // its web process ended
    backend.owner().page_message(2, PageOrigin::local, "after its document ended");
    backend.pump();

    EXPECT_THAT(host.messages, IsEmpty());
    EXPECT_THAT(host.closed, ElementsAre(page));
    backend.owner().document_ended(2);  // once only
    backend.pump();
    EXPECT_THAT(host.closed, ElementsAre(page));
}

TEST_F(WebViewBackendTest, LinesForAPageReachItsDocumentInOneScriptPerBatch) {
    const PageRef main = open(1, "main");
    const PageRef other = open(2, "other");
    backend.send_to_page(main, R"({"id":1,"ok":1})");
    backend.send_to_page(other, R"({"event":"e","payload":null})");
    backend.send_to_page(main, R"({"id":2,"ok":2})");
    // Sending only queues the line; no script reaches a window before the loop runs.
    EXPECT_THAT(backend.window(1)->scripts, IsEmpty());

    backend.pump();
    // The two lines for this page become one script in the order they were sent, although a line
    // for the other page came between them.
    EXPECT_THAT(backend.window(1)->scripts,
                ElementsAre(page_receive_call(R"({"id":1,"ok":1})") + page_receive_call(R"({"id":2,"ok":2})")));
    EXPECT_THAT(backend.window(2)->scripts, ElementsAre(page_receive_call(R"({"event":"e","payload":null})")));
}

TEST_F(WebViewBackendTest, LinesForADocumentThatHasGoneAreDropped) {
    const PageRef first = open(1, "main");
    const PageRef other = open(2, "other");
    // Both lines are queued while their pages still exist. The reload and the closing come
    // afterwards, but before the pump that would deliver them.
    backend.send_to_page(first, "for the old document");
    backend.send_to_page(other, "for a closed window");
    backend.owner().document_started(1);
    backend.destroy_window(2);
    backend.pump();
    // Only window 1 can be looked at here, since window 2 has been destroyed along with its record
    // of scripts.
    EXPECT_THAT(backend.window(1)->scripts, IsEmpty());

    const PageRef second = current_page(1);
    backend.send_to_page(second, "for the new document");
    // A page that is already gone when the line is sent gets nothing either, and the line does not
    // slip into the new document's script.
    backend.send_to_page(first, "late, for the old one");
    backend.pump();
    EXPECT_THAT(backend.window(1)->scripts, ElementsAre(page_receive_call("for the new document")));
}

TEST_F(WebViewBackendTest, WindowEventsReachTheHostThroughTheLoop) {
    // No document is started here: events of the window itself do not depend on a page.
    ASSERT_TRUE(backend.create_window(3, WindowSettings{.label = "main"}, "http://quorvane.localhost/"));
    backend.owner().window_event(3, Moved{{10, 20}});
    backend.owner().window_event(3, CloseRequested{});
    EXPECT_THAT(host.events, IsEmpty());  // a handler may close the window: never inside its own report

    backend.pump();
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].first, 3u);
    ASSERT_TRUE(std::holds_alternative<Moved>(host.events[0].second));
    EXPECT_EQ(std::get<Moved>(host.events[0].second).position, (LogicalPosition{10, 20}));
    EXPECT_TRUE(std::holds_alternative<CloseRequested>(host.events[1].second));
}

// The script is handed over when the window is made, before any document is reported, and differs
// with the window's label.
TEST_F(WebViewBackendTest, EachWindowIsGivenThePageScriptForItsLabelAndTheBackendsTransport) {
    ASSERT_TRUE(backend.create_window(1, WindowSettings{.label = "main"}, "http://quorvane.localhost/"));
    ASSERT_TRUE(backend.create_window(2, WindowSettings{.label = "countdown"}, "http://quorvane.localhost/"));
    EXPECT_EQ(backend.page_scripts[1], page_script("main", FakeBackend::transport()));
    EXPECT_EQ(backend.page_scripts[2], page_script("countdown", FakeBackend::transport()));
}

TEST_F(WebViewBackendTest, RequestsGoToTheWindowAndAWindowThatIsGoneIsNotFound) {
    auto native = backend.create_window(4, WindowSettings{.label = "main"}, "http://quorvane.localhost/");
    ASSERT_TRUE(native);
    EXPECT_EQ(*native, 1004u);
    ASSERT_TRUE(backend.apply(4, request::SetTitle{"Capture"}));
    EXPECT_EQ(backend.window_state(4)->title, "Capture");

    backend.destroy_window(4);
    // Window 4 existed and was destroyed, while 9 never existed; both are answered with the same
    // error.
    for (WindowId id : {WindowId{4}, WindowId{9}}) {
        SCOPED_TRACE(id);
        const auto applied = backend.apply(id, request::Show{});
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind, ErrorKind::not_found);
        EXPECT_EQ(applied.error().message, "the window is gone");
        EXPECT_EQ(backend.window_state(id).error().kind, ErrorKind::not_found);
    }
    backend.destroy_window(9);  // nothing to destroy: nothing happens
}

TEST_F(WebViewBackendTest, AWindowThatCouldNotBeMadeLeavesNothingBehind) {
    // The error of the failed window must come back from create_window unchanged.
    backend.fail_next_window = Error{ErrorKind::os, "CreateWindowExW failed: error 1400"};
    const auto made = backend.create_window(5, WindowSettings{.label = "main"}, "http://quorvane.localhost/");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "CreateWindowExW failed: error 1400");
    EXPECT_EQ(backend.window_state(5).error().kind, ErrorKind::not_found);
    // Reports under the id of a window that was never made must neither start a page nor deliver a
    // message.
    backend.owner().document_started(5);
    backend.owner().page_message(5, PageOrigin::local, "from nowhere");
    backend.pump();
    EXPECT_THAT(host.messages, IsEmpty());
}

TEST_F(WebViewBackendTest, ADocumentCommittedWhileItsWindowIsMadeIsItsPage) {
    // The report comes from inside create_window, before the window has been returned, so the
    // backend must already know the id by then. No later document is reported, so the message
    // arrives only if this early page was kept.
    backend.while_making = [&](WindowId id) { backend.owner().document_started(id); };
    ASSERT_TRUE(backend.create_window(6, WindowSettings{.label = "main"}, "about:blank"));
    backend.owner().page_message(6, PageOrigin::local, "first message");
    backend.pump();
    EXPECT_THAT(texts(), ElementsAre("first message"));
}

TEST_F(WebViewBackendTest, TasksPostedFromAnotherThreadRunOnTheLoopInOrder) {
    std::vector<int> ran;
    std::thread([&] {
        // Each task copies i, because the loop variable is gone when the task runs. Only the
        // vector is captured by reference.
        for (int i = 0; i < 5; ++i) backend.post([&ran, i] { ran.push_back(i); });
    }).join();
    EXPECT_THAT(ran, IsEmpty());
    backend.pump();
    EXPECT_THAT(ran, ElementsAre(0, 1, 2, 3, 4));
}

}  // namespace
}  // namespace quorvane::shell
