/*
 * Plays the web view, controller and environment objects of WebView2 without a browser engine. A
 * navigation runs as a posted task: it asks the program's navigation handlers, gets the document
 * from its resource handlers, starts the new document, announces it, requests the files it names
 * and last looks for a page bridge among the added scripts. With a bridge, a connection can attach
 * as the page: script lines go out to it and its texts come back as web messages. Handlers may
 * close or release the view during a call, so methods that invoke them hold a reference, and
 * navigation checks for closing again.
 */
#include "stand_ins/webview2_web_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "stand_ins/webview2_documents.h"
#include "stand_ins/webview2_stand_in.h"
#include "support/base64.h"
#include "support/environment.h"

using Microsoft::WRL::ComPtr;

namespace quorvane::stand_in::webview2 {

namespace {

// Lets the stand-in find its own response object behind the interface the program hands back.
// {5b0b8e1e-2d1c-4d57-9a43-7d1d0c1c4f21}
constexpr IID iid_stand_in_response = {0x5b0b8e1e, 0x2d1c, 0x4d57, {0x9a, 0x43, 0x7d, 0x1d, 0x0c, 0x1c, 0x4f, 0x21}};

// A null destination gives E_POINTER and a failed copy E_OUTOFMEMORY, so the getters can return
// this result as it is. By COM's convention the receiver frees the text.
HRESULT hand_out_text(const std::string& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_text(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// T is deduced from both arguments, so they must agree. Getters that hold a bool but hand out a
// BOOL name the type themselves, as bool and BOOL* would give two different answers.
template <class T>
HRESULT hand_out_value(T value, T* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

std::string lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char holds for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of a header in "Name: value" lines.
std::string header_value(const std::string& headers, std::string_view name) {
    // The colon belongs to the searched name, so "Content-Type" does not match a line
    // "Content-Type-Extra: x". Both sides are lower-cased, so "content-type:  text/html" still
    // yields "text/html". The first matching line wins.
    const std::string wanted = lower(std::string(name)) + ":";
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lower(line.substr(0, wanted.size())) == wanted) {
            const std::size_t value = line.find_first_not_of(' ', wanted.size());
            // A header that is present but has no value reads the same as one that is missing: an
            // empty string.
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        start = end + 1;
    }
    return {};
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(AssetKind kind) {
    switch (kind) {
        case AssetKind::script: return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
        case AssetKind::stylesheet: return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
        case AssetKind::font: return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
        case AssetKind::image: return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
        case AssetKind::other: return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
    }
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// ----- the objects the program is handed

class Response final : public ComObject<ICoreWebView2WebResourceResponse> {
  public:
    // The ComPtr member takes a reference of its own to the stream, so the caller still releases
    // the one it holds.
    Response(IStream* content, int status, std::string reason, std::string headers)
        : content(content), status(status), reason(std::move(reason)), headers(std::move(headers)) {}

    ComPtr<IStream> content;
    int status;
    std::string reason;
    std::string headers;

    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return hand_out(content.Get(), out); }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
        content = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return hand_out_value(status, out); }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
        status = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return hand_out_text(reason, out); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
        reason = narrow(value);
        return S_OK;
    }

    // The content's bytes from where the stream stands.
    std::string body() const {
        std::string bytes;
        if (!content) return bytes;
        char buffer[64 * 1024];
        // Reading moves the stream's position, so a second call continues where this one stopped.
        // A failed read ends the loop just as the end of the stream does, and the bytes read so
        // far are returned.
        for (ULONG read = 0; SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0;)
            bytes.append(buffer, read);
        return bytes;
    }

  protected:
    // WebView::request depends on the second id: an object of the program's own class does not
    // know it, so its response counts as no answer.
    bool offers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2WebResourceResponse) || IsEqualIID(riid, iid_stand_in_response);
    }
    const char* object_name() const override { return "ICoreWebView2WebResourceResponse"; }
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
  public:
    explicit Request(std::string uri) : uri_(std::move(uri)) {}

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return hand_out_text(uri_, out); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return hand_out_text("GET", out); }
    // The request is a plain GET, so its body is a null stream.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return hand_out<IStream>(nullptr, out); }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequest); }
    const char* object_name() const override { return "ICoreWebView2WebResourceRequest"; }

  private:
    std::string uri_;
};

class ResourceRequestedArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    ResourceRequestedArgs(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) : context_(context) {
        request_.Attach(new Request(uri));
    }

    ComPtr<ICoreWebView2WebResourceResponse> response;

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        return hand_out(request_.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        return hand_out(response.Get(), out);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        // The handler's answer stays here until WebView::request reads it after the handlers have
        // run. With several calls the last one counts, and a null value takes the answer back.
        response = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
        return hand_out_value(context_, out);
    }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequestedEventArgs); }
    const char* object_name() const override { return "ICoreWebView2WebResourceRequestedEventArgs"; }

  private:
    ComPtr<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::string uri, bool user_initiated, std::uint64_t id)
        : uri_(std::move(uri)), user_initiated_(user_initiated), id_(id) {}

    // Written by the program's handlers through put_Cancel and read by navigate_now once they have
    // returned.
    bool cancel = false;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return hand_out_text(uri_, out); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        return hand_out_value<BOOL>(user_initiated_, out);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return hand_out_value<BOOL>(FALSE, out); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return hand_out_value<BOOL>(cancel, out); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        // A BOOL is an int, and any value other than zero counts as true.
        cancel = value != FALSE;
        return S_OK;
    }
    // ContentLoadingArgs carries the same number for the same navigation, so the program can match
    // the two events.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return hand_out_value<UINT64>(id_, out); }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs); }
    const char* object_name() const override { return "ICoreWebView2NavigationStartingEventArgs"; }

  private:
    std::string uri_;
    bool user_initiated_;
    std::uint64_t id_;
};

class NewWindowRequestedArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit NewWindowRequestedArgs(std::string uri) : uri_(std::move(uri)) {}

    bool handled = false;
    ComPtr<ICoreWebView2> new_window;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return hand_out_text(uri_, out); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return hand_out_value<BOOL>(TRUE, out); }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return hand_out_value<BOOL>(handled, out); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) override {
        // Only whether a window was given is used afterwards; no page is loaded into it.
        new_window = value;
        return S_OK;
    }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2NewWindowRequestedEventArgs); }
    const char* object_name() const override { return "ICoreWebView2NewWindowRequestedEventArgs"; }

  private:
    std::string uri_;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
  public:
    ContentLoadingArgs(bool error_page, std::uint64_t id) : error_page_(error_page), id_(id) {}

    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return hand_out_value<BOOL>(error_page_, out); }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return hand_out_value<UINT64>(id_, out); }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2ContentLoadingEventArgs); }
    const char* object_name() const override { return "ICoreWebView2ContentLoadingEventArgs"; }

  private:
    bool error_page_;
    std::uint64_t id_;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    WebMessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}

    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return hand_out_text(source_, out); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return hand_out_text(text_, out); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        // The page posted a string, so its JSON form is a quoted string even when the text is
        // itself JSON: {"a":1} becomes "{\"a\":1}", not an object.
        return hand_out_text(support::json::Value(text_).dump(), out);
    }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2WebMessageReceivedEventArgs); }
    const char* object_name() const override { return "ICoreWebView2WebMessageReceivedEventArgs"; }

  private:
    std::string source_;
    std::string text_;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}

    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        return hand_out_value(kind_, out);
    }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs); }
    const char* object_name() const override { return "ICoreWebView2ProcessFailedEventArgs"; }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Attach takes the pointer without adding a reference, so the one that the new object starts with
// is the one the ComPtr releases. Plain assignment would add a second and the object would not be
// freed.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    ComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

}  // namespace

std::string context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    switch (context) {
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL: return "all";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT: return "document";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET: return "stylesheet";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE: return "image";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT: return "font";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT: return "script";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH: return "fetch";
        default: return fmt::format("context {}", static_cast<int>(context));
    }
}

support::json::Value describe(const Resource& r, bool with_body) {
    support::json::Value out = {{"url", r.url}, {"context", context_name(r.context)}, {"answered", r.answered}};
    // A resource without an answer has a note that says why, in place of the status, headers and
    // body fields.
    if (!r.answered) {
        out["note"] = r.note;
        return out;
    }
    out["status"] = r.status;
    out["reason"] = r.reason;
    out["headers"] = r.headers;
    out["content_type"] = header_value(r.headers, "Content-Type");
    out["size"] = r.body.size();
    // The body may be a font or an image, whose bytes are not valid JSON text, so it travels as
    // base64.
    if (with_body) out["body"] = support::base64::encode(support::as_bytes(r.body));
    return out;
}

// ----- settings

support::json::Value Settings::describe() const {
    return {{"script", script},
            {"web_message", web_message},
            {"dev_tools", dev_tools},
            {"context_menus", context_menus},
            {"zoom_control", zoom_control},
            {"status_bar", status_bar},
            {"accelerator_keys", accelerator_keys},
            {"general_autofill", general_autofill},
            {"password_autosave", password_autosave}};
}

bool Settings::offers(REFIID riid) const {
    return IsEqualIID(riid, IID_ICoreWebView2Settings) || IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings3) || IsEqualIID(riid, IID_ICoreWebView2Settings4);
}

// ----- the web view

WebView::WebView(StandIn& stand_in, HWND parent) : stand_in_(stand_in), id_(stand_in.next_id()), parent_(parent) {
    settings_.Attach(new Settings);
    ::GetClientRect(parent, &frame.bounds);
    stand_in_.add(this);
}

WebView::~WebView() { stand_in_.remove(this); }

bool WebView::offers(REFIID riid) const { return IsEqualIID(riid, IID_ICoreWebView2); }

HRESULT WebView::usable(const char* method) const {
    // The thread is checked first, as closed_ has no lock and may be read on the UI thread only.
    if (!stand_in_.on_ui_thread(method)) return RPC_E_WRONG_THREAD;
    if (closed_) {
        log(fmt::format("{} on a web view that is closed: failed, as WebView2's would", method));
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}

void WebView::close() {
    if (closed_) return;
    // The page ends first, so its connection is closed and a test sees the end.
    end_page();
    closed_ = true;
    // Closed web views let go of the program's handlers.
    resource_requested_.clear();
    // The handlers are the program's objects and may themselves hold the web view. Dropping them
    // here breaks such a circle, which would otherwise keep both alive.
    navigation_starting_.clear();
    new_window_requested_.clear();
    content_loading_.clear();
    web_message_received_.clear();
    process_failed_.clear();
    log(fmt::format("web view {} (window {}): closed", id_, page_ ? page_->label : "?"));
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (const HRESULT hr = usable("ICoreWebView2::get_Settings"); FAILED(hr)) return hr;
    return hand_out(settings_.Get(), settings);
}

HRESULT WebView::get_Source(LPWSTR* uri) {
    if (const HRESULT hr = usable("ICoreWebView2::get_Source"); FAILED(hr)) return hr;
    return hand_out_text(source_, uri);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    if (const HRESULT hr = usable("ICoreWebView2::Navigate"); FAILED(hr)) return hr;
    const std::string url = narrow(uri);
    if (url.find("://") == std::string::npos && !url.starts_with("about:")) return E_INVALIDARG;
    ComPtr<WebView> self(this);
    // The call returns before anything is loaded, and the program's handlers run from the later
    // task. The captured reference keeps the view alive until then.
    stand_in_.post([self, url] { self->navigate_now(url, false); });
    return S_OK;
}

HRESULT WebView::Reload() {
    if (const HRESULT hr = usable("ICoreWebView2::Reload"); FAILED(hr)) return hr;
    log(fmt::format("window {}: reload of {}", page_ ? page_->label : "?", source_));
    ComPtr<WebView> self(this);
    // The address is copied at the time of the call, so a navigation already in the queue that
    // changes source_ first does not change what is reloaded.
    stand_in_.post([self, url = source_] { self->navigate_now(url, false); });
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (const HRESULT hr = usable("ICoreWebView2::AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    if (javaScript == nullptr) return E_INVALIDARG;
    // Scripts are kept even when they are no page bridge. They take effect when a later navigation
    // looks through the list; the present document keeps the page it has.
    document_scripts_.push_back(narrow(javaScript));
    const auto bridge = read_page_script(document_scripts_.back());
    log(bridge ? fmt::format("web view {}: the page script of window {} for the documents to come", id_, bridge->label)
               : fmt::format("web view {}: a script for the documents to come that is no page bridge ({})", id_,
                             bridge.error()));
    if (handler != nullptr) {
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
        // The id is the script's place in the list, counted from 1. The task holds its own copy,
        // so the pointer passed to the handler stays valid during the call.
        const std::wstring id = std::to_wstring(document_scripts_.size());
        stand_in_.post([done, id] { done->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (const HRESULT hr = usable("ICoreWebView2::ExecuteScript"); FAILED(hr)) return hr;
    if (javaScript == nullptr) return E_INVALIDARG;
    // Counted before the script is read, so refused scripts and those for a document without a
    // page are in the reported number too.
    ++script_runs_;
    // The whole script is read before a line goes out: if its third call is malformed, the first
    // two are not delivered either.
    const auto lines = read_receive_calls(narrow(javaScript));
    if (!lines) {
        fault(
            fmt::format("E_NOTIMPL: ICoreWebView2::ExecuteScript: the stand-in runs no JavaScript, and this script "
                        "is not the page bridge's ({})",
                        lines.error()));
        return E_NOTIMPL;
    }
    if (page_) {
        for (const auto& line : *lines) deliver(line);
    } else {
        // The page script's receiver does not exist in this document: the lines go nowhere.
        log(fmt::format("web view {}: a script run for a document without a page ({} lines dropped)", id_,
                        lines->size()));
    }
    if (handler != nullptr) {
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
        // A script without a result value completes with the JSON text null. The answer is posted,
        // so the handler does not run inside the program's own call.
        stand_in_.post([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (const HRESULT hr = usable("ICoreWebView2::AddWebResourceRequestedFilter"); FAILED(hr)) return hr;
    if (uri == nullptr) return E_INVALIDARG;
    filters_.emplace_back(narrow(uri), context);
    return S_OK;
}

// Each use makes the add and remove methods over one handler list. Event is pasted into the method
// and handler type names and quoted into the name that usable logs, so it must be spelled as in
// WebView2's header.
#define QUORVANE_STAND_IN_EVENT(Event, list)                                                                   \
    HRESULT WebView::add_##Event(ICoreWebView2##Event##EventHandler* handler, EventRegistrationToken* token) { \
        if (const HRESULT hr = usable("ICoreWebView2::add_" #Event); FAILED(hr)) return hr;                    \
        return list.add(handler, token);                                                                       \
    }                                                                                                          \
    HRESULT WebView::remove_##Event(EventRegistrationToken token) {                                            \
        if (const HRESULT hr = usable("ICoreWebView2::remove_" #Event); FAILED(hr)) return hr;                 \
        return list.remove(token);                                                                             \
    }
QUORVANE_STAND_IN_EVENT(WebResourceRequested, resource_requested_)
QUORVANE_STAND_IN_EVENT(NavigationStarting, navigation_starting_)
QUORVANE_STAND_IN_EVENT(NewWindowRequested, new_window_requested_)
QUORVANE_STAND_IN_EVENT(ContentLoading, content_loading_)
QUORVANE_STAND_IN_EVENT(ProcessFailed, process_failed_)
#undef QUORVANE_STAND_IN_EVENT

HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
    if (const HRESULT hr = usable("ICoreWebView2::add_WebMessageReceived"); FAILED(hr)) return hr;
    return web_message_received_.add(handler, token);
}

HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
    if (const HRESULT hr = usable("ICoreWebView2::remove_WebMessageReceived"); FAILED(hr)) return hr;
    return web_message_received_.remove(token);
}

// ----- documents

Resource WebView::request(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    Resource resource;
    resource.url = url;
    resource.context = context;
    // One matching filter is enough, but its address pattern and its context must both fit: a
    // filter for scripts does not cover a font at the same address, while one for all contexts
    // does.
    const bool filtered = std::any_of(filters_.begin(), filters_.end(), [&](const auto& filter) {
        return matches_wildcard(filter.first, url) &&
               (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.second == context);
    });
    if (!filtered) {
        resource.note = "no resource filter of the program covers it (the stand-in has no network)";
        return resource;
    }
    const ComPtr<WebView> keep(this);
    const auto args = make<ResourceRequestedArgs>(url, context);
    resource_requested_.invoke(this, args.Get());
    ComPtr<ICoreWebView2WebResourceResponse> found;
    if (!args->response ||
        FAILED(args->response->QueryInterface(iid_stand_in_response, reinterpret_cast<void**>(found.GetAddressOf())))) {
        resource.note = "the program answered no response (the stand-in has no network)";
        return resource;
    }
    // This cast is sound only because the object has just answered to the private id that Response
    // offers.
    const auto* response = static_cast<const Response*>(found.Get());
    resource.answered = true;
    resource.status = response->status;
    resource.reason = response->reason;
    resource.headers = response->headers;
    // Reads the stream to its end, so a response object that the program hands out a second time
    // gives the bytes after that position.
    resource.body = response->body();
    return resource;
}

void WebView::end_page() {
    // The connection is told first, while its number is still known; lines already handed to it
    // still go out.
    if (connection_) stand_in_.end_connection(*connection_);
    connection_.reset();
    // Lines held back for this page must not reach the next document's page.
    waiting_lines_.clear();
    page_.reset();
}

void WebView::begin_document(const std::string& url) {
    // Comes before source_ changes, so the old page's connection is closed before the view stands
    // for the new address.
    end_page();
    ++document_;
    source_ = url;
    resources_.clear();
}

void WebView::navigate_now(const std::string& url, bool user_initiated,
                           const std::function<void(bool cancelled)>& decided) {
    // The view may have been closed between the posting of the task and its run.
    if (closed_) return;
    const ComPtr<WebView> keep(this);  // the program's handlers may let go of it
    // Counts attempts, cancelled ones included, whereas document_ rises only when a document
    // begins. After one cancelled and one completed navigation the first has grown by two and the
    // second by one.
    const std::uint64_t navigation = ++navigations_;
    const auto starting = make<NavigationStartingArgs>(url, user_initiated, navigation);
    navigation_starting_.invoke(this, starting.Get());
    // Told before the old page ends: for a navigation that a page asked for, the answer goes out
    // on that page's connection, which begin_document closes.
    if (decided) decided(starting->cancel);
    if (closed_) return;
    if (starting->cancel) {
        log(fmt::format("web view {}: the program cancelled the navigation to {}", id_, url));
        return;
    }
    // Fetched into a local first, since begin_document empties resources_; the document is then
    // the first entry of the new list.
    Resource document = request(url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    begin_document(url);
    // A status of 404 counts as an error page and 200 does not.
    const bool error_page = document.answered && document.status >= 400;
    resources_.push_back(document);
    const auto loading = make<ContentLoadingArgs>(error_page, navigation);
    content_loading_.invoke(this, loading.Get());
    if (closed_) return;

    // What a browser loads after the document: the files it names, and the fonts of its style sheets.
    if (document.answered && header_value(document.headers, "Content-Type").starts_with("text/html")) {
        for (const Asset& asset : assets_of_html(document.body, url)) {
            resources_.push_back(request(asset.url, context_of(asset.kind)));
            // This refers into resources_, whose elements may move at the next push_back. The
            // style sheet's text is passed on once, before the first font is added; loaded must
            // not be used inside the inner loop.
            const Resource& loaded = resources_.back();
            if (asset.kind != AssetKind::stylesheet || !loaded.answered) continue;
            for (const Asset& font : assets_of_css(loaded.body, asset.url))
                resources_.push_back(request(font.url, context_of(font.kind)));
        }
    }

    std::string why = "no page script was added before it";
    // Read for each document, so a change of the setting shows from the next navigation on.
    if (!settings_->script) {
        why = "scripts are disabled in this web view";
    } else {
        for (const auto& script : document_scripts_) {
            auto bridge = read_page_script(script);
            if (bridge) {
                // The first script that is a page bridge wins. Until here page_ is empty, so lines
                // that the program sends from the handlers above are dropped, and a test cannot
                // open the page before its files have been requested.
                page_ = std::move(*bridge);
                break;
            }
            why = bridge.error();
        }
    }
    log(page_ ? fmt::format("window {}: document {} is {} ({} files requested); its page can be opened", page_->label,
                            document_, url, resources_.size())
              : fmt::format("web view {}: document {} is {}, without a page ({})", id_, document_, url, why));
}

// ----- the page

void WebView::deliver(const std::string& line) {
    if (connection_) {
        stand_in_.send(*connection_, line);
    } else {
        // The page exists but no test has opened it yet, so the line waits for connect.
        waiting_lines_.push_back(line);
    }
}

void WebView::connect(ConnectionId connection) {
    connection_ = connection;
    // The exchange empties the member and the loop walks the taken list in its old order. Since
    // connection_ is already set, later lines go straight out and nothing is sent twice.
    for (const auto& line : std::exchange(waiting_lines_, {})) stand_in_.send(connection, line);
}

void WebView::post_web_message(const std::string& text) {
    if (!settings_->web_message) {
        log(fmt::format("window {}: web messages are disabled; a text the page posted was dropped",
                        page_ ? page_->label : "?"));
        return;
    }
    const ComPtr<WebView> keep(this);
    // The arguments copy the address, so the handler reads the sender's address even if the view's
    // own changes meanwhile.
    const auto args = make<WebMessageArgs>(source_, text);
    web_message_received_.invoke(this, args.Get());
}

void WebView::navigate_from_page(const std::string& url, const std::function<void(bool cancelled)>& decided) {
    // Runs at once instead of being posted, as the command that asks for it is already a task on
    // the UI thread. The navigation is marked as the user's doing.
    navigate_now(url, true, decided);
}

support::json::Value WebView::request_new_window(const std::string& url) {
    const ComPtr<WebView> keep(this);
    const auto args = make<NewWindowRequestedArgs>(url);
    new_window_requested_.invoke(this, args.Get());
    if (!args->handled)
        log(fmt::format("web view {}: the program let the page open a window for {} (the stand-in opens none)", id_,
                        url));
    // The program's decision is only reported; a window it leaves unhandled is logged and not
    // opened.
    return {{"handled", args->handled}, {"new_window", args->new_window != nullptr}};
}

Resource WebView::fetch(const std::string& url) {
    // The address may be relative and is resolved against the document's own. The result goes to
    // the caller and is not added to the document's list of resources.
    return request(resolve_url(source_, url), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
}

void WebView::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (closed_) return;
    const ComPtr<WebView> keep(this);
    // Copied now, because end_page clears page_ and the log line below still needs the name.
    const std::string label = page_ ? page_->label : "?";
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        // The document is gone with its process.
        end_page();
        log(fmt::format("window {}: its document {} is gone with its process", label, document_));
    }
    const auto args = make<ProcessFailedArgs>(kind);
    // The handlers hear of the failure after the page has ended, so lines they send to it are
    // dropped. They must run before close, which empties the handler lists; the other way round
    // the program would not be told.
    process_failed_.invoke(this, args.Get());
    // Without a browser process the web view cannot go on.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) close();
}

support::json::Value WebView::describe() const {
    support::json::Value filters = support::json::Value::array();
    for (const auto& [uri, context] : filters_) filters.push_back({{"uri", uri}, {"context", context_name(context)}});
    // Stays null until the program sets a colour, which tells an unset background from one set to
    // white.
    support::json::Value background = nullptr;
    if (frame.background) {
        const auto& c = *frame.background;
        background = {{"a", c.A}, {"r", c.R}, {"g", c.G}, {"b", c.B}};
    }
    return {{"id", id_},
            {"window", page_ ? support::json::Value(page_->label) : support::json::Value(nullptr)},
            {"hwnd", reinterpret_cast<std::uintptr_t>(parent_)},
            {"url", source_},
            {"document", document_},
            {"connected", connection_.has_value()},
            {"closed", closed_},
            {"visible", frame.visible},
            {"bounds", {frame.bounds.left, frame.bounds.top, frame.bounds.right, frame.bounds.bottom}},
            {"background", background},
            {"focus_moves", frame.focus_moves},
            {"settings", settings_->describe()},
            {"filters", filters},
            {"document_scripts", document_scripts_.size()},
            {"script_runs", script_runs_}};
}

// ----- the controller

bool Controller::offers(REFIID riid) const {
    return IsEqualIID(riid, IID_ICoreWebView2Controller) || IsEqualIID(riid, IID_ICoreWebView2Controller2);
}

HRESULT Controller::usable(std::string_view method) const {
    // Held in a local because on_ui_thread takes a plain C string, which must outlive the call.
    const std::string name = fmt::format("ICoreWebView2Controller::{}", method);
    if (!stand_in_.on_ui_thread(name.c_str())) return RPC_E_WRONG_THREAD;
    // Closing twice is allowed; anything else on a closed controller fails.
    if (!view_->closed() || method == "Close") return S_OK;
    log(fmt::format("{} on a closed web view: failed, as WebView2's would", name));
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    if (const HRESULT hr = usable("get_IsVisible"); FAILED(hr)) return hr;
    return hand_out_value<BOOL>(view_->frame.visible, visible);
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    if (const HRESULT hr = usable("put_IsVisible"); FAILED(hr)) return hr;
    // The controller's settings live in the view's frame, where describe reads them for a test.
    // Nothing on the screen is shown or hidden here.
    view_->frame.visible = visible != FALSE;
    return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
    if (const HRESULT hr = usable("get_Bounds"); FAILED(hr)) return hr;
    return hand_out_value(view_->frame.bounds, bounds);
}

HRESULT Controller::put_Bounds(RECT bounds) {
    if (const HRESULT hr = usable("put_Bounds"); FAILED(hr)) return hr;
    // Recorded as given, without a check against the parent window; no window is moved.
    view_->frame.bounds = bounds;
    return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) {
    if (const HRESULT hr = usable("MoveFocus"); FAILED(hr)) return hr;
    // The reason is ignored; a test can only see how often focus was moved.
    ++view_->frame.focus_moves;
    return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
    if (const HRESULT hr = usable("get_ParentWindow"); FAILED(hr)) return hr;
    return hand_out_value(view_->parent(), parent);
}

HRESULT Controller::Close() {
    if (const HRESULT hr = usable("Close"); FAILED(hr)) return hr;
    // The view object outlives this while the controller or the program refers to it, and a second
    // Close finds it closed and does nothing.
    view_->close();
    return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
    if (const HRESULT hr = usable("get_CoreWebView2"); FAILED(hr)) return hr;
    return hand_out(view_.Get(), view);
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
    if (const HRESULT hr = usable("get_DefaultBackgroundColor"); FAILED(hr)) return hr;
    // An unset colour reads as opaque white; the first of the four values is the alpha.
    return hand_out_value(view_->frame.background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255}), color);
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
    if (const HRESULT hr = usable("put_DefaultBackgroundColor"); FAILED(hr)) return hr;
    // WebView2 takes only opaque colours or fully transparent ones.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    // Stored after the check, so a refused colour leaves the old one. SetWindowRgn takes ownership
    // of the region it gets, which is why none is deleted here, and a null region makes the whole
    // window visible again.
    view_->frame.background = color;
    // The stand-in draws no page. Over a transparent background WebView2's composition shows what
    // is behind the window; Wine has no such composition and shows the window's unpainted black
    // surface instead, so such a window gets no visible pixels at all (an empty region; its page is
    // driven over the page port, never clicked).
    ::SetWindowRgn(view_->parent(), color.A == 0 ? ::CreateRectRgn(0, 0, 0, 0) : nullptr, TRUE);
    if (color.A == 0)
        log(fmt::format("web view {}: transparent, so its window shows no pixels (Wine composes no web view)",
                        view_->id()));
    return S_OK;
}

// ----- the environment

bool Environment::offers(REFIID riid) const { return IsEqualIID(riid, IID_ICoreWebView2Environment); }

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!stand_in_.on_ui_thread("ICoreWebView2Environment::CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
    if (handler == nullptr) return E_INVALIDARG;
    // A window that does not exist fails the call itself, so the completion handler is not called
    // for it.
    if (!::IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    // QUORVANE_STAND_IN_CONTROLLER plays a runtime that makes no web view: "refuse" (the call
    // fails) or "fail" (its completion reports the failure), as when the browser process is gone.
    const std::string fault = support::environment_setting("QUORVANE_STAND_IN_CONTROLLER").value_or("");
    if (fault == "refuse") return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    StandIn& stand_in = stand_in_;
    stand_in_.post([&stand_in, done, parent, fail = fault == "fail"] {
        if (fail) {
            done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
            return;
        }
        // The window may have gone while the controller was being made.
        if (!::IsWindow(parent)) {
            done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            return;
        }
        const auto view = make<WebView>(stand_in, parent);
        const auto controller = make<Controller>(stand_in, view);
        done->Invoke(S_OK, controller.Get());
    });
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    if (!stand_in_.on_ui_thread("ICoreWebView2Environment::CreateWebResourceResponse")) return RPC_E_WRONG_THREAD;
    // The response goes out with the reference it was created with, so the caller owns it and
    // releases it.
    if (response == nullptr) return E_POINTER;
    *response = new Response(content, status, narrow(reason), narrow(headers));
    return S_OK;
}

}  // namespace quorvane::stand_in::webview2
