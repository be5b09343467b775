// HttpClient over WinHTTP: the system's TLS, certificate store and proxy settings. One session per
// client keeps the connection pool; each request has its own connect and request handles. The
// whole-request limit is a thread-pool timer that cancels the request by closing its handle.

#include <windows.h>

#include <winhttp.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>

#include "support/http.h"
#include "support/text.h"

namespace quorvane::support {

namespace {

std::wstring wide(std::string_view utf8) {
    const std::u16string units = text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view units) {
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

HttpError error(HttpError::Kind kind, std::string context, std::string message, int code = 0, std::string origin = {}) {
    HttpError e;
    e.kind = kind;
    e.origin = std::move(origin);
    e.native_code = code;
    e.native_message = std::move(message);
    e.context = std::move(context);
    return e;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE
                                                                                  : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD length = ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                          reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length > 0 ? narrow(std::wstring_view(buffer, length)) : fmt::format("error {}", code);
    if (buffer) ::LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

HttpError::Kind kind_of(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return HttpError::Kind::invalid_request;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return HttpError::Kind::connect;
        case ERROR_WINHTTP_TIMEOUT:
        case ERROR_WINHTTP_OPERATION_CANCELLED: return HttpError::Kind::timeout;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return HttpError::Kind::transfer;
        default: return HttpError::Kind::other;
    }
}

struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle) ::WinHttpCloseHandle(handle);
    }
};

// Closes a request's handle when the whole-request limit runs out; the blocking call in progress
// then fails with ERROR_WINHTTP_OPERATION_CANCELLED.
class Deadline {
  public:
    Deadline(HINTERNET request, std::chrono::milliseconds limit) : request_(request) {
        timer_ = ::CreateThreadpoolTimer(&Deadline::fire, this, nullptr);
        if (!timer_) return;
        // Negative: relative, in 100 ns units.
        const long long due = -std::max<long long>(limit.count(), 1) * 10'000;
        FILETIME when{static_cast<DWORD>(due & 0xFFFFFFFF),
                      static_cast<DWORD>(static_cast<unsigned long long>(due) >> 32)};
        ::SetThreadpoolTimer(timer_, &when, 0, 0);
    }
    ~Deadline() { disarm(); }

    // Stops the timer and waits for a running callback; true when the limit had run out.
    bool disarm() {
        if (timer_) {
            ::SetThreadpoolTimer(timer_, nullptr, 0, 0);
            ::WaitForThreadpoolTimerCallbacks(timer_, TRUE);
            ::CloseThreadpoolTimer(timer_);
            timer_ = nullptr;
        }
        return expired_.load();
    }
    [[nodiscard]] bool expired() const { return expired_.load(); }
    [[nodiscard]] bool armed() const { return timer_ != nullptr; }

  private:
    static void CALLBACK fire(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
        auto* deadline = static_cast<Deadline*>(self);
        deadline->expired_.store(true);
        // Cancels the pending call; the owner no longer closes this handle.
        ::WinHttpCloseHandle(deadline->request_);
    }

    HINTERNET request_;
    PTP_TIMER timer_ = nullptr;
    std::atomic<bool> expired_{false};
};

std::vector<HttpHeader> parse_headers(std::wstring_view raw) {
    std::vector<HttpHeader> headers;
    const std::string text = narrow(raw);
    std::size_t start = text.find("\r\n");  // skips the status line
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = text.find("\r\n", start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        start = end;
        const auto colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return headers;
}

class WinHttpClient final : public HttpClient {
  public:
    WinHttpClient(HINTERNET session, HttpClientOptions options)
        : session_(session), time_limit_ms_(options.time_limit.count()), max_body_(options.max_body_bytes) {}
    ~WinHttpClient() override { ::WinHttpCloseHandle(session_); }

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override;

    void set_time_limit(std::chrono::milliseconds limit) override { time_limit_ms_.store(limit.count()); }
    std::chrono::milliseconds time_limit() const override { return std::chrono::milliseconds(time_limit_ms_.load()); }

  private:
    HINTERNET session_;
    std::atomic<long long> time_limit_ms_;
    std::size_t max_body_;
};

std::expected<HttpResponse, HttpError> WinHttpClient::send(const HttpRequest& request) {
    const std::string shown_url = redact_url(request.url);
    const std::string context = fmt::format("error sending request for url ({})", shown_url);
    const std::string invalid_context = fmt::format("invalid request url ({})", shown_url);

    // Only absolute http and https URLs; WinHTTP's parser does the rest.
    const std::wstring url = wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (request.url.find_first_of(" \t\r\n") != std::string::npos || has_line_break(request.url) ||
        !::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        const DWORD code = ::GetLastError();
        return std::unexpected(error(HttpError::Kind::invalid_request, invalid_context, system_message(code),
                                     static_cast<int>(code), "winhttp"));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return std::unexpected(error(HttpError::Kind::invalid_request, invalid_context,
                                     fmt::format("unsupported scheme \"{}\"",
                                                 narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)))));
    }
    if (parts.dwHostNameLength == 0) {
        return std::unexpected(error(HttpError::Kind::invalid_request, invalid_context, "the URL has no host"));
    }

    std::wstring header_block;
    for (const auto& h : request.headers) {
        if (h.name.empty() || has_line_break(h.name) || h.name.find(':') != std::string::npos ||
            has_line_break(h.value)) {
            return std::unexpected(
                error(HttpError::Kind::invalid_request, context,
                      fmt::format("invalid value for header \"{}\"", has_line_break(h.name) ? "?" : h.name)));
        }
        header_block += wide(fmt::format("{}: {}\r\n", h.name, h.value));
    }

    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment never goes on the wire.
    if (const auto hash = path.find(L'#'); hash != std::wstring::npos) path.resize(hash);
    if (path.empty()) path = L"/";

    const std::chrono::milliseconds limit(time_limit_ms_.load());
    auto fail_now = [&](std::string what) {
        const DWORD code = ::GetLastError();
        return error(kind_of(code), std::move(what), system_message(code), static_cast<int>(code), "winhttp");
    };

    InternetHandle connection(::WinHttpConnect(session_, host.c_str(), parts.nPort, 0));
    if (!connection.handle) return std::unexpected(fail_now(context));
    HINTERNET handle = ::WinHttpOpenRequest(connection.handle, request.method == HttpMethod::post ? L"POST" : L"GET",
                                            path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!handle) return std::unexpected(fail_now(context));

    // Per-call limits no longer than the whole request, so that no single call outlives it.
    const int step = static_cast<int>(std::min<long long>(limit.count(), 0x7FFFFFFF));
    ::WinHttpSetTimeouts(handle, step, step, step, step);
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));

    Deadline deadline(handle, limit);
    // The request handle is closed here unless the deadline closed it already.
    struct CloseRequest {
        HINTERNET handle;
        Deadline& deadline;
        ~CloseRequest() {
            if (!deadline.disarm()) ::WinHttpCloseHandle(handle);
        }
    } close_request{handle, deadline};

    auto fail = [&](std::string what, std::string timed_out_what) {
        const DWORD code = ::GetLastError();
        if (deadline.expired() || code == ERROR_WINHTTP_TIMEOUT) {
            return error(HttpError::Kind::timeout, std::move(timed_out_what),
                         fmt::format("the whole-request limit of {} ms ran out", limit.count()), static_cast<int>(code),
                         "winhttp");
        }
        return error(kind_of(code), std::move(what), system_message(code), static_cast<int>(code), "winhttp");
    };
    const std::string timeout_context = fmt::format("request timed out for url ({})", shown_url);

    const auto body_size = static_cast<DWORD>(request.body.size());
    if (request.body.size() > 0xFFFFFFFFu) {
        return std::unexpected(error(HttpError::Kind::invalid_request, context, "request body larger than 4 GiB"));
    }
    if (!::WinHttpSendRequest(handle, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                              header_block.empty() ? 0 : static_cast<DWORD>(-1),
                              body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                              body_size, 0) ||
        !::WinHttpReceiveResponse(handle, nullptr)) {
        return std::unexpected(fail(context, timeout_context));
    }

    HttpResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(fail(context, timeout_context));
    }
    response.status = static_cast<int>(status);
    DWORD raw_size = 0;
    ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &raw_size, WINHTTP_NO_HEADER_INDEX);
    if (raw_size > 0) {
        std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
        if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                  &raw_size, WINHTTP_NO_HEADER_INDEX)) {
            raw.resize(raw_size / sizeof(wchar_t));
            response.headers = parse_headers(raw);
        }
    }

    const std::string body_context = fmt::format("error reading response body from url ({})", shown_url);
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::WinHttpReadData(handle, buffer, sizeof(buffer), &got)) {
            response.body_error = fail(body_context, body_context);
            break;
        }
        if (got == 0) {
            // A connection closed before the announced length ended the body early.
            const auto announced = response.header("Content-Length");
            if (announced && std::to_string(response.body.size()) != *announced) {
                response.body_error =
                    error(HttpError::Kind::transfer, body_context,
                          fmt::format("the connection closed after {} of {} bytes", response.body.size(), *announced),
                          0, "winhttp");
            }
            break;
        }
        if (response.body.size() + got > max_body_) {
            response.body_error = error(HttpError::Kind::too_large, body_context,
                                        fmt::format("response body larger than {} bytes", max_body_), 0, "winhttp");
            break;
        }
        response.body.append(buffer, got);
    }
    return response;
}

}  // namespace

std::expected<std::unique_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
    // The system's proxy settings (automatic where the system supports it); no User-Agent, as on POSIX.
    HINTERNET session =
        ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!session) {
        const DWORD code = ::GetLastError();
        return std::unexpected(error(HttpError::Kind::other, "failed to build http client", system_message(code),
                                     static_cast<int>(code), "winhttp"));
    }
    return std::unique_ptr<HttpClient>(new WinHttpClient(session, options));
}

}  // namespace quorvane::support
