/*
 * Connects the web view's custom schemes to the code that answers them. Each handler copies what
 * it needs from the WebKit request, takes a reference and lets the work run elsewhere: ipc calls
 * go to the dispatcher, the other three schemes to the blocking pool. The result comes back
 * through finish_later, which returns to the main thread, sends the response and releases the
 * reference. Refused ipc calls are the exception and are finished directly in the handler.
 */
#include "shell/uri_schemes.h"

#include <libsoup/soup.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "lib/runtime.h"
#include "shell/app_assets.h"
#include "shell/ipc_call.h"
#include "shell/main_thread.h"
#include "shell/own_origins.h"
#include "shell/scheme_job.h"
#include "shell/scope_cors.h"

namespace kavrel::shell {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Both pointers are borrowed, which is why dispatcher and key have to outlive the context.
struct IpcContext {
    const Dispatcher* dispatcher;
    const std::string* invoke_key;
};

// The view points into the request's own headers, so callers copy the value before handing it to
// another thread. A missing header gives nullopt, an empty one an empty view.
std::optional<std::string_view> request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers) return std::nullopt;
    const char* v = soup_message_headers_get_one(headers, name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, const std::vector<std::uint8_t>& body) {
    // g_bytes_new copies the body, so the response does not depend on the caller's vector.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
    webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        // Header names are compared without regard to case. The content type is set on the
        // response itself and also stays in the header list.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(out, name.c_str(), value.c_str());
    }
    // The response takes ownership of the headers here, so they are not released below with the
    // other objects.
    webkit_uri_scheme_response_set_http_headers(response, out);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers later, from any thread: the request is kept alive until the main loop has finished it.
void finish_later(WebKitURISchemeRequest* request, int status, Headers headers, std::vector<std::uint8_t> body) {
    // Takes over the reference its caller acquired: exactly one g_object_ref must precede each
    // call, or the unref below releases somebody else's.
    run_on_main([request, status, headers = std::move(headers), body = std::move(body)] {
        finish(request, status, headers, body);
        g_object_unref(request);
    });
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
    std::vector<std::uint8_t> body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    // The web view hands the body over in memory; reading it does not touch the disk.
    std::uint8_t chunk[16384];
    while (true) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        // Zero is the end of the body and a negative count an error; after an error the bytes read
        // so far are returned.
        if (n <= 0) break;
        body.insert(body.end(), chunk, chunk + n);
    }
    g_object_unref(stream);
    return body;
}

// Gathers the request into an IpcRequest, which read_ipc_request checks against the key. The
// result is either a ready refusal or an accepted call, and only the latter reaches the
// dispatcher.
void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
    const auto* ctx = static_cast<const IpcContext*>(data);
    IpcRequest call;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    call.method = method ? method : "GET";
    call.uri = webkit_uri_scheme_request_get_uri(request);
    if (auto v = request_header(request, "Origin")) call.origin = std::string(*v);
    if (auto v = request_header(request, INVOKE_KEY_HEADER.data())) call.invoke_key = std::string(*v);
    if (auto v = request_header(request, "Content-Type")) call.content_type = std::string(*v);
    call.body = read_body(request);

    auto read = read_ipc_request(call, *ctx->invoke_key);
    if (auto* refused = std::get_if<IpcResponse>(&read)) {
        finish(request, refused->status, refused->headers, refused->body);
        return;
    }
    auto& accepted = std::get<IpcCall>(read);
    // Taken before invoke, since the callback may run after this handler has returned;
    // finish_later gives it back.
    g_object_ref(request);
    ctx->dispatcher->invoke(accepted.name, std::move(accepted.payload),
                            [request, origin = accepted.origin](Outcome outcome) {
                                IpcResponse r = ipc_answer(outcome, origin);
                                finish_later(request, r.status, std::move(r.headers), std::move(r.body));
                            });
}

void on_reader(WebKitURISchemeRequest* request, gpointer) {
    // Only the address and the origin travel to the pool; the answer needs nothing else.
    SchemeRequest copy;
    copy.uri = webkit_uri_scheme_request_get_uri(request);
    // Turned into an owned value on this thread, because the header view must not travel to the
    // pool.
    std::optional<std::string> origin = origin_header(request_header(request, "Origin"));
    g_object_ref(request);
    Runtime::instance().spawn_blocking([request, copy = std::move(copy), origin = std::move(origin)] {
        SchemeResponse r = run_scheme_job("reader", copy, origin, answer_scheme);
        finish_later(request, r.status, std::move(r.headers), std::move(r.body));
    });
}

// Unlike the reader, this copies the method and all headers into the job. No origin is passed, as
// run_scheme_job uses it for the reader scheme alone.
void on_music(WebKitURISchemeRequest* request, gpointer) {
    SchemeRequest copy;
    copy.uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    copy.method = method ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        const char *name, *value;
        soup_message_headers_iter_init(&it, headers);
        while (soup_message_headers_iter_next(&it, &name, &value)) copy.headers.emplace_back(name, value);
    }
    g_object_ref(request);
    Runtime::instance().spawn_blocking([request, copy = std::move(copy)] {
        SchemeResponse r = run_scheme_job("music", copy, std::nullopt, answer_scheme);
        finish_later(request, r.status, std::move(r.headers), std::move(r.body));
    });
}

void on_app(WebKitURISchemeRequest* request, gpointer) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string base = std::string(APP_SCHEME) + "://localhost/";
    std::optional<std::string> path;
    if (uri.starts_with(base)) {
        std::string rest = uri.substr(base.size());
        path = rest.substr(0, rest.find_first_of("?#"));
    }
    g_object_ref(request);
    Runtime::instance().spawn_blocking([request, path = std::move(path)] {
        std::optional<AppAsset> asset = path ? serve_app_asset(*path) : std::nullopt;
        // An address outside the base and a path without an asset end in the same 404.
        if (!asset) {
            std::string text = "not found";
            finish_later(request, 404, {{"Content-Type", "text/plain; charset=utf-8"}},
                         std::vector<std::uint8_t>(text.begin(), text.end()));
            return;
        }
        Headers headers{{"Content-Type", asset->mime}};
        if (asset->csp) headers.emplace_back("Content-Security-Policy", *asset->csp);
        finish_later(request, 200, std::move(headers), std::move(asset->bytes));
    });
}

}  // namespace

void register_uri_schemes(WebKitWebContext* context, const Dispatcher& dispatcher, const std::string& invoke_key) {
    // Static because WebKit keeps the pointer after this function returns. A second call
    // overwrites it, so contexts registered earlier would then use the new dispatcher and key too.
    static IpcContext ipc{};
    ipc = IpcContext{&dispatcher, &invoke_key};
    webkit_web_context_register_uri_scheme(context, "reader", on_reader, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "music", on_music, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(APP_SCHEME).c_str(), on_app, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, &ipc, nullptr);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"reader", "music", "kavrel-app", "ipc"})
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    // The pages have another origin than ipc addresses, so their calls are cross-origin; this lets
    // WebKit handle them under the CORS rules.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace kavrel::shell
