// The test stand-ins themselves: what they read in the shell's scripts and documents, the scripted
// automation tree, and the loader loaded into this process, where a call it does not implement,
// a call from another thread and a script it cannot run fail loudly, in the answer and in the log.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "kit/temp_dir.h"
#include "kit/wait.h"
#include "program_run.h"
#include "shell/page_script.h"
#include "shell/webview2/webview2_com_handler.h"
#include "stand_ins/automation_tree.h"
#include "stand_ins/webview2_documents.h"
#include "stand_ins/webview2_scripts.h"
#include "test_files.h"

namespace quorvane::stand_in {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ----- what the WebView2 stand-in reads

TEST(StandInScripts, ThePageScriptOfTheShellNamesItsWindow) {
    const shell::PageTransport web_messages{.send = "(text) => window.chrome.webview.postMessage(text)", .connect = {}};
    // The quoted label shows that the label survives being escaped into the script and read back
    // out.
    for (const char* label : {"main", "countdown", "a \"quoted\" label"}) {
        const auto bridge = webview2::read_page_script(shell::page_script(label, web_messages));
        ASSERT_TRUE(bridge) << bridge.error();
        EXPECT_EQ(bridge->label, label);
    }
    // A bridge that posts some other way than web messages is one the stand-in cannot carry.
    const auto other =
        webview2::read_page_script(shell::page_script("main", {.send = "(text) => x(text)", .connect = {}}));
    ASSERT_FALSE(other);
    EXPECT_THAT(other.error(), HasSubstr("window.chrome.webview.postMessage"));
    // A script with no page bridge in it is refused as well, and not read as a bridge with an
    // empty label.
    EXPECT_FALSE(webview2::read_page_script("console.log(1)"));
}

TEST(StandInScripts, TheShellsReceiveCallsAreDecodedLineByLine) {
    // In this raw string `\"` and `\n` are two characters each. The JSON line is thus escaped a
    // second time as a script string, and decoding must undo that one layer and leave the inner
    // one alone.
    const std::string one = R"({"id":1,"ok":{"text":"a \"quote\", a\nnewline, é"}})";
    const std::string two = R"({"event":"app:state","payload":null})";
    // Two calls in one script have to give two lines, in their order.
    const auto lines = webview2::read_receive_calls(shell::page_receive_call(one) + shell::page_receive_call(two));
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_THAT(*lines, ElementsAre(one, two));

    // In turn: nothing at all, no receive call, an argument that is no string, a string without
    // its end, and other code after a good call. The last shows that a script is refused as a
    // whole and the line before the stray code is not returned.
    for (const char* script : {"", "document.title", "window.__QUORVANE_SHELL_RECEIVE__(1);",
                               "window.__QUORVANE_SHELL_RECEIVE__(\"unterminated);",
                               "window.__QUORVANE_SHELL_RECEIVE__(\"a\"); alert(1);"}) {
        EXPECT_FALSE(webview2::read_receive_calls(script)) << script;
    }
}

TEST(StandInDocuments, AddressesResolveAsABrowserResolvesThem) {
    struct Case {
        const char* base;
        const char* reference;
        const char* resolved;
    };
    // The cases differ in what they keep of the base. A relative name replaces the part after the
    // last slash and drops the base's query, so `a.css?x=1` with `./c.woff2` gives
    // `/assets/c.woff2`. From `/a/b/` two `..` reach the root and the third stays there. A base
    // without a path counts as the root, and `//host` keeps just the scheme.
    for (const Case& c :
         {Case{"http://quorvane.localhost/index.html", "/assets/a.js", "http://quorvane.localhost/assets/a.js"},
          Case{"http://quorvane.localhost/assets/a.css", "b.woff2", "http://quorvane.localhost/assets/b.woff2"},
          Case{"http://quorvane.localhost/assets/a.css?x=1", "./c.woff2", "http://quorvane.localhost/assets/c.woff2"},
          Case{"http://quorvane.localhost/assets/a.css", "../favicon.svg?v=2",
               "http://quorvane.localhost/favicon.svg?v=2"},
          Case{"http://quorvane.localhost/a/b/", "../../../x", "http://quorvane.localhost/x"},
          Case{"http://quorvane.localhost", "x.svg", "http://quorvane.localhost/x.svg"},
          Case{"http://quorvane.localhost/", "https://example.com/y", "https://example.com/y"},
          Case{"http://quorvane.localhost/", "//cdn.example.com/z", "http://cdn.example.com/z"}}) {
        EXPECT_EQ(webview2::resolve_url(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
    }
}

TEST(StandInDocuments, TheFilesADocumentAndItsStyleSheetName) {
    // Covers the ways a document names a file: an icon, a script, a preloaded module, which counts
    // as a script, and a style sheet. The inline script has no address and must add nothing.
    const std::string html = R"(<html><head><link rel="icon" href="/favicon.svg" />
      <script type="module" crossorigin src="/assets/index.js"></script>
      <link rel="modulepreload" href="/assets/runtime.js"><link rel="stylesheet" href="/assets/index.css">
      <script>inline()</script></head></html>)";
    std::vector<std::pair<std::string, webview2::AssetKind>> named;
    for (const auto& asset : webview2::assets_of_html(html, "http://quorvane.localhost/index.html"))
        named.emplace_back(asset.url, asset.kind);
    using Kind = webview2::AssetKind;
    // The order is part of the check: files come in the order in which the document names them.
    EXPECT_THAT(named,
                ElementsAre(std::pair{std::string("http://quorvane.localhost/favicon.svg"), Kind::image},
                            std::pair{std::string("http://quorvane.localhost/assets/index.js"), Kind::script},
                            std::pair{std::string("http://quorvane.localhost/assets/runtime.js"), Kind::script},
                            std::pair{std::string("http://quorvane.localhost/assets/index.css"), Kind::stylesheet}));

    // One address is bare and one quoted; the data address and the `#m` fragment name no file to
    // fetch and have to be left out.
    const std::string css = R"(@font-face{src:url(./font-a.woff2) format("woff2")}
      @font-face{src:url("font-b.woff2")} .x{background:url(data:image/png;base64,AAAA)} .y{mask:url('#m')})";
    std::vector<std::string> fonts;
    // Names in a style sheet resolve against the sheet's own address, so the fonts land in
    // `/assets/` and not beside the document.
    for (const auto& asset : webview2::assets_of_css(css, "http://quorvane.localhost/assets/index.css"))
        fonts.push_back(asset.url);
    EXPECT_THAT(fonts, ElementsAre("http://quorvane.localhost/assets/font-a.woff2",
                                   "http://quorvane.localhost/assets/font-b.woff2"));
}

TEST(StandInDocuments, ResourceFiltersMatchWithWildcards) {
    EXPECT_TRUE(webview2::matches_wildcard("http://quorvane.localhost/*", "http://quorvane.localhost/index.html"));
    EXPECT_TRUE(webview2::matches_wildcard("*", ""));
    // The last star has to run past the first b, taking `XXbYY`, because the pattern must cover
    // the address to its end. A matcher that stops at the first b would fail here.
    EXPECT_TRUE(webview2::matches_wildcard("http://*/a*b", "http://x/aXXbYYb"));
    // The slash after the host is matched literally, so a longer host name that begins alike does
    // not pass the filter.
    EXPECT_FALSE(webview2::matches_wildcard("http://quorvane.localhost/*", "http://quorvane.localhost.evil/x"));
    EXPECT_FALSE(webview2::matches_wildcard("http://quorvane.localhost/*", "https://quorvane.localhost/x"));
    EXPECT_FALSE(webview2::matches_wildcard("a*c", "abd"));
}

// ----- the automation stand-in's tree

TEST(StandInAutomation, ThePointFindsTheDeepestElementTheTreeLetsBeHit) {
    // The window holds three children: the pane, with a button of the same size in it that refuses
    // hits, the label, and below it the field that the label names.
    const auto tree = automation::read_tree(R"({"elements": [
        {"id": "window", "control_type": "window", "rect": {"x": 0, "y": 0, "w": 100, "h": 100}, "children": [
          {"id": "pane", "control_type": "pane", "rect": {"x": 10, "y": 10, "w": 50, "h": 50}, "children": [
            {"id": "hidden", "control_type": "button", "hit_test": false, "rect": {"x": 10, "y": 10, "w": 50, "h": 50}}]},
          {"id": "label", "control_type": "text", "name": "Name", "rect": {"x": 70, "y": 70, "w": 20, "h": 20}},
          {"id": "field", "control_type": 50004, "labelled_by": "label", "rect": {"x": 70, "y": 90, "w": 20, "h": 5}}]}]})");
    ASSERT_TRUE(tree) << tree.error();
    // element_at answers an index into `nodes`, and links such as `labelled_by` and the next
    // sibling are indexes too, so ids are looked up through it.
    const auto id_at = [&](LONG x, LONG y) { return tree->nodes[tree->element_at({x, y})].id; };
    EXPECT_EQ(id_at(20, 20), "pane");  // the button under it is found only by the walk
    EXPECT_EQ(id_at(80, 92), "field");
    EXPECT_EQ(id_at(5, 5), "window");
    // A point outside the window falls to the desktop, a root that the tree's text does not list.
    EXPECT_EQ(id_at(500, 500), "desktop");
    const auto& field = tree->nodes[tree->element_at({80, 92})];
    ASSERT_TRUE(field.labelled_by);
    EXPECT_EQ(tree->nodes[*field.labelled_by].name, "Name");
    // The label's text is reached through the link and is not copied into the field, so a reader
    // has to follow `labelled_by` to find it.
    EXPECT_FALSE(field.name) << "no name of its own";
    EXPECT_EQ(tree->nodes[*tree->next_sibling(tree->element_at({20, 20}))].id, "label");
}

TEST(StandInAutomation, AFaultyTreeIsRefusedWithTheReason) {
    struct Case {
        const char* tree;
        const char* reason;
    };
    // A list in place of the object, an unknown type name, an id used twice, and a label that no
    // element bears. For the last two the message has to name the id at fault, so that it can be
    // found in a long tree.
    for (const Case& c :
         {Case{"[]", "not {\"elements\""}, Case{R"({"elements": [{"control_type": "gizmo"}]})", "not a known type"},
          Case{R"({"elements": [{"id": "a", "control_type": 1}, {"id": "a", "control_type": 1}]})",
               "two elements are a"},
          Case{R"({"elements": [{"control_type": "edit", "labelled_by": "nobody"}]})", "nobody"}}) {
        const auto tree = automation::read_tree(c.tree);
        ASSERT_FALSE(tree) << c.tree;
        EXPECT_THAT(tree.error(), HasSubstr(c.reason)) << c.tree;
    }
}

// ----- the WebView2 stand-in in this process

// Runs this thread's messages until `done` holds (the stand-in calls back from posted tasks).
bool pump_until(const std::function<bool()>& done) {
    // PeekMessageW does not block on an empty queue as GetMessageW would, so `done` is asked again
    // even when no message comes. A false result means that `eventually` gave up.
    return test::eventually([&] {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        return done();
    });
}

// Builds environment, controller and view as the shell does, on this thread, then makes one
// unsupported call after another. Each has to fail with its own code and, up to the closing of the
// view, leave a line in the log.
TEST(StandInWebView2, CallsItDoesNotImplementFailLoudly) {
    test::TempDir folder;
    ::SetEnvironmentVariableW(L"QUORVANE_STAND_IN_DIR", folder.path().c_str());
    // Loaded by its full path, since this process already has a loader of the same file name and a
    // bare name could find that one.
    const auto dll = test::test_folder() / L"stand-ins" / L"WebView2Loader.dll";
    // Its own copy, beside the real loader that this executable imports.
    const HMODULE stand_in = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(stand_in, nullptr) << dll.string();
    // The type comes from the real function's declaration, so the call below is checked against
    // the signature that the shell uses.
    const auto create = reinterpret_cast<decltype(&::CreateCoreWebView2EnvironmentWithOptions)>(
        reinterpret_cast<void*>(::GetProcAddress(stand_in, "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_NE(create, nullptr);

    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> made;
    // Attach takes over the reference that the new handler comes with; assigning it would add a
    // second one and the handler would never be freed.
    made.Attach(shell::webview2::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](HRESULT, ICoreWebView2Environment* e) -> HRESULT {
            // Assigning to the ComPtr adds a reference, which keeps the environment alive after
            // the callback has returned.
            environment = e;
            return S_OK;
        }));
    // S_OK means just that the work was accepted. The environment arrives through the handler,
    // which runs while this thread pumps its messages.
    ASSERT_EQ(create(nullptr, nullptr, nullptr, made.Get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return environment != nullptr; }));

    // A plain STATIC window needs no window class of its own and, without WS_VISIBLE, does not
    // show on the screen during the test.
    const HWND window =
        ::CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
    done.Attach(shell::webview2::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](HRESULT, ICoreWebView2Controller* c) -> HRESULT {
            controller = c;
            return S_OK;
        }));
    ASSERT_EQ(environment->CreateCoreWebView2Controller(window, done.Get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return controller != nullptr; }));
    ComPtr<ICoreWebView2> view;
    ASSERT_EQ(controller->get_CoreWebView2(&view), S_OK);

    // Reads the file afresh at each call. The log keeps its earlier faults, so each check looks
    // for text that names its own call.
    const auto log = [&] {
        return test::read_file(folder.path() / (std::to_string(::GetCurrentProcessId()) + ".log"));
    };
    EXPECT_EQ(view->GoBack(), E_NOTIMPL);
    EXPECT_THAT(log(), HasSubstr("fault: E_NOTIMPL: ICoreWebView2::GoBack is not implemented by the stand-in"));
    EXPECT_EQ(controller->put_ZoomFactor(2.0), E_NOTIMPL);
    EXPECT_THAT(log(), HasSubstr("fault: E_NOTIMPL: ICoreWebView2Controller::put_ZoomFactor"));

    // It runs no JavaScript: only the page bridge's receive calls.
    EXPECT_EQ(view->ExecuteScript(L"document.title = 'x'", nullptr), E_NOTIMPL);
    EXPECT_THAT(log(), HasSubstr("fault: E_NOTIMPL: ICoreWebView2::ExecuteScript: the stand-in runs no JavaScript"));

    // Asking for a newer interface is how a caller finds out what the runtime supports. The
    // refusal is also logged, so that shell code that starts to need that interface shows up.
    ComPtr<IUnknown> later;
    EXPECT_EQ(view->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(later.GetAddressOf())), E_NOINTERFACE);
    EXPECT_THAT(log(), HasSubstr("fault: E_NOINTERFACE: the stand-in's ICoreWebView2 offers no interface"));

    // WebView2 answers only on the thread that made it.
    HRESULT elsewhere = S_OK;
    // Joined at once, so `elsewhere` is written before it is read. It starts as S_OK, so the check
    // below passes only if the call itself set the error.
    std::thread([&] { elsewhere = view->Navigate(L"http://quorvane.localhost/index.html"); }).join();
    EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);
    EXPECT_THAT(log(), HasSubstr("fault: RPC_E_WRONG_THREAD: ICoreWebView2::Navigate called on thread"));

    // A closed web view fails every call as WebView2's does, without a fault of the stand-in's.
    ASSERT_EQ(controller->Close(), S_OK);
    EXPECT_EQ(view->Navigate(L"http://quorvane.localhost/index.html"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("fault: ICoreWebView2::Navigate")));

    // The objects are let go from the view outwards and before their host window is destroyed.
    view.Reset();
    controller.Reset();
    environment.Reset();
    ::DestroyWindow(window);
    ::SetEnvironmentVariableW(L"QUORVANE_STAND_IN_DIR", nullptr);
}

}  // namespace
}  // namespace quorvane::stand_in
