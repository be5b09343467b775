// HttpClient over libcurl. Each client keeps a pool of easy handles: a request takes an idle one
// (whose connection cache holds its kept-alive connections) or makes a new one, so concurrent
// requests each have their own handle and later requests reuse the connections. DNS entries and
// TLS sessions are shared between the handles of a client.

#include <array>
#include <atomic>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "support/http.h"

namespace quorvane::support {

namespace {

// Must run before the first share or handle is made. Clients created at the same moment on several
// threads wait here until curl_global_init has returned.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Also reports failed allocations and a failed share setup, so the kind covers failures before a
// transfer starts. Code 0 with an empty origin means that no curl code lies behind the error.
HttpError invalid_request(std::string context, std::string message, int code = 0, std::string origin = {}) {
    return detail::make_error(HttpError::Kind::invalid_request, std::move(context), std::move(message), code,
                              std::move(origin));
}

// Sorts codes by how far the request got: a name lookup, connection or TLS failure is connect, a
// broken exchange after that is transfer. Codes not listed become other.
HttpError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::Kind::invalid_request;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return HttpError::Kind::connect;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::timeout;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY: return HttpError::Kind::transfer;
        case CURLE_WRITE_ERROR: return HttpError::Kind::too_large;
        default: return HttpError::Kind::other;
    }
}

// What one transfer collects from curl's callbacks.
struct Transfer {
    std::size_t max_body = 0;
    // Set by on_body when the limit is passed; make_error then lets it override the kind and text
    // that curl's code would give.
    bool too_large = false;
    int status = 0;
    bool headers_done = false;  // the final (non-1xx) header block ended
    std::vector<HttpHeader> headers;
    std::string body;
};

// curl calls this once per header line, status and blank lines included, with data that has no
// terminating zero. The full n goes back even for a line that is dropped, as another count makes
// curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx reply or the final one.
        t.headers.clear();
        t.headers_done = false;
        const auto sp = line.find(' ');
        // In "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 give 200; a line
        // without a space gives 0.
        t.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        return n;
    }
    if (line.empty()) {
        // A blank line ends a block. After status 103 the flag stays false, since the real reply
        // is still to come; after 200 or 404 it is set.
        if (t.status >= 200) t.headers_done = true;
        return n;
    }
    if (auto header = detail::parse_header_line(line)) t.headers.push_back(*std::move(header));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The limit is inclusive: with max_body 10 and 8 bytes stored, a chunk of 2 fits, while a
    // chunk of 3 is refused whole and the 8 stay in body.
    if (t.body.size() + n > t.max_body) {
        t.too_large = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    t.body.append(data, n);
    return n;
}

struct EasyCloser {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistCloser {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlCloser {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCloser>;
using HeaderList = std::unique_ptr<curl_slist, SlistCloser>;

// The request's URL, parsed strictly: no scheme guessing, only http and https.
std::expected<UrlHandle, HttpError> parse_url(const std::string& text, const detail::RequestContext& context) {
    UrlHandle url(curl_url());
    if (!url) return std::unexpected(invalid_request(context.sending, "out of memory"));
    // With flags 0, "example.com/x" fails here for want of a scheme. The error gets its own origin
    // because CURLUcode and CURLcode numbers overlap.
    if (const CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); uc != CURLUE_OK) {
        return std::unexpected(
            invalid_request(context.invalid_url, curl_url_strerror(uc), static_cast<int>(uc), "curl-url"));
    }
    char* scheme = nullptr;
    // curl_url_get hands over an allocated string, so it is copied before curl_free. If the call
    // fails, scheme stays null and the resulting empty string is refused below.
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    const std::string s = scheme ? scheme : "";
    curl_free(scheme);
    if (s != "http" && s != "https") return std::unexpected(detail::unsupported_scheme(context, s));
    return url;
}

// The request's headers as curl sends them.
std::expected<HeaderList, HttpError> header_list(const std::vector<HttpHeader>& headers,
                                                 const detail::RequestContext& context) {
    HeaderList list;
    auto append = [&](const std::string& line) {
        // Returns the list's head, or null with the old list untouched. The head is usually the
        // pointer already held, so it is released before reset; a plain reset would free the list
        // just extended.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            (void)list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    for (const auto& h : headers) {
        // The first refused header ends the request before a handle is taken or anything is sent.
        if (auto refused = detail::check_header(h, context)) return std::unexpected(*std::move(refused));
        if (!append(fmt::format("{}: {}", h.name, h.value)))
            return std::unexpected(invalid_request(context.sending, "out of memory"));
    }
    // No "Expect: 100-continue" round trip for larger bodies, and no default Accept header.
    append("Expect:");
    // A name with nothing after the colon tells curl to leave out the header it would otherwise
    // add itself.
    append("Accept:");
    return list;
}

// Requests may overlap on several threads: each send has its own handle and its own Transfer on
// the stack. What they share is the pool under idle_mutex_, the atomic time limit, and the curl
// share under locks_.
class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(CURLSH* share, HttpClientOptions options)
        : share_(share), time_limit_ms_(options.time_limit.count()), max_body_(options.max_body_bytes) {
        // Set up before a handle is attached, as curl refuses changes to a share in use. The
        // callbacks receive this, so the object must keep its address while the share lives.
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~CurlHttpClient() override {
        idle_.clear();  // handles first: they use the share
        // This fails while a handle is still attached, so no send may be running when the client
        // is destroyed.
        curl_share_cleanup(share_);
    }

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override;

    // Affects requests that start afterwards; a running one keeps the limit that set_options read.
    void set_time_limit(std::chrono::milliseconds limit) override { time_limit_ms_.store(limit.count()); }
    std::chrono::milliseconds time_limit() const override { return std::chrono::milliseconds(time_limit_ms_.load()); }

  private:
    void set_options(CURL* c, const HttpRequest& request, CURLU* url, curl_slist* headers, Transfer& t, char* errbuf);
    // What came of a performed transfer: the reply, or the error when no status arrived.
    std::expected<HttpResponse, HttpError> response_of(CURL* c, CURLcode rc, Transfer& t, const char* errbuf,
                                                       const detail::RequestContext& context) const;

    // Each kind of shared data has its own mutex, so DNS and TLS session access do not block each
    // other. The access mode is ignored: readers exclude one another too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlHttpClient*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlHttpClient*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
    }

    // Takes the handle returned last, or makes one outside the lock when the pool is empty. Null
    // means curl_easy_init failed, which send reports.
    std::unique_ptr<CURL, EasyCloser> take_handle() {
        {
            std::lock_guard lock(idle_mutex_);
            if (!idle_.empty()) {
                auto handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        return std::unique_ptr<CURL, EasyCloser>(curl_easy_init());
    }

    // The reset comes before the handle is visible to other threads. Without it, a pooled handle
    // would keep pointers into the stack of a send that has ended.
    void return_handle(std::unique_ptr<CURL, EasyCloser> handle) {
        if (!handle) return;
        // Forgets the finished request's buffers and options; keeps its live connections.
        curl_easy_reset(handle.get());
        std::lock_guard lock(idle_mutex_);
        idle_.push_back(std::move(handle));
    }

    // Owned: the constructor takes it over and the destructor frees it.
    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex idle_mutex_;
    // Handles are not trimmed, so the pool can grow to the largest number of requests that ran at
    // once.
    std::vector<std::unique_ptr<CURL, EasyCloser>> idle_;
    std::atomic<long long> time_limit_ms_;
    std::size_t max_body_;
};

// Blocks the calling thread until the transfer ends; on_header and on_body run inside
// curl_easy_perform and fill t, which response_of then turns into the result.
std::expected<HttpResponse, HttpError> CurlHttpClient::send(const HttpRequest& request) {
    const detail::RequestContext context(request.url);
    auto url = parse_url(request.url, context);
    if (!url) return std::unexpected(url.error());
    auto headers = header_list(request.headers, context);
    if (!headers) return std::unexpected(headers.error());

    Transfer t;
    t.max_body = max_body_;
    // Zeroed, so that make_error can tell from the first character whether curl wrote a message.
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    std::unique_ptr<CURL, EasyCloser> easy = take_handle();
    if (!easy) return std::unexpected(invalid_request(context.sending, "out of memory"));
    // Back to the pool first when the request ends, while what its options point at still exists.
    struct ReturnHandle {
        CurlHttpClient* self;
        std::unique_ptr<CURL, EasyCloser>& handle;
        // Runs before the other locals are destroyed because give_back is declared after them;
        // keep that order.
        ~ReturnHandle() { self->return_handle(std::move(handle)); }
    } give_back{this, easy};
    set_options(easy.get(), request, url->get(), headers->get(), t, errbuf.data());
    const CURLcode rc = curl_easy_perform(easy.get());
    return response_of(easy.get(), rc, t, errbuf.data(), context);
}

// curl stores bare pointers to the URL, header list, error buffer, t and request body, so all of
// them must outlive the transfer. Request options are set again each time because return_handle
// resets them.
void CurlHttpClient::set_options(CURL* c, const HttpRequest& request, CURLU* url, curl_slist* headers, Transfer& t,
                                 char* errbuf) {
    curl_easy_setopt(c, CURLOPT_CURLU, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SHARE, share_);
    // Keeps curl from using signals for timeouts, which act on the whole process and do not suit
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Covers the whole transfer, from name lookup to the last body byte; curl takes 0 as no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit_ms_.load()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // A redirect comes back as an ordinary reply, for example status 302 with its Location header.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    if (request.method == HttpMethod::post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // With an explicit size the body may contain zero bytes; otherwise curl would measure it
        // with strlen.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
}

std::expected<HttpResponse, HttpError> CurlHttpClient::response_of(CURL* c, CURLcode rc, Transfer& t,
                                                                   const char* errbuf,
                                                                   const detail::RequestContext& context) const {
    auto make_error = [&](std::string what) {
        HttpError e;
        e.kind = t.too_large ? HttpError::Kind::too_large : kind_of(rc);
        e.origin = "curl";
        e.native_code = static_cast<int>(rc);
        e.native_message = t.too_large ? detail::body_too_large(max_body_)
                                       : (errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
        e.context = std::move(what);
        return e;
    };

    // Failing before the final headers leaves no reply to return. If 200 and its headers arrived
    // and the time limit struck mid-body, the caller instead gets that reply with the partial body
    // and body_error set.
    if (rc != CURLE_OK && !t.headers_done)
        return std::unexpected(make_error(rc == CURLE_OPERATION_TIMEDOUT ? context.timed_out : context.sending));

    HttpResponse response;
    response.status = t.status;
    // curl's own status wins over the one on_header parsed; 0 means that curl recorded none.
    if (long code = 0; curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0)
        response.status = static_cast<int>(code);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    if (rc != CURLE_OK) response.body_error = make_error(context.reading_body);
    return response;
}

}  // namespace

// On success the client owns the share and frees it in its destructor.
std::expected<std::unique_ptr<HttpClient>, HttpError> HttpClient::create(HttpClientOptions options) {
    global_init();
    CURLSH* share = curl_share_init();
    if (!share) return std::unexpected(invalid_request("failed to build http client", "curl_share_init failed"));
    return std::unique_ptr<HttpClient>(new CurlHttpClient(share, options));
}

}  // namespace quorvane::support
