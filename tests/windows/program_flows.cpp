#include "program_flows.h"

#include <windows.h>

#include <wincred.h>

#include <cstdio>

#include "kit/wait.h"
#include "shell/win32/url_scheme_win32.h"
#include "support/text.h"

namespace quorvane::test {

namespace {

// The program's credential: "<user>.<service>" of its stored session.
constexpr wchar_t session_target[] = L"session.com.quorvane.desktop";
constexpr wchar_t scheme_key[] = L"Software\\Classes\\quorvane";
constexpr wchar_t automation_server_key[] =
    L"Software\\Classes\\CLSID\\{ff48dba4-60ef-4201-aa87-54103eef594e}\\InprocServer32";

std::optional<std::wstring> machine_text(const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

void set_machine_text(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring wide(std::string_view utf8) {
    const std::u16string units = support::text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

}  // namespace

std::optional<std::string> stored_session() {
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(session_target, CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    const std::u16string_view secret(reinterpret_cast<const char16_t*>(credential->CredentialBlob),
                                     credential->CredentialBlobSize / 2);
    std::string text = support::text::utf16_to_utf8(secret);
    ::CredFree(credential);
    return text;
}

void forget_stored_session() { ::CredDeleteW(session_target, CRED_TYPE_GENERIC, 0); }

UrlSchemeForTest::UrlSchemeForTest() {
    const auto registered = shell::win32::register_url_scheme("quorvane", ProgramRun::program());
    if (!registered) ADD_FAILURE() << "the quorvane scheme was not registered: " << registered.error().message;
}

UrlSchemeForTest::~UrlSchemeForTest() { ::RegDeleteTreeW(HKEY_CURRENT_USER, scheme_key); }

std::wstring UrlSchemeForTest::command_for(const std::string& link) const {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    const std::wstring key = std::wstring(scheme_key) + L"\\shell\\open\\command";
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    std::wstring command(buffer);
    const std::size_t at = command.find(L"%1");
    if (at != std::wstring::npos) command.replace(at, 2, wide(link));
    return command;
}

AutomationStandIn::AutomationStandIn(const std::filesystem::path& folder, const support::json::Value& tree)
    : replaced_server_(machine_text(automation_server_key, nullptr)) {
    const std::string text = tree.dump(2);
    if (FILE* out = _wfopen((folder / L"automation-tree.json").c_str(), L"wb")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    const auto server = test_folder() / L"stand-ins" / L"quorvane-automation-stand-in.dll";
    set_machine_text(automation_server_key, nullptr, server.wstring());
    set_machine_text(automation_server_key, L"ThreadingModel", L"Both");
}

AutomationStandIn::~AutomationStandIn() {
    if (replaced_server_) {
        set_machine_text(automation_server_key, nullptr, *replaced_server_);
    } else {
        // The class id's key was ours alone.
        const std::wstring key(automation_server_key);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.substr(0, key.rfind(L'\\')).c_str());
    }
}

::testing::AssertionResult sign_in(ProgramTest& test, ProgramRun& run, StandInPage& page, const OpenedUrls& opened,
                                   const UrlSchemeForTest& scheme) {
    if (!page.listen("app:signed-in")) return ::testing::AssertionFailure() << "no listener for app:signed-in";
    const std::size_t before = opened.urls().size();
    const auto begun = page.invoke("begin_browser_sign_in");
    if (!begun) return ::testing::AssertionFailure() << "begin_browser_sign_in: " << begun.error().dump() << run.logs();
    if (!eventually([&] { return opened.urls().size() > before; }, 20s))
        return ::testing::AssertionFailure() << "the system was not asked to open the sign-in page\n" << run.logs();
    const auto link = sign_in_in_browser(opened.urls().back());
    if (!link) return ::testing::AssertionFailure() << link.error();
    if (!link->starts_with("quorvane://auth?state="))
        return ::testing::AssertionFailure() << "the browser's link is " << *link;

    ProgramRun& second = test.start_command(scheme.command_for(*link), {});
    const auto code = second.wait(20s);
    if (code != 0u)
        return ::testing::AssertionFailure() << "the second start ended with " << (code ? *code : 259) << "\n"
                                             << second.logs();
    if (!page.next_event("app:signed-in", 30s))
        return ::testing::AssertionFailure() << "no app:signed-in after the link\n" << run.logs();
    return ::testing::AssertionSuccess();
}

}  // namespace quorvane::test
