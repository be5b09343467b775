// The stand-ins' log. The test stand-ins (the WebView2 loader, the UI Automation server) write one
// line per record to <QUORVANE_STAND_IN_DIR>/<process id>.log, or to standard error without that
// setting, so that a test reads what they did in its program. A call they cannot answer is a
// fault: its line starts with "fault: ", and the tests fail on any such line.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::stand_in {

// The folder of QUORVANE_STAND_IN_DIR; empty without it.
[[nodiscard]] std::filesystem::path folder();

void log(std::string_view line);
void fault(std::string_view what);

// A method the stand-in does not implement: the fault "E_NOTIMPL: <method> ...", answered E_NOTIMPL.
HRESULT not_implemented(std::string_view method);

// UTF-8 and UTF-16 for the interfaces' texts.
[[nodiscard]] std::string narrow(const wchar_t* text);
[[nodiscard]] std::wstring wide(std::string_view utf8);
// A copy in CoTaskMemAlloc'd memory, as the interfaces hand out texts; null when out of memory.
[[nodiscard]] wchar_t* co_text(std::string_view utf8);
// "{xxxxxxxx-...}".
[[nodiscard]] std::string iid_text(REFIID iid);

}  // namespace quorvane::stand_in
