// The WebView2 stand-in's objects: the environment, a controller and its web view, the web view's
// settings, and the event arguments and resource objects the shell is handed. A web view has no
// browser engine: its documents are what the program serves for their URLs, its page is a
// connection of the page port (webview2_stand_in.h), and it runs no JavaScript. Every call is made
// on the UI thread (the thread that created the environment); one from another thread fails with
// RPC_E_WRONG_THREAD, as WebView2's own do.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stand_ins/com_object.h"
#include "stand_ins/webview2_page_port.h"
#include "stand_ins/webview2_scripts.h"
#include "stand_ins/webview2_unimplemented.h"
#include "support/json.h"

namespace quorvane::stand_in::webview2 {

class StandIn;

// One request the stand-in made for a document and what the program answered.
struct Resource {
    std::string url;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    bool answered = false;  // the program set a response
    int status = 0;
    std::string reason;
    std::string headers;  // "Name: value" lines, as the program gave them
    std::string body;
    std::string note;  // why there is no answer
};
[[nodiscard]] support::json::Value describe(const Resource& resource, bool with_body);
[[nodiscard]] std::string context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);

// The handlers registered for one event, by token.
template <class Handler>
class Handlers {
  public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_INVALIDARG;
        token->value = ++last_;
        list_.emplace_back(last_, handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    void clear() { list_.clear(); }
    template <class Sender, class Args>
    void invoke(Sender* sender, Args* args) {
        // A copy: a handler may remove itself or others.
        const auto handlers = list_;
        for (const auto& [token, handler] : handlers) handler->Invoke(sender, args);
    }

  private:
    std::vector<std::pair<std::int64_t, Microsoft::WRL::ComPtr<Handler>>> list_;
    std::int64_t last_ = 0;
};

class Settings final : public ComObject<ICoreWebView2Settings4> {
  public:
    // WebView2's defaults.
    bool script = true;
    bool web_message = true;
    bool dev_tools = true;
    bool context_menus = true;
    bool zoom_control = true;
    bool status_bar = true;
    bool accelerator_keys = true;
    bool general_autofill = true;
    bool password_autosave = false;

    [[nodiscard]] support::json::Value describe() const;

    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override { return get(script, value); }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override { return put(script, value); }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override { return get(web_message, value); }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return put(web_message, value); }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { return get(dev_tools, value); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return put(dev_tools, value); }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
        return get(context_menus, value);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        return put(context_menus, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override { return get(zoom_control, value); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return put(zoom_control, value); }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override { return get(status_bar, value); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return put(status_bar, value); }
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) override {
        return get(accelerator_keys, value);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        return put(accelerator_keys, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) override {
        return get(general_autofill, value);
    }
    HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) override { return put(general_autofill, value); }
    HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) override {
        return get(password_autosave, value);
    }
    HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) override {
        return put(password_autosave, value);
    }

  protected:
    bool offers(REFIID riid) const override;
    const char* object_name() const override { return "ICoreWebView2Settings"; }

  private:
    static HRESULT get(bool field, BOOL* value) {
        if (value == nullptr) return E_POINTER;
        *value = field ? TRUE : FALSE;
        return S_OK;
    }
    static HRESULT put(bool& field, BOOL value) {
        field = value != FALSE;
        return S_OK;
    }
};

// What the controller keeps of its web view's place in the window.
struct Frame {
    RECT bounds{};
    bool visible = true;
    std::optional<COREWEBVIEW2_COLOR> background;
    int focus_moves = 0;
};

class WebView final : public ComObject<ICoreWebView2> {
  public:
    WebView(StandIn& stand_in, HWND parent);

    // ----- for the controller and the stand-in (UI thread)

    [[nodiscard]] std::uint64_t id() const { return id_; }
    [[nodiscard]] HWND parent() const { return parent_; }
    [[nodiscard]] bool closed() const { return closed_; }
    void close();
    Frame frame;

    // The bridge of the document now shown, while its page can be opened.
    [[nodiscard]] const std::optional<PageBridge>& page() const { return page_; }
    [[nodiscard]] std::uint64_t document() const { return document_; }
    [[nodiscard]] std::optional<ConnectionId> connection() const { return connection_; }
    // The connection is now the page: it gets the lines that waited for it, then every line.
    void connect(ConnectionId connection);
    void disconnect() { connection_.reset(); }
    // A text the page posted (window.chrome.webview.postMessage).
    void post_web_message(const std::string& text);
    // The page follows a link to `url`; `decided` learns whether the program cancelled it, before
    // a navigation that goes ahead replaces the document.
    void navigate_from_page(const std::string& url, const std::function<void(bool cancelled)>& decided);
    // The page asks for a new window (window.open); what the program did with the request.
    [[nodiscard]] support::json::Value request_new_window(const std::string& url);
    // The page fetches `url`.
    [[nodiscard]] Resource fetch(const std::string& url);
    // A process of the web view fails.
    void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    [[nodiscard]] const std::vector<Resource>& resources() const { return resources_; }
    [[nodiscard]] support::json::Value describe() const;

    // ----- ICoreWebView2

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;

  protected:
    ~WebView() override;
    bool offers(REFIID riid) const override;
    const char* object_name() const override { return "ICoreWebView2"; }

  private:
    // Whether a call may go on: on the UI thread, on a web view that is not closed.
    [[nodiscard]] HRESULT usable(const char* method) const;
    // A navigation of the top-level document: NavigationStarting, the document's request, a new
    // document (ContentLoading), the files it names.
    void navigate_now(const std::string& url, bool user_initiated,
                      const std::function<void(bool cancelled)>& decided = {});
    void begin_document(const std::string& url);
    // Ends the page of the document now shown: its connection closes, lines for it are dropped.
    void end_page();
    Resource request(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    void deliver(const std::string& line);

    StandIn& stand_in_;
    const std::uint64_t id_;
    const HWND parent_;
    bool closed_ = false;
    Microsoft::WRL::ComPtr<Settings> settings_;

    std::vector<std::string> document_scripts_;
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;

    std::string source_ = "about:blank";
    std::uint64_t navigations_ = 0;
    std::uint64_t document_ = 0;
    std::optional<PageBridge> page_;  // the page of document_, while it can be opened
    std::optional<ConnectionId> connection_;
    std::vector<std::string> waiting_lines_;  // for the page before a connection opened it
    std::vector<Resource> resources_;         // of document_
    int script_runs_ = 0;
};

class Controller final : public ComObject<ICoreWebView2Controller2> {
  public:
    Controller(StandIn& stand_in, Microsoft::WRL::ComPtr<WebView> view) : stand_in_(stand_in), view_(std::move(view)) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;

  protected:
    bool offers(REFIID riid) const override;
    const char* object_name() const override { return "ICoreWebView2Controller"; }

  private:
    [[nodiscard]] HRESULT usable(std::string_view method) const;
    StandIn& stand_in_;
    Microsoft::WRL::ComPtr<WebView> view_;
};

class Environment final : public ComObject<ICoreWebView2Environment> {
  public:
    explicit Environment(StandIn& stand_in) : stand_in_(stand_in) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;

  protected:
    bool offers(REFIID riid) const override;
    const char* object_name() const override { return "ICoreWebView2Environment"; }

  private:
    StandIn& stand_in_;
};

}  // namespace quorvane::stand_in::webview2
