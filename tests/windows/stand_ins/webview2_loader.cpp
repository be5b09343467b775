// The stand-in WebView2Loader.dll, for the Windows tests only (never shipped or installed): the
// loader's two functions that the program calls. The environment it creates has no browser
// engine; see webview2_stand_in.h.
#include <windows.h>

#include <WebView2.h>
#include <fmt/format.h>
#include <wrl/client.h>

#include "stand_ins/stand_in_log.h"
#include "stand_ins/webview2_stand_in.h"
#include "stand_ins/webview2_web_view.h"

using Microsoft::WRL::ComPtr;
using namespace quorvane::stand_in;

namespace {

// What the program is told of the "browser" it will get.
constexpr std::string_view version = "stand-in (no browser engine, runs no JavaScript)";

// QUORVANE_STAND_IN_ENVIRONMENT plays a runtime that cannot make the environment: "refuse" (the
// call fails) or "fail" (the call starts, its completion reports the failure). Both as a profile
// folder the user may not write.
std::wstring environment_fault() {
    wchar_t buffer[32];
    const DWORD n = ::GetEnvironmentVariableW(L"QUORVANE_STAND_IN_ENVIRONMENT", buffer, 32);
    return n == 0 || n >= 32 ? std::wstring() : std::wstring(buffer, n);
}

}  // namespace

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version_info) {
    if (version_info == nullptr) return E_POINTER;
    *version_info = co_text(version);
    return *version_info == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) return E_INVALIDARG;
    auto stand_in = webview2::StandIn::start();
    if (!stand_in) {
        fault(fmt::format("the WebView2 stand-in could not start: {}", stand_in.error()));
        return E_FAIL;
    }
    if (!(*stand_in)->on_ui_thread("CreateCoreWebView2EnvironmentWithOptions")) return RPC_E_WRONG_THREAD;
    log(fmt::format("environment: browser folder {}, user data folder {}, {}",
                    browser_folder != nullptr ? narrow(browser_folder) : "(the installed runtime's)",
                    user_data_folder != nullptr ? narrow(user_data_folder) : "(the default)",
                    options != nullptr ? "with options" : "no options"));
    const std::wstring fault = environment_fault();
    if (fault == L"refuse") return E_ACCESSDENIED;
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    webview2::StandIn* s = *stand_in;
    if (fault == L"fail") {
        s->post([done] { done->Invoke(E_ACCESSDENIED, nullptr); });
        return S_OK;
    }
    s->post([s, done] {
        ComPtr<webview2::Environment> environment;
        environment.Attach(new webview2::Environment(*s));
        done->Invoke(S_OK, environment.Get());
    });
    return S_OK;
}
