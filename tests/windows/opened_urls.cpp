#include "opened_urls.h"

#include <windows.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "test_files.h"

namespace quorvane::test {

namespace {

std::optional<std::wstring> machine_value(const std::wstring& key) {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

void set_machine_value(const std::wstring& key, const std::wstring& value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

OpenedUrls::OpenedUrls(std::filesystem::path record) : record_(std::move(record)) {
    std::array<wchar_t, MAX_PATH> self{};
    ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    const std::wstring command =
        L"\"" + std::wstring(self.data()) + L"\" --record-url \"" + record_.wstring() + L"\" \"%1\"";
    for (const wchar_t* scheme : {L"http", L"https"}) {
        const std::wstring key = std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command";
        replaced_.emplace_back(key, machine_value(key));
        set_machine_value(key, command);
    }
}

OpenedUrls::~OpenedUrls() {
    for (const auto& [key, value] : replaced_) {
        if (value) {
            set_machine_value(key, *value);
        } else {
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr);
        }
    }
}

std::vector<std::string> OpenedUrls::urls() const {
    std::vector<std::string> urls;
    std::istringstream lines(read_file(record_));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) urls.push_back(line);
    return urls;
}

int record_url(const char* file, const char* url) {
    FILE* out = std::fopen(file, "ab");
    if (out == nullptr) return 1;
    std::fprintf(out, "%s\n", url);
    std::fclose(out);
    return 0;
}

}  // namespace quorvane::test
