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
#include "support/win32/wide_text.h"

namespace quorvane::support {

namespace {

using detail::make_error;
using win32::narrow;
using win32::wide;

// Gives the text for a Windows error code. WinHTTP's own codes are looked up in the message table
// of winhttp.dll and the rest in the system's; a code without text becomes "error" and its number.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE
                                                                                  : FORMAT_MESSAGE_FROM_SYSTEM);
    // With ALLOCATE_BUFFER the function stores a pointer to its own block in `buffer`, hence the
    // cast and the LocalFree below. Inserts are ignored because no arguments are passed for them.
    const DWORD length = ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                          reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length > 0 ? narrow(std::wstring_view(buffer, length)) : fmt::format("error {}", code);
    if (buffer) ::LocalFree(buffer);
    // System messages usually end in a period and a line break, which would look wrong inside a
    // longer message.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// The socket's own timeout (WSAETIMEDOUT), which Wine's WinHTTP passes through as it is when a
// slow body outlasts the receive timeout.
constexpr DWORD socket_timed_out = 10060;

// Sorts codes into the kinds callers act on. Name lookup, TLS and certificate failures all count
// as connect, as they keep a usable connection from being made.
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
        case socket_timed_out:
        // A cancelled operation counts as a timeout because Deadline cancels a request by closing
        // its handle.
        case ERROR_WINHTTP_OPERATION_CANCELLED: return HttpError::Kind::timeout;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return HttpError::Kind::transfer;
        default: return HttpError::Kind::other;
    }
}

// Closes a WinHTTP handle at the end of its scope; null is allowed. Copying is disabled because
// two owners would close the same handle twice. Request handles are not kept in one, since
// Deadline may close them first.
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
    // The timer receives `this`, so the object must stay at its address until disarm has run. If
    // no timer can be created the object stays unarmed, and just the per-call timeouts limit the
    // request.
    Deadline(HINTERNET request, std::chrono::milliseconds limit) : request_(request) {
        timer_ = ::CreateThreadpoolTimer(&Deadline::fire, this, nullptr);
        if (!timer_) return;
        // Negative: relative, in 100 ns units.
        const long long due = -std::max<long long>(limit.count(), 1) * 10'000;
        // Splits the 64-bit time into halves: 1000 ms is -10,000,000 units, low half 0xFF676980
        // and high half 0xFFFFFFFF. A limit of zero or less was raised to 1 ms, which keeps the
        // value negative. The period of 0 below makes the timer fire once.
        FILETIME when{static_cast<DWORD>(due & 0xFFFFFFFF),
                      static_cast<DWORD>(static_cast<unsigned long long>(due) >> 32)};
        ::SetThreadpoolTimer(timer_, &when, 0, 0);
    }
    ~Deadline() { disarm(); }

    // Stops the timer and waits for a running callback; true when the limit had run out.
    bool disarm() {
        // The timer is stopped first and then any running callback is waited for, so afterwards
        // nothing can touch this object and the returned flag is final. Clearing the pointer lets
        // the destructor call this again after an earlier disarm.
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
        // Set before the handle is closed, so that the thread whose call fails because of the
        // close already sees expired() as true.
        deadline->expired_.store(true);
        // Cancels the pending call; the owner no longer closes this handle.
        ::WinHttpCloseHandle(deadline->request_);
    }

    HINTERNET request_;
    PTP_TIMER timer_ = nullptr;
    std::atomic<bool> expired_{false};
};

// Splits the raw block at CRLF and keeps the lines that parse_header_line accepts, in order and
// with repeated names as separate entries. Text without a CRLF gives no headers.
std::vector<HttpHeader> parse_headers(std::wstring_view raw) {
    std::vector<HttpHeader> headers;
    const std::string text = narrow(raw);
    std::size_t start = text.find("\r\n");  // skips the status line
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = text.find("\r\n", start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        // At the last line `end` is npos, which ends the loop.
        start = end;
        if (auto header = detail::parse_header_line(line)) headers.push_back(*std::move(header));
    }
    return headers;
}

// Where a request goes, from its URL.
struct Target {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTP;
    INTERNET_PORT port = 0;
    std::wstring host;
    std::wstring path;  // with the query, without the fragment
};

// Only absolute http and https URLs; WinHTTP's parser does the rest.
std::expected<Target, HttpError> target_of(const std::string& text, const detail::RequestContext& context) {
    const std::wstring url = wide(text);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A non-zero length with a null pointer asks WinHttpCrackUrl to point into `url` instead of
    // copying. The parts are therefore not null-terminated, must be read with their lengths, and
    // are valid only while `url` lives.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (text.find_first_of(" \t\r\n") != std::string::npos || detail::has_line_break(text) ||
        !::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        const DWORD code = ::GetLastError();
        return std::unexpected(make_error(HttpError::Kind::invalid_request, context.invalid_url, system_message(code),
                                          static_cast<int>(code), "winhttp"));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return std::unexpected(
            detail::unsupported_scheme(context, narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength))));
    }
    if (parts.dwHostNameLength == 0) {
        return std::unexpected(
            make_error(HttpError::Kind::invalid_request, context.invalid_url, "the URL has no host"));
    }
    Target target{parts.nScheme, parts.nPort, std::wstring(parts.lpszHostName, parts.dwHostNameLength),
                  std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength)};
    // The extra part holds the query and the fragment: "/a" and "?b=1#c" join to "/a?b=1#c", which
    // the next step cuts to "/a?b=1".
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment never goes on the wire.
    if (const auto hash = target.path.find(L'#'); hash != std::wstring::npos) target.path.resize(hash);
    // A URL of just a scheme and a host has an empty path, but a request line needs at least a
    // slash.
    if (target.path.empty()) target.path = L"/";
    return target;
}

// The request's headers as one block of CRLF-ended lines.
std::expected<std::wstring, HttpError> header_block(const std::vector<HttpHeader>& headers,
                                                    const detail::RequestContext& context) {
    std::wstring block;
    for (const auto& h : headers) {
        // The first refused header fails the whole request; send builds this block before it opens
        // a connection, so nothing has gone out by then.
        if (auto refused = detail::check_header(h, context)) return std::unexpected(*std::move(refused));
        block += wide(fmt::format("{}: {}\r\n", h.name, h.value));
    }
    return block;
}

// The failure of the WinHTTP call just made on a request: a timeout when the whole-request limit
// ran out or WinHTTP's own per-call limit did.
HttpError failed_call(const Deadline& deadline, std::chrono::milliseconds limit, std::string what,
                      std::string timed_out_what) {
    // Read before anything else here, since later calls may overwrite the thread's error code.
    const DWORD code = ::GetLastError();
    // The expired flag is needed because a request cut off by Deadline fails with a cancellation
    // code, not a timeout code. The socket's own timeout takes the path below: kind_of still makes
    // it a timeout, but with `what` and the system's message.
    if (deadline.expired() || code == ERROR_WINHTTP_TIMEOUT) {
        return make_error(HttpError::Kind::timeout, std::move(timed_out_what),
                          fmt::format("the whole-request limit of {} ms ran out", limit.count()),
                          static_cast<int>(code), "winhttp");
    }
    return make_error(kind_of(code), std::move(what), system_message(code), static_cast<int>(code), "winhttp");
}

// The reply's headers, as WinHTTP received them, into the response; empty when it has none.
void read_headers(HINTERNET request, HttpResponse& response) {
    // The first query passes no buffer and is expected to fail; its purpose is to learn the size.
    // A size still at zero means there are no headers to fetch.
    DWORD raw_size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &raw_size, WINHTTP_NO_HEADER_INDEX);
    if (raw_size == 0) return;
    // The size is in bytes while the string counts 16-bit units, so it is halved; the extra unit
    // leaves room for a terminator.
    std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                              &raw_size, WINHTTP_NO_HEADER_INDEX)) {
        // After a successful query the size no longer includes the terminating null, so this trims
        // the string to the text alone.
        raw.resize(raw_size / sizeof(wchar_t));
        response.headers = parse_headers(raw);
    }
}

// The reply's body into the response, up to `max_body` bytes; what cuts it short becomes its
// body_error.
void read_body(HINTERNET request, HttpResponse& response, std::size_t max_body, const Deadline& deadline,
               std::chrono::milliseconds limit, const detail::RequestContext& context) {
    // Reads in pieces until WinHTTP reports zero bytes. When something cuts the body short, the
    // bytes received before it stay in the response beside body_error.
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::WinHttpReadData(request, buffer, sizeof(buffer), &got)) {
            response.body_error = failed_call(deadline, limit, context.reading_body, context.reading_body);
            return;
        }
        if (got == 0) {
            // A connection closed before the announced length ended the body early.
            const auto announced = response.header("Content-Length");
            // With 1000 bytes received and "1500" announced, the error says 1000 of 1500 bytes.
            // Without a Content-Length, as in a chunked reply, there is nothing to compare and the
            // body counts as complete.
            if (announced && std::to_string(response.body.size()) != *announced) {
                response.body_error = make_error(
                    HttpError::Kind::transfer, context.reading_body,
                    fmt::format("the connection closed after {} of {} bytes", response.body.size(), *announced), 0,
                    "winhttp");
            }
            return;
        }
        // Tested before appending, so the body does not exceed max_body, and the piece that would
        // cross it is dropped whole: with a limit of 20000, two reads of 16384 bytes leave 16384.
        // A body of exactly max_body bytes is accepted.
        if (response.body.size() + got > max_body) {
            response.body_error = make_error(HttpError::Kind::too_large, context.reading_body,
                                             detail::body_too_large(max_body), 0, "winhttp");
            return;
        }
        response.body.append(buffer, got);
    }
}

// Owns the session from construction until its destructor closes it, so the client must outlive
// its running sends. The time limit is atomic because it may be changed while another thread
// sends; the body limit is fixed.
class WinHttpClient final : public HttpClient {
  public:
    WinHttpClient(HINTERNET session, HttpClientOptions options)
        : session_(session), time_limit_ms_(options.time_limit.count()), max_body_(options.max_body_bytes) {}
    ~WinHttpClient() override { ::WinHttpCloseHandle(session_); }

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override;

    // Affects later sends; one already running keeps the limit it loaded at its start.
    void set_time_limit(std::chrono::milliseconds limit) override { time_limit_ms_.store(limit.count()); }
    std::chrono::milliseconds time_limit() const override { return std::chrono::milliseconds(time_limit_ms_.load()); }

  private:
    HINTERNET session_;
    std::atomic<long long> time_limit_ms_;
    std::size_t max_body_;
};

// Checks the URL and headers first, then opens the handles, starts the deadline, sends, and reads
// status, headers and body in that order. A failure up to the status is returned as an error.
// After that the response is returned even if its body failed, with the reason in body_error. An
// HTTP error status such as 404 is an ordinary response here.
std::expected<HttpResponse, HttpError> WinHttpClient::send(const HttpRequest& request) {
    const detail::RequestContext context(request.url);
    auto target = target_of(request.url, context);
    if (!target) return std::unexpected(target.error());
    auto headers = header_block(request.headers, context);
    if (!headers) return std::unexpected(headers.error());

    // Loaded once so that the timer, the per-call timeouts and the error texts agree even if
    // set_time_limit runs meanwhile.
    const std::chrono::milliseconds limit(time_limit_ms_.load());
    // For failures before the Deadline exists; later ones go through failed_call, which also asks
    // whether the limit ran out.
    auto fail_now = [&](std::string what) {
        const DWORD code = ::GetLastError();
        return make_error(kind_of(code), std::move(what), system_message(code), static_cast<int>(code), "winhttp");
    };

    // This makes no network contact yet; connecting happens when the request is sent. The handle
    // must outlive the request handle opened from it, and as the earlier local it is destroyed
    // later.
    InternetHandle connection(::WinHttpConnect(session_, target->host.c_str(), target->port, 0));
    if (!connection.handle) return std::unexpected(fail_now(context.sending));
    // Kept as a raw handle because either the deadline or CloseRequest below closes it.
    HINTERNET handle =
        ::WinHttpOpenRequest(connection.handle, request.method == HttpMethod::post ? L"POST" : L"GET",
                             target->path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             target->scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!handle) return std::unexpected(fail_now(context.sending));

    // Per-call limits no longer than the whole request, so that no single call outlives it.
    const int step = static_cast<int>(std::min<long long>(limit.count(), 0x7FFFFFFF));
    ::WinHttpSetTimeouts(handle, step, step, step, step);
    // A redirect therefore comes back to the caller as a response with its 3xx status and Location
    // header.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));

    // Started once the handle is configured, so the limit covers connecting, sending and reading
    // the whole body. It is declared before close_request, which refers to it and is destroyed
    // first.
    Deadline deadline(handle, limit);
    // The request handle is closed here unless the deadline closed it already.
    struct CloseRequest {
        HINTERNET handle;
        Deadline& deadline;
        ~CloseRequest() {
            // disarm waits for a running callback, so its answer settles who closes the handle and
            // it is closed exactly once. Asking expired() instead would leave a gap in which the
            // timer could still fire.
            if (!deadline.disarm()) ::WinHttpCloseHandle(handle);
        }
    } close_request{handle, deadline};

    const auto body_size = static_cast<DWORD>(request.body.size());
    // WinHTTP takes these lengths as 32-bit values. A larger body is refused before anything is
    // sent, so the shortened body_size is not used for it.
    if (request.body.size() > 0xFFFFFFFFu) {
        return std::unexpected(
            make_error(HttpError::Kind::invalid_request, context.sending, "request body larger than 4 GiB"));
    }
    const std::wstring& block = *headers;
    // A header length of -1 tells WinHTTP that the block is null-terminated. The body is passed
    // whole, so its size is given both as the data at hand and as the total. The const_cast is
    // there because the parameter is not const, though the data is just read. Headers and body can
    // be queried only after WinHttpReceiveResponse succeeds.
    if (!::WinHttpSendRequest(handle, block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : block.c_str(),
                              block.empty() ? 0 : static_cast<DWORD>(-1),
                              body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                              body_size, 0) ||
        !::WinHttpReceiveResponse(handle, nullptr)) {
        return std::unexpected(failed_call(deadline, limit, context.sending, context.timed_out));
    }

    HttpResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    // The number flag makes WinHTTP store the status as a DWORD instead of text.
    if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(failed_call(deadline, limit, context.sending, context.timed_out));
    }
    response.status = static_cast<int>(status);
    // Must come before read_body, which looks up Content-Length in these headers to notice a body
    // that ended early.
    read_headers(handle, response);
    read_body(handle, response, max_body_, deadline, limit, context);
    return response;
}

}  // namespace

std::expected<std::unique_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
    // The system's proxy settings (automatic where the system supports it); no User-Agent, as on POSIX.
    HINTERNET session =
        ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // A system that does not support the automatic proxy mode refuses the first call; the second
    // uses the default proxy configuration instead.
    if (!session) {
        session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!session) {
        // The code reported is that of the second attempt.
        const DWORD code = ::GetLastError();
        return std::unexpected(make_error(HttpError::Kind::other, "failed to build http client", system_message(code),
                                          static_cast<int>(code), "winhttp"));
    }
    // The client takes over the session here and closes it when destroyed.
    return std::unique_ptr<HttpClient>(new WinHttpClient(session, options));
}

}  // namespace quorvane::support
