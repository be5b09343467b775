/*
 * Answers WebKit's requests for the program's pages from embedded files and translates addresses
 * between the shell's form and the web view's. register_page_scheme() binds serve() to a context
 * together with the file list; a request is then checked, looked up and finished with either a
 * response or an error.
 */
#include "shell/gtk/gtk_page_scheme.h"

#include <webkit2/webkit2.h>

#include "shell/context.h"
#include "shell/page_address.h"

namespace quorvane::shell::gtk {

namespace {

std::string rebase(std::string_view url, std::string_view from, std::string_view to) {
    std::string out(to);
    out += url.substr(from.size());
    return out;
}

// Heap-allocated so the span can travel as the handler's data pointer; it refers to the files
// without owning them.
struct SchemeFiles {
    std::span<const EmbeddedFile> files;
};

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& files = static_cast<const SchemeFiles*>(data)->files;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The scheme alone is not enough: an address under it with another host also arrives here and
    // is refused.
    if (uri == nullptr || !is_page_url(uri)) {
        fail_request(request, "not a page of the program");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_embedded(files, path != nullptr && *path != '\0' ? path : "/");
    if (!asset) {
        fail_request(request, asset.error().message);
        return;
    }
    // WebKit may read the stream after this function returns, so the bytes move into a heap vector
    // owned by the GBytes. Its free function receives the vector, not the data pointer.
    auto* holder = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only this function's references. The response holds the stream and the stream
    // holds the bytes, so the vector is deleted when the last of them goes.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

std::string to_view_url(std::string_view shell_url) {
    if (is_local_page(shell_url)) return rebase(shell_url, local_origin, page_origin);
    return std::string(shell_url);
}

std::string to_shell_url(std::string_view view_url) {
    if (is_page_url(view_url)) return rebase(view_url, page_origin, local_origin);
    return std::string(view_url);
}

bool is_page_url(std::string_view view_url) { return is_under_origin(view_url, page_origin); }

void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files) {
    const std::string scheme(page_scheme);
    // The context owns the SchemeFiles from here and deletes it through the last argument.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new SchemeFiles{files},
                                           [](gpointer p) { delete static_cast<SchemeFiles*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked secure, the pages do not count as insecure content; marked CORS-enabled, the scheme
    // can be the target of cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quorvane::shell::gtk
