#include "local_service.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "codec.h"
#include "pages.h"
#include "support/json.h"
#include "support/threads.h"

namespace quorvane::local_service {

using Clock = std::chrono::steady_clock;
using Json = support::json::Value;

namespace {

// Keyed by a uid derived from the email, so the same address is the same user in later sign-ins.
struct User {
    std::string uid;
    std::string email;
    std::string display_name;
};

// One sign-in begun in the browser, waiting for the program to exchange it. The challenge ties it
// to whoever holds the matching verifier.
struct DesktopSession {
    std::string challenge;
    std::string state;
    std::string uid;
    std::string workspace_id;  // empty: none
    Clock::time_point created;
    // Set once by the exchange and not reset. The session stays in the map so that a repeat is
    // told apart from an unknown state.
    bool consumed = false;
};

// Shared by custom tokens and ID tokens. Expiry is on the steady clock, so a change of the system
// time does not move it.
struct Token {
    std::string uid;
    Clock::time_point expires;
};

// The owner is kept because create_guide accepts only images that the same user uploaded.
struct Image {
    std::string uid;
    std::string bytes;
    std::string content_type;
};

// Returns raw bytes that may include NUL, so callers encode them before using them as text.
std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    return raw;
}

// Twelve bytes become 24 lowercase hex digits, which is what the guide and image route patterns
// accept.
std::string random_id() { return hex_encode(random_token(12)); }

void json_reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The error shape of the service's own API; the identity endpoints answer through google_error
// instead.
void error_reply(httplib::Response& res, int status, std::string_view code) {
    json_reply(res, status, Json{{"error", code}});
}

// The identity services' error shape.
void google_error(httplib::Response& res, int status, std::string_view message) {
    json_reply(res, status,
               Json{{"error",
                     {{"code", status},
                      {"message", message},
                      {"errors", Json::array({{{"message", message}, {"reason", "invalid"}}})}}}});
}

// The accepted socket the request came on, or -1. The server library does not give it out, so
// find it by its two ports.
int connection_socket(const httplib::Request& req) {
    // Starts after the three standard streams. Descriptors that are no socket fail the first call,
    // and the listening socket, which has no peer, fails the second.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        const auto* l4 = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p4 = reinterpret_cast<const sockaddr_in*>(&peer);
        // The direction matters when the client lives in this process: with the server on 8080 and
        // the client on 50000, the client's own socket has the ports the other way round and does
        // not match.
        if (ntohs(l4->sin_port) == req.local_port && ntohs(p4->sin_port) == req.remote_port) return fd;
    }
    return -1;
}

// Closes the connection the request came on without answering.
void drop_connection(const httplib::Request& req) {
    // Shuts the socket down but does not close it: the server library still owns the descriptor,
    // and a closed number could be reused for another connection under it.
    if (const int fd = connection_socket(req); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Whether the client has closed its end of the connection (it gave up waiting).
bool peer_closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a mere look, since cross_link calls it with the mutex held.
    // Nothing to read means the client is still waiting.
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte = 0;
    // Readable with zero bytes is an orderly close. Peeking leaves real data, such as a next
    // request, in place for the server.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The scheme is matched with its case, and a header of just "Bearer " counts as having no token; 7
// is the length of that prefix.
std::optional<std::string> bearer_of(const httplib::Request& req) {
    const auto value = req.get_header_value("Authorization");
    if (!value.starts_with("Bearer ") || value.size() <= 7) return std::nullopt;
    return value.substr(7);
}

// A SHA-256 digest has 32 bytes: ten full groups give 40 characters and the two bytes left over
// give 3, hence 43 without padding. token_exchange compares against exactly this form.
bool is_base64url_challenge(std::string_view s) {
    return s.size() == 43 && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
}

// These are the characters percent_encode leaves alone, so an accepted state appears unchanged in
// the link back to the program.
bool is_state_text(std::string_view s) {
    return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
    });
}

}  // namespace

// Names compare without regard to case, and the first match wins when a header is repeated. The
// size check comes first because std::equal reads as many characters from the name as the key has.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return std::nullopt;
}

// The state behind LocalService. Handlers run on pool threads, so the fields from the fault tables
// down are touched only with the mutex held. The mutex is not recursive: a helper that locks must
// not be called by a holder.
struct LocalService::Impl {
    // Token lifetime and refresh-token policy can change while the server runs and are read under
    // the lock. The key, the workspaces and the manifest have no setter and are read without it.
    Options options;
    httplib::Server server;
    std::optional<support::threads::JoinHandle<void>> thread;
    // Set in start() before the server's thread exists and constant from then on, so origin()
    // needs no lock.
    int port = 0;

    mutable std::mutex mutex;
    // Shared by held requests, delayed requests and those on a slow link. A change therefore has
    // to wake them all, and each checks its own condition.
    std::condition_variable stop_cv;
    bool stopping = false;
    // Whether the server has begun to listen (stop() reaches only a listening server), or ended.
    bool listening = false;
    // Used by start() alone, to wait until the server can be stopped.
    std::condition_variable listening_cv;
    // Faults to be used up one per request, in the order they were queued.
    std::map<Endpoint, std::deque<Fault>> faults;
    // Each endpoint has its own generator, so traffic on one does not shift the sequence of
    // failures on another.
    struct RandomFaults {
        std::mt19937 generator;
        std::bernoulli_distribution fails;
        Fault fault;
    };
    std::map<Endpoint, RandomFaults> random_faults;
    // Faults that stay in force until stop_refusing() removes them.
    std::map<Endpoint, Fault> refusals;
    std::set<Endpoint> held;
    // A slow connection the requests of an endpoint share evenly.
    struct Link {
        // The rate of the whole link, not of each request on it.
        double bytes_per_second = 0;
        std::map<std::uint64_t, double> left;  // bytes each request on it has still to send
        // When the remaining byte counts were last brought up to date; move_on() charges the time
        // since then.
        Clock::time_point moved;
    };
    std::map<Endpoint, Link> links;
    // Gives each crossing a key that is not used again, so a waiting request can tell that its
    // entry is gone.
    std::uint64_t next_crossing = 0;
    std::vector<RecordedRequest> log;
    std::map<std::string, User> users;                       // by uid
    std::map<std::string, DesktopSession> desktop_sessions;  // by state
    std::map<std::string, Token> custom_tokens;
    std::map<std::string, Token> id_tokens;
    std::map<std::string, std::string> refresh_tokens;  // token -> uid
    std::set<std::string> revoked_workspaces;
    // Kept apart from the issued tokens, so revoking one leaves its expiry and the user's other
    // tokens as they are.
    std::set<std::string> revoked_id_tokens;
    std::map<std::string, Image> images;  // by id
    std::vector<StoredGuide> guides;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Runs twice in a normal life: when the server starts to listen and when listening ends. The
    // second call keeps start() from waiting for ever if listening fails at once.
    void mark_listening() {
        {
            std::lock_guard lock(mutex);
            listening = true;
        }
        listening_cv.notify_all();
    }

    // An empty id stands for no workspace, so callers handle that case themselves where it is
    // allowed.
    std::optional<Workspace> workspace(const std::string& id) const {
        for (const auto& w : options.workspaces)
            if (w.id == id) return w;
        return std::nullopt;
    }

    // What serve() does next: nothing more, run the handler and reply, or run the handler and then
    // cut the connection.
    enum class Intake { answered, handle, handle_then_drop };

    // Records the request, then applies the endpoint's next fault.
    Intake intake(Endpoint endpoint, const httplib::Request& req, httplib::Response& res) {
        std::optional<Fault> fault;
        {
            std::lock_guard lock(mutex);
            // Recorded before a fault or wait, so a test sees the request even while it is held or
            // when it gets no answer.
            RecordedRequest r{endpoint, req.method, req.path, {}, {}, req.body};
            if (const auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
            for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
            log.push_back(std::move(r));
            // Queued faults go before a standing refusal, and that before random ones. The random
            // generator is drawn from only when neither of the others applies, which keeps its
            // sequence repeatable.
            if (auto it = faults.find(endpoint); it != faults.end() && !it->second.empty()) {
                fault = std::move(it->second.front());
                it->second.pop_front();
            } else if (auto refusal = refusals.find(endpoint); refusal != refusals.end()) {
                fault = refusal->second;
            } else if (auto random = random_faults.find(endpoint); random != random_faults.end()) {
                if (random->second.fails(random->second.generator)) fault = random->second.fault;
            }
        }
        {
            // The fault was chosen before this wait, so one queued while the request is held goes
            // to a later request. Stopping also ends the hold, or the server's threads could not
            // finish.
            std::unique_lock lock(mutex);
            stop_cv.wait(lock, [&] { return stopping || !held.contains(endpoint); });
        }
        if (!fault) return Intake::handle;
        if (fault->delay.count() > 0) {
            // The delay starts after a hold has ended and is cut short by shutdown. Waiting on the
            // condition releases the mutex for other requests.
            std::unique_lock lock(mutex);
            stop_cv.wait_for(lock, fault->delay, [&] { return stopping; });
        }
        switch (fault->mode) {
            case Fault::Mode::delay_only: return Intake::handle;
            case Fault::Mode::lose_reply: return Intake::handle_then_drop;
            case Fault::Mode::reply:
                res.status = fault->status;
                for (const auto& [name, value] : fault->headers) res.set_header(name, value);
                res.set_content(fault->body, fault->content_type);
                return Intake::answered;
            case Fault::Mode::drop_connection:
                drop_connection(req);
                // The client does not see this status, since its socket is already shut down; it
                // gives the library a finished response to work with.
                res.status = 500;
                return Intake::answered;
            case Fault::Mode::drop_after_headers: {
                res.status = fault->status;
                std::string body = fault->body;
                // Promises 1024 bytes more than will be sent. The client receives headers and the
                // body, then the provider's false ends the transfer and the response stays
                // incomplete.
                res.set_content_provider(body.size() + 1024, fault->content_type,
                                         [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             // Offset 0 is the first call, the only one that
                                             // writes.
                                             if (offset == 0 && !body.empty()) sink.write(body.data(), body.size());
                                             return false;
                                         });
                return Intake::answered;
            }
        }
        return Intake::handle;
    }

    // Moves every request on the link on by its share of the time since the last move. Lock held.
    static void move_on(Link& link, Clock::time_point now) {
        // Time on an idle link is not saved up: with no request on it just the timestamp moves.
        if (!link.left.empty()) {
            // At 1000 bytes per second with two requests, 10 ms move 10 bytes, 5 for each. A count
            // may drop below zero, which cross_link() takes as finished.
            const double share = link.bytes_per_second * std::chrono::duration<double>(now - link.moved).count() /
                                 static_cast<double>(link.left.size());
            for (auto& [_, left] : link.left) left -= share;
        }
        link.moved = now;
    }

    // Waits until the request's body has crossed the endpoint's link, if it has one. False when
    // the client gave up first: a body that never arrived whole is not handled.
    bool cross_link(Endpoint endpoint, const httplib::Request& req) {
        std::unique_lock lock(mutex);
        if (!links.contains(endpoint)) return true;
        const std::uint64_t crossing = next_crossing++;
        // Charges the time so far to the requests already on the link before this one joins;
        // otherwise it would get a share of time when it was not there.
        move_on(links[endpoint], Clock::now());
        links[endpoint].left[crossing] = static_cast<double>(req.body.size());
        // The search may look at thousands of descriptors, so it runs without the lock. The link
        // can vanish or be replaced meanwhile, which is why the loop looks it up afresh.
        lock.unlock();
        const int fd = connection_socket(req);
        lock.lock();
        for (;;) {
            const auto link = links.find(endpoint);
            if (link == links.end()) return true;  // the limit was lifted
            move_on(link->second, Clock::now());
            const auto mine = link->second.left.find(crossing);
            if (mine == link->second.left.end()) return true;  // a limit set anew
            if (mine->second <= 0) {
                link->second.left.erase(mine);
                return true;
            }
            // Without a known socket the client's leaving cannot be noticed, and the crossing ends
            // by progress, a changed limit or shutdown.
            if (stopping || (fd >= 0 && peer_closed(fd))) {
                // Leaving the entry behind would make it keep taking a share of the rate from the
                // remaining requests.
                link->second.left.erase(mine);
                return false;
            }
            // Ten milliseconds is the step at which progress and the client's presence are
            // checked; shutdown wakes it sooner.
            stop_cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return stopping; });
        }
    }

    // A request's whole road: the fault, the link, the endpoint's own handling.
    template <typename Handle>
    void serve(Endpoint endpoint, const httplib::Request& req, httplib::Response& res, Handle&& handle) {
        // A fault that answers by itself skips both the link and the handler, so it leaves no
        // trace in users, tokens, images or guides.
        const Intake next = intake(endpoint, req, res);
        if (next == Intake::answered) return;
        if (!cross_link(endpoint, req)) {
            // Set without running the handler, so an upload that was abandoned halfway stores
            // nothing.
            res.status = 408;
            return;
        }
        handle();
        // The service did its part; its reply is lost on the way.
        if (next == Intake::handle_then_drop) drop_connection(req);
    }

    // Takes the mutex itself, so handlers call it before they lock. Missing, unknown, expired and
    // revoked tokens look the same to the caller.
    std::optional<std::string> uid_for_id_token(const httplib::Request& req) {
        const auto token = bearer_of(req);
        if (!token) return std::nullopt;
        std::lock_guard lock(mutex);
        const auto it = id_tokens.find(*token);
        // A token is already expired at the exact moment of its expiry, which is what makes
        // expire_id_tokens() work at once.
        if (it == id_tokens.end() || it->second.expires <= Clock::now() || revoked_id_tokens.contains(*token))
            return std::nullopt;
        return it->second.uid;
    }

    // On false the error reply is already written and the handler just returns. An absent key
    // answers 403, a wrong one 400.
    bool check_key(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("key")) {
            google_error(res, 403, "The request is missing a valid API key.");
            return false;
        }
        if (req.get_param_value("key") != options.web_api_key) {
            google_error(res, 400, "API key not valid. Please pass a valid API key.");
            return false;
        }
        return true;
    }

    // The JSON endpoints refuse other bodies, as the identity services do.
    static bool check_json_type(const httplib::Request& req) {
        const std::string type = req.get_header_value("Content-Type");
        // Parameters may follow after a semicolon, as in "application/json; charset=utf-8", but a
        // longer type name that merely begins the same does not pass.
        return type == "application/json" || type.rfind("application/json;", 0) == 0;
    }

    // Issues an ID token and a refresh token for the user; answers their texts. Lock held.
    std::pair<std::string, std::string> issue_tokens(const std::string& uid) {
        std::string id_token = "lid." + base64url_encode(random_token(24));
        // Standard base64 with its "+", "/" and "=" so that form-encoding mistakes show.
        std::string refresh = "lrt" + base64_encode(random_token(31));
        // The lifetime is fixed here, at issue; a later change of the option does not touch tokens
        // already given out.
        id_tokens[id_token] = Token{uid, Clock::now() + options.id_token_lifetime};
        refresh_tokens[refresh] = uid;
        return {id_token, refresh};
    }

    void routes();
    void sign_in_page(const httplib::Request& req, httplib::Response& res);
    void sign_in_submit(const httplib::Request& req, httplib::Response& res);
    void token_exchange(const httplib::Request& req, httplib::Response& res);
    void custom_token_sign_in(const httplib::Request& req, httplib::Response& res);
    void token_refresh(const httplib::Request& req, httplib::Response& res);
    void upload_image(const httplib::Request& req, httplib::Response& res);
    void create_guide(const httplib::Request& req, httplib::Response& res);
    void guide_page(const httplib::Request& req, httplib::Response& res);
    void image(const httplib::Request& req, httplib::Response& res);
    void release_manifest(httplib::Response& res) const;
};

// Paths are joined to handlers through serve(), so faults, holds and the request log cover them
// all. The lambdas keep a pointer to this object, which start() has on the heap and does not move.
void LocalService::Impl::routes() {
    server.Get("/app/desktop-auth", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::sign_in_page, req, res, [&] { sign_in_page(req, res); });
    });
    server.Post("/app/desktop-auth", [this](const httplib::Request& req, httplib::Response& res) {
        // Loading the page and submitting its form count as one endpoint: a single queued fault
        // hits whichever comes first, and both appear in its log.
        serve(Endpoint::sign_in_page, req, res, [&] { sign_in_submit(req, res); });
    });
    server.Post("/api/desktop/token", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::token_exchange, req, res, [&] { token_exchange(req, res); });
    });
    server.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
                [this](const httplib::Request& req, httplib::Response& res) {
                    serve(Endpoint::custom_token_sign_in, req, res, [&] { custom_token_sign_in(req, res); });
                });
    server.Post("/securetoken.googleapis.com/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::token_refresh, req, res, [&] { token_refresh(req, res); });
    });
    server.Post("/api/uploadimage2http", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::upload_image, req, res, [&] { upload_image(req, res); });
    });
    server.Post("/api/createguidehttp", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::create_guide, req, res, [&] { create_guide(req, res); });
    });
    // Only lowercase hex ids reach the handler. Other paths match no route and are therefore not
    // recorded.
    server.Get(R"(/guides/([0-9a-f]+))", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::guide_page, req, res, [&] { guide_page(req, res); });
    });
    server.Get(R"(/images/([0-9a-f]+)\.(png|jpg))", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::image, req, res, [&] { image(req, res); });
    });
    server.Get("/desktop/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::release_manifest, req, res, [&] { release_manifest(res); });
    });
}

void LocalService::Impl::release_manifest(httplib::Response& res) const {
    // A manifest given in the options is sent word for word, without being parsed; the built-in
    // one names the running version so that there is nothing newer to offer.
    if (!options.release_manifest.empty()) {
        res.set_content(options.release_manifest, "application/json");
        return;
    }
    const support::json::Value manifest = {
        {"version", QUORVANE_APP_VERSION},
        {"notes", "The release you are running (the local service offers no update)."},
        {"platforms", support::json::Value::object()}};
    res.set_content(manifest.dump(), "application/json");
}

// Stores nothing; challenge and state travel through the rendered form and come back in the
// submission, where they are checked again.
void LocalService::Impl::sign_in_page(const httplib::Request& req, httplib::Response& res) {
    const auto challenge = req.get_param_value("challenge");
    const auto state = req.get_param_value("state");
    if (!is_base64url_challenge(challenge) || !is_state_text(state)) {
        res.status = 400;
        res.set_content(render_message_page("Sign-in link not valid",
                                            "This page needs the challenge and state that Quorvane Desktop sends. "
                                            "Start the sign-in again from the app."),
                        "text/html; charset=utf-8");
        return;
    }
    res.set_content(render_sign_in_page(challenge, state, req.get_param_value("app"), options.workspaces),
                    "text/html; charset=utf-8");
}

void LocalService::Impl::sign_in_submit(const httplib::Request& req, httplib::Response& res) {
    const auto form = parse_form(req.body);
    // The first field of a name counts, and a missing one reads as empty, which the checks below
    // then refuse for challenge, state and email.
    auto field = [&](std::string_view key) -> std::string {
        for (const auto& [k, v] : form)
            if (k == key) return v;
        return {};
    };
    const auto challenge = field("challenge");
    const auto state = field("state");
    const auto email = field("email");
    auto name = field("displayName");
    const auto workspace_id = field("workspace");
    // The display name and the workspace may be empty, but a workspace that is named has to be one
    // of those in the options.
    if (!is_base64url_challenge(challenge) || !is_state_text(state) || email.find('@') == std::string::npos ||
        email.size() > 254 || name.size() > 200 || (!workspace_id.empty() && !workspace(workspace_id))) {
        res.status = 400;
        res.set_content(render_message_page("Sign-in failed", "The form was incomplete. Go back and try again."),
                        "text/html; charset=utf-8");
        return;
    }
    // Derived from the exact spelling of the email: 20 hex digits, or the first ten bytes of the
    // digest. Different letter case gives a different user.
    const std::string uid = "local-" + hex_encode(sha256(email)).substr(0, 20);
    {
        // The check for a used sign-in and the storing happen under one lock, so an exchange
        // cannot slip in between and be overwritten.
        std::lock_guard lock(mutex);
        // A sign-in once exchanged stays used: submitting its page again does not revive it.
        if (const auto it = desktop_sessions.find(state); it != desktop_sessions.end() && it->second.consumed) {
            res.status = 409;
            res.set_content(render_message_page("Sign-in already used",
                                                "This sign-in was completed already. Start a new one from the app."),
                            "text/html; charset=utf-8");
            return;
        }
        // A later sign-in with the same email replaces the stored display name.
        users[uid] = User{uid, email, name};
        // Submitting again before the exchange is allowed: it replaces the session and starts its
        // lifetime anew.
        desktop_sessions[state] = DesktopSession{challenge, state, uid, workspace_id, Clock::now(), false};
    }
    const std::string link = "quorvane://auth?state=" + percent_encode(state);
    res.set_content(render_return_page(link), "text/html; charset=utf-8");
}

void LocalService::Impl::token_exchange(const httplib::Request& req, httplib::Response& res) {
    if (!check_json_type(req)) return error_reply(res, 400, "invalid_content_type");
    // Text that does not parse becomes null, which fails the object check below, so broken JSON
    // and a wrong shape get the same error.
    const Json body = support::json::parse(req.body).value_or(nullptr);
    if (!body.is_object() || !body.contains("codeVerifier") || !body["codeVerifier"].is_string() ||
        !body.contains("state") || !body["state"].is_string())
        return error_reply(res, 400, "invalid_request");
    const std::string verifier = body["codeVerifier"];
    const std::string state = body["state"];

    std::lock_guard lock(mutex);
    const auto it = desktop_sessions.find(state);
    if (it == desktop_sessions.end()) return error_reply(res, 404, "session_not_found");
    DesktopSession& session = it->second;
    // The proof comes before the other checks, so a caller without the right verifier does not
    // learn whether the session is used or expired. A wrong verifier leaves the session open for
    // another try.
    if (base64url_encode(sha256(verifier)) != session.challenge) return error_reply(res, 400, "invalid_verifier");
    if (session.consumed) return error_reply(res, 409, "session_already_consumed");
    if (Clock::now() - session.created > options.desktop_session_lifetime)
        return error_reply(res, 410, "session_expired");
    // Looks at revocation now and not at form submission, so a workspace withdrawn between the two
    // steps is refused.
    if (!session.workspace_id.empty() && revoked_workspaces.contains(session.workspace_id))
        return error_reply(res, 403, "workspace_unavailable");
    // Set after the last check, so a refused exchange does not use the session up. The lock is
    // held from the lookup on, and of two exchanges at once only one succeeds.
    session.consumed = true;

    // The lookup cannot miss: sign_in_submit stores the user together with the session, and users
    // are not removed.
    const User& user = users.at(session.uid);
    // The form the identity services' emulator also accepts: an unsigned JWT.
    const Json header{{"alg", "none"}, {"typ", "JWT"}};
    // The claims need Unix time, which the steady clock used for expiry elsewhere does not give.
    const auto now_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Json claims{
        {"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
        {"iat", now_s},
        {"exp", now_s + 3600},
        {"uid", user.uid},
        {"jti", random_id()}};
    // The trailing dot leaves the signature part empty. The token is later recognised by its whole
    // text, not by its claims.
    const std::string custom_token = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump()) + ".";
    // One hour, matching the 3600 seconds in the claims.
    custom_tokens[custom_token] = Token{user.uid, Clock::now() + std::chrono::hours(1)};

    Json reply{{"customToken", custom_token},
               {"profile",
                {{"uid", user.uid},
                 {"email", user.email},
                 {"displayName", user.display_name.empty() ? Json(nullptr) : Json(user.display_name)},
                 {"photoUrl", nullptr}}}};
    if (const auto ws = workspace(session.workspace_id))
        reply["workspace"] = Json{{"id", ws->id}, {"name", ws->name}};
    else
        reply["workspace"] = nullptr;
    json_reply(res, 200, reply);
}

// The custom token is not used up here, so the same one can sign in again until its hour is over.
void LocalService::Impl::custom_token_sign_in(const httplib::Request& req, httplib::Response& res) {
    if (!check_key(req, res)) return;
    if (!check_json_type(req))
        return google_error(res, 400, "Invalid content-type: " + req.get_header_value("Content-Type"));
    const Json body = support::json::parse(req.body).value_or(nullptr);
    if (!body.is_object() || !body.contains("token") || !body["token"].is_string())
        return google_error(res, 400, "MISSING_CUSTOM_TOKEN");
    std::lock_guard lock(mutex);
    const auto it = custom_tokens.find(body["token"].get<std::string>());
    if (it == custom_tokens.end() || it->second.expires <= Clock::now())
        return google_error(res, 400, "INVALID_CUSTOM_TOKEN");
    Json reply{{"kind", "identitytoolkit#VerifyCustomTokenResponse"},
               {"expiresIn", std::to_string(options.id_token_lifetime.count())},
               {"isNewUser", false}};
    // Without "returnSecureToken": true the identity service signs in but hands out no tokens.
    if (body.contains("returnSecureToken") && body["returnSecureToken"] == true) {
        const auto [id_token, refresh] = issue_tokens(it->second.uid);
        reply["idToken"] = id_token;
        reply["refreshToken"] = refresh;
    }
    json_reply(res, 200, reply);
}

// Unlike the other token endpoints this one takes a form, not JSON.
void LocalService::Impl::token_refresh(const httplib::Request& req, httplib::Response& res) {
    if (!check_key(req, res)) return;
    if (const std::string type = req.get_header_value("Content-Type");
        type.rfind("application/x-www-form-urlencoded", 0) != 0)
        return google_error(res, 400, "Invalid content-type: " + type);
    std::string grant, refresh;
    // The first non-empty value of each name is used. A refresh token sent without encoding has
    // its "+" turned into a space here and then matches no stored token.
    for (const auto& [k, v] : parse_form(req.body)) {
        if (k == "grant_type" && grant.empty()) grant = v;
        if (k == "refresh_token" && refresh.empty()) refresh = v;
    }
    if (grant != "refresh_token") return google_error(res, 400, "INVALID_GRANT_TYPE");
    if (refresh.empty()) return google_error(res, 400, "MISSING_REFRESH_TOKEN");
    std::lock_guard lock(mutex);
    const auto it = refresh_tokens.find(refresh);
    if (it == refresh_tokens.end()) return google_error(res, 400, "INVALID_REFRESH_TOKEN");
    const std::string uid = it->second;
    // The token sent keeps working, so a reply lost on the way does not end the session.
    auto [id_token, next_refresh] = issue_tokens(uid);
    // issue_tokens() always makes a pair, so when the refresh token is to stay the same the new
    // one is removed again and the reply repeats the one sent.
    if (!options.new_refresh_token_per_refresh) {
        refresh_tokens.erase(next_refresh);
        next_refresh = refresh;
    }
    json_reply(res, 200,
               Json{{"access_token", id_token},
                    {"expires_in", std::to_string(options.id_token_lifetime.count())},
                    {"token_type", "Bearer"},
                    {"refresh_token", next_refresh},
                    {"id_token", id_token},
                    {"user_id", uid},
                    {"project_id", "demo-quorvane"}});
}

// Checks in the order user, content type, fields, encoding, image kind; the first failure decides
// the error code and nothing is stored.
void LocalService::Impl::upload_image(const httplib::Request& req, httplib::Response& res) {
    const auto uid = uid_for_id_token(req);
    if (!uid) return error_reply(res, 401, "unauthenticated");
    if (!check_json_type(req)) return error_reply(res, 400, "invalid_content_type");
    const Json body = support::json::parse(req.body).value_or(nullptr);
    // The error names the first key in this order that is absent or no string, for example
    // "missing_guideId".
    for (const char* key : {"actionId", "appVersion", "guideId", "img"}) {
        if (!body.is_object() || !body.contains(key) || !body[key].is_string())
            return error_reply(res, 400, std::string("missing_") + key);
    }
    const auto bytes = base64_decode(body["img"].get<std::string>());
    if (!bytes) return error_reply(res, 400, "invalid_base64");
    std::string type, ext;
    // The kind is told from the leading bytes, not from anything the client claims, and it sets
    // both the content type and the extension in the address.
    if (bytes->starts_with("\x89PNG\r\n\x1a\n")) {
        type = "image/png";
        ext = "png";
    } else if (bytes->starts_with("\xFF\xD8\xFF")) {
        type = "image/jpeg";
        ext = "jpg";
    } else {
        return error_reply(res, 400, "invalid_image");
    }
    const std::string id = random_id();
    {
        std::lock_guard lock(mutex);
        images[id] = Image{*uid, *bytes, type};
    }
    json_reply(res, 200, Json{{"downloadUrl", origin() + "/images/" + id + "." + ext}});
}

// Checks each referenced image before it stores or updates anything, so a refused request leaves
// existing guides unchanged.
void LocalService::Impl::create_guide(const httplib::Request& req, httplib::Response& res) {
    const auto uid = uid_for_id_token(req);
    if (!uid) return error_reply(res, 401, "unauthenticated");
    if (!check_json_type(req)) return error_reply(res, 400, "invalid_content_type");
    const Json body = support::json::parse(req.body).value_or(nullptr);
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || !body.contains("title") ||
        !body["title"].is_string() || !body.contains("actions") || !body["actions"].is_array() ||
        !body.contains("permission") || !body["permission"].is_object())
        return error_reply(res, 400, "invalid_request");
    const std::string prefix = origin() + "/images/";
    // Taken after uid_for_id_token(), which locks by itself. It is held until the guide is stored,
    // so two sendings of the same request cannot both add one.
    std::lock_guard lock(mutex);
    for (const auto& action : body["actions"]) {
        if (!action.is_object() || !action.contains("image") || !action["image"].is_string() ||
            !action.contains("description") || !action["description"].is_string())
            return error_reply(res, 400, "invalid_action");
        const std::string url = action["image"];
        if (!url.starts_with(prefix)) return error_reply(res, 400, "unknown_image");
        const auto dot = url.rfind('.');
        // What lies between the prefix and the last dot is the image id; the extension is not
        // compared.
        const auto it =
            images.find(url.substr(prefix.size(), dot == std::string::npos ? std::string::npos : dot - prefix.size()));
        // Another user's image gets the same answer as one that does not exist.
        if (it == images.end() || it->second.uid != *uid) return error_reply(res, 400, "unknown_image");
    }
    // The request names its guide: sent again (its first reply lost), it updates that guide.
    const std::string request_id = body["id"];
    const auto same = std::find_if(guides.begin(), guides.end(),
                                   [&](const StoredGuide& g) { return g.uid == *uid && g.request_id == request_id; });
    // The owner is part of the match, so two users may use the same request id. An update keeps id
    // and address, and links already handed out stay valid.
    if (same != guides.end()) {
        same->title = body["title"];
        same->body = req.body;
        json_reply(res, 200, Json{{"url", same->url}, {"id", same->id}});
        return;
    }
    StoredGuide guide{random_id(), *uid, body["title"], req.body, {}, request_id};
    // Filled in afterwards because the address contains the id made on the line above.
    guide.url = origin() + "/guides/" + guide.id;
    guides.push_back(guide);
    json_reply(res, 200, Json{{"url", guide.url}, {"id", guide.id}});
}

// Needs no token: whoever has the address can read the guide.
void LocalService::Impl::guide_page(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::lock_guard lock(mutex);
    const auto it = std::find_if(guides.begin(), guides.end(), [&](const StoredGuide& g) { return g.id == id; });
    if (it == guides.end()) {
        res.status = 404;
        res.set_content(render_message_page("Guide not found", "No guide has this address."),
                        "text/html; charset=utf-8");
        return;
    }
    // The stored body already passed parsing in create_guide, so it can be parsed again for the
    // page.
    res.set_content(render_guide_page(it->title, Json::parse(it->body)), "text/html; charset=utf-8");
}

void LocalService::Impl::image(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // Looks up by id alone, so a request for ".jpg" also finds a PNG; the stored content type
    // decides what is sent.
    const auto it = images.find(req.matches[1]);
    if (it == images.end()) {
        res.status = 404;
        return;
    }
    res.set_content(it->second.bytes, it->second.content_type);
}

// Binds first, then starts the thread, then waits until the server listens. The caller thus gets a
// service whose port is known and which can be destroyed right away.
std::expected<std::unique_ptr<LocalService>, std::string> LocalService::start(Options options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->routes();
    impl->server.set_keep_alive_max_count(1000);
    // An idle kept-alive connection holds up stop() this long; tests start and stop many services.
    impl->server.set_keep_alive_timeout(1);
    if (impl->options.port == 0) {
        // The system picks a free port, so several services can run side by side.
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
        if (impl->port <= 0) return std::unexpected(std::string("could not bind 127.0.0.1 to a free port"));
    } else {
        if (!impl->server.bind_to_port("127.0.0.1", impl->options.port))
            return std::unexpected("could not bind 127.0.0.1:" + std::to_string(impl->options.port));
        impl->port = impl->options.port;
    }
    // The lambdas use the plain pointer because ownership moves into the LocalService at the end;
    // the object itself stays at the same address.
    Impl* raw = impl.get();
    // The server makes its task queue once it listens: from then on stop() reaches it.
    impl->server.new_task_queue = [raw] {
        raw->mark_listening();
        // Room for many requests waiting at once (held, delayed, on a slow link), as a hosted
        // service has.
        return new httplib::ThreadPool(64);
    };
    auto thread = support::threads::spawn({.name = "local-service"}, [raw] {
        (void)raw->server.listen_after_bind();
        raw->mark_listening();
    });
    if (!thread) return std::unexpected("could not start the service's thread: " + thread.error().message);
    impl->thread.emplace(std::move(*thread));
    {
        std::unique_lock lock(impl->mutex);
        // The flag is tested as well as the signal, so a server that began to listen before this
        // line is not missed.
        impl->listening_cv.wait(lock, [&] { return impl->listening; });
    }
    return std::unique_ptr<LocalService>(new LocalService(std::move(impl)));
}

LocalService::LocalService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: set the flag, wake the waiting requests, stop the server, join. Joining first
// would wait for requests that are still held.
LocalService::~LocalService() {
    {
        // The flag changes under the lock so that a request between testing its condition and
        // going to sleep does not miss the wake-up.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread) (void)impl_->thread->join();
}

int LocalService::port() const { return impl_->port; }
std::string LocalService::origin() const { return impl_->origin(); }
std::string LocalService::web_base() const { return impl_->origin(); }
std::string LocalService::api_base() const { return impl_->origin() + "/api/"; }
std::string LocalService::identity_toolkit_base() const { return impl_->origin() + "/identitytoolkit.googleapis.com"; }
std::string LocalService::secure_token_base() const { return impl_->origin() + "/securetoken.googleapis.com"; }
std::string LocalService::updater_endpoint() const { return impl_->origin() + "/desktop/latest.json"; }
const std::string& LocalService::web_api_key() const { return impl_->options.web_api_key; }

// Adds to the queue without replacing what is there. A count of zero or less adds nothing.
void LocalService::fail_next(Endpoint endpoint, Fault fault, int count) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < count; ++i) impl_->faults[endpoint].push_back(fault);
}

// The same seed gives the same sequence of outcomes. Calling again restarts the sequence, and a
// probability of zero turns it off.
void LocalService::fail_at_random(Endpoint endpoint, double probability, std::uint32_t seed, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    // Written as a negation so that a NaN also switches the faults off.
    if (!(probability > 0.0)) {
        impl_->random_faults.erase(endpoint);
        return;
    }
    // Capped at 1.0, the largest probability the distribution allows.
    impl_->random_faults.insert_or_assign(
        endpoint, Impl::RandomFaults{std::mt19937(seed), std::bernoulli_distribution(std::min(probability, 1.0)),
                                     std::move(fault)});
}

// A second call replaces the first fault. Faults from fail_next() are still used up before this
// one applies.
void LocalService::refuse(Endpoint endpoint, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->refusals.insert_or_assign(endpoint, std::move(fault));
}

void LocalService::stop_refusing(Endpoint endpoint) {
    std::lock_guard lock(impl_->mutex);
    impl_->refusals.erase(endpoint);
}

// Affects requests that have not yet passed the hold in intake(); those already in their handler
// go on.
void LocalService::hold(Endpoint endpoint) {
    std::lock_guard lock(impl_->mutex);
    impl_->held.insert(endpoint);
}

// A rate of zero or less lifts the limit. Setting a new rate starts an empty link, so requests
// that were crossing the old one find their entry gone and count as arrived.
void LocalService::limit_rate(Endpoint endpoint, double bytes_per_second) {
    {
        std::lock_guard lock(impl_->mutex);
        if (bytes_per_second > 0)
            impl_->links.insert_or_assign(endpoint, Impl::Link{bytes_per_second, {}, Clock::now()});
        else
            impl_->links.erase(endpoint);
    }
    impl_->stop_cv.notify_all();
}

// Lets all requests held at this endpoint go on together; those held at other endpoints wake, test
// their condition and wait again.
void LocalService::release(Endpoint endpoint) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->held.erase(endpoint);
    }
    impl_->stop_cv.notify_all();
}

// Returns copies in the order of arrival, so the caller can look at them while the server keeps
// recording.
std::vector<RecordedRequest> LocalService::requests(Endpoint endpoint) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->log)
        if (r.endpoint == endpoint) out.push_back(r);
    return out;
}

std::size_t LocalService::request_count(Endpoint endpoint) const { return requests(endpoint).size(); }

// Empties the log for all endpoints; faults, tokens and stored content stay.
void LocalService::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

// Applies to tokens issued from now on. The replies report the same value as the lifetime in
// seconds.
void LocalService::set_id_token_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.id_token_lifetime = lifetime;
}

void LocalService::set_new_refresh_token_per_refresh(bool enabled) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.new_refresh_token_per_refresh = enabled;
}

// Blocks the token exchange for sign-ins to this workspace; tokens handed out earlier keep
// working.
void LocalService::revoke_workspace(const std::string& workspace_id) {
    std::lock_guard lock(impl_->mutex);
    impl_->revoked_workspaces.insert(workspace_id);
}

// Ends the ID tokens issued so far while the refresh tokens stay valid, so a client can recover by
// refreshing.
void LocalService::expire_id_tokens() {
    std::lock_guard lock(impl_->mutex);
    for (auto& [_, t] : impl_->id_tokens) t.expires = Clock::now();
}

// Ends this one token before its time; the user's other tokens are not affected.
void LocalService::revoke_id_token(const std::string& id_token) {
    std::lock_guard lock(impl_->mutex);
    impl_->revoked_id_tokens.insert(id_token);
}

std::vector<StoredGuide> LocalService::guides() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->guides;
}

std::size_t LocalService::image_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->images.size();
}

// Takes the address that upload_image() replied with and cuts the id out of it. Nullopt means an
// address of another origin or path, or an unknown id.
std::optional<std::string> LocalService::image_bytes(const std::string& download_url) const {
    std::lock_guard lock(impl_->mutex);
    const std::string prefix = impl_->origin() + "/images/";
    if (!download_url.starts_with(prefix)) return std::nullopt;
    const auto dot = download_url.rfind('.');
    const auto it = impl_->images.find(download_url.substr(prefix.size(), dot - prefix.size()));
    if (it == impl_->images.end()) return std::nullopt;
    return it->second.bytes;
}

// Refresh tokens have no expiry here, so being in the map is the whole test.
bool LocalService::refresh_token_valid(const std::string& refresh_token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refresh_tokens.contains(refresh_token);
}

}  // namespace quorvane::local_service
