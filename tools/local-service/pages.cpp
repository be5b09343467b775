/*
 * Builds the service's HTML pages as complete strings. Each render function assembles a body and
 * hands it to page(), which wraps it in the document shell with the shared inline stylesheet. The
 * body goes in as raw markup, so renderers must escape every value they place there, while titles
 * are passed unescaped because page() escapes them itself. Nothing is kept between calls, so the
 * result depends only on the arguments.
 */
#include "pages.h"

#include "codec.h"

namespace quorvane::local_service {

namespace {

constexpr std::string_view page_style = R"(<style>
body{font-family:system-ui,sans-serif;max-width:760px;margin:40px auto;padding:0 16px;color:#1b1b1f}
h1{font-size:1.6rem}label{display:block;margin:12px 0 4px}input,select{font-size:1rem;padding:6px;width:100%}
button{margin-top:18px;font-size:1rem;padding:8px 18px}ol{padding-left:1.2rem}li{margin:28px 0}
li img{max-width:100%;border:1px solid #ccc;border-radius:6px;display:block;margin-top:8px}
.note{color:#555}</style>)";

// Expects a plain title: one that was already escaped would show "A &amp; B" to the reader instead
// of "A & B".
std::string page(std::string_view title, std::string_view body) {
    std::string out = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
    out += html_escape(title);
    out += "</title>";
    out += page_style;
    out += "</head><body>";
    out += body;
    out += "</body></html>";
    return out;
}

bool is_web_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

std::string render_sign_in_page(std::string_view challenge, std::string_view state, std::string_view app,
                                const std::vector<Workspace>& workspaces) {
    std::string body =
        "<h1>Sign in to Quorvane</h1><p class=\"note\">Local stand-in service: any e-mail address "
        "signs in.</p><form id=\"sign-in\" method=\"post\" action=\"/app/desktop-auth\">";
    // The three hidden fields carry the caller's values through the form, so they come back in the
    // POST beside what the user typed.
    body += "<input type=\"hidden\" name=\"challenge\" value=\"" + html_escape(challenge) + "\">";
    body += "<input type=\"hidden\" name=\"state\" value=\"" + html_escape(state) + "\">";
    body += "<input type=\"hidden\" name=\"app\" value=\"" + html_escape(app) + "\">";
    body +=
        "<label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" required "
        "value=\"ada@example.test\">";
    body +=
        "<label for=\"displayName\">Name</label><input id=\"displayName\" name=\"displayName\" "
        "value=\"Ada Local\">";
    body += "<label for=\"workspace\">Workspace</label><select id=\"workspace\" name=\"workspace\">";
    // No option is marked selected, so a browser preselects the first workspace. With an empty
    // list, the "No workspace" entry below is the only choice and submits an empty value.
    for (const auto& w : workspaces)
        body += "<option value=\"" + html_escape(w.id) + "\">" + html_escape(w.name) + "</option>";
    body += "<option value=\"\">No workspace</option></select>";
    body += "<button id=\"submit\" type=\"submit\">Sign in and return to the app</button></form>";
    return page("Sign in to Quorvane", body);
}

std::string render_return_page(std::string_view link) {
    const std::string href = html_escape(link);
    std::string body =
        "<h1>You are signed in</h1><p>Returning to Quorvane Desktop. If nothing happens, "
        "<a id=\"open-app\" href=\"" +
        href + "\">open Quorvane Desktop</a>.</p>";
    // The script reads the address back from the anchor instead of containing it, so HTML escaping
    // is enough; inside the script the link would need JavaScript escaping too. The anchor also
    // remains usable when scripts are off.
    body += "<script>window.location.href = document.getElementById('open-app').href;</script>";
    return page("Signed in", body);
}

std::string render_message_page(std::string_view title, std::string_view text) {
    return page(title, "<h1>" + html_escape(title) + "</h1><p>" + html_escape(text) + "</p>");
}

std::string render_guide_page(std::string_view title, const support::json::Value& request) {
    std::string body = "<h1 id=\"title\">" + html_escape(title) + "</h1><ol id=\"steps\">";
    // A request without an actions array still gives a valid page, with the heading and an empty
    // list.
    if (request.contains("actions") && request["actions"].is_array()) {
        for (const auto& action : request["actions"]) {
            // A missing or non-string description becomes empty text. The step keeps its list
            // item, so the numbering still follows the request.
            const std::string description =
                action.contains("description") && action["description"].is_string() ? action["description"] : "";
            const std::string image = action.contains("image") && action["image"].is_string() ? action["image"] : "";
            body += "<li class=\"step\"><p class=\"description\">" + html_escape(description) + "</p>";
            // An image that is not a web URL, including a missing one, is left out and the step
            // shows its text alone.
            if (is_web_url(image))
                body += "<img src=\"" + html_escape(image) + "\" alt=\"" + html_escape(description) + "\">";
            body += "</li>";
        }
    }
    body += "</ol>";
    return page(title, body);
}

}  // namespace quorvane::local_service
