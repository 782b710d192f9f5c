/*
 * Runs HTTP requests in steps joined by a resource id: `fetch` checks and stores a request,
 * `fetch_send` starts the transfer and waits for headers, and `fetch_read_body` takes the body in
 * pieces. A `Transfer` on the blocking pool drives curl and follows redirects itself, one curl
 * handle per hop, so that each new address passes the scope check before it is contacted. Both
 * sides share an `HttpResource` under its mutex and condition variable, and a full buffer holds
 * the transfer back until a read makes room.
 */
#include "plugins/http_plugin.h"
#include "plugins/resource_table.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "http/curl_easy.h"
#include "lib/runtime.h"
#include "plugins/url_scope.h"

namespace kavrel {

namespace {

constexpr std::size_t BUFFER_LIMIT = 1 << 20;  // body bytes held before the transfer waits for reads
constexpr std::size_t PIECE_SIZE = 256 << 10;  // largest piece one read hands over
constexpr auto STALL_LIMIT = std::chrono::minutes(5);  // a body nobody reads is dropped after this
constexpr long DEFAULT_REDIRECTS = 10;

struct RequestConfig {
    std::string method;
    std::string url;  // normalized, inside the scope
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    long max_redirections = DEFAULT_REDIRECTS;
    std::optional<long> connect_timeout_ms;
};

struct HttpResource {
    std::uint32_t rid = 0;
    RequestConfig config;
    CommandScope scope;

    // Guards the state that the commands and the transfer thread share. The one condition variable
    // serves both directions: commands wait on it for headers or data, and `on_body` waits on it
    // for room in the buffer, so changes are announced with notify_all.
    std::mutex mutex;
    std::condition_variable cv;
    bool sent = false;
    bool cancelled = false;  // fetch_cancel or fetch_cancel_body
    bool stalled = false;    // nobody read the body for too long
    bool headers_ready = false;
    bool body_done = false;
    // Set when a transfer fails. It can appear after the headers were delivered, in which case
    // `fetch_read_body` reports it once the buffer is drained.
    std::optional<std::string> error;
    int status = 0;
    std::string status_text;
    std::string final_url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string buffer;
};

ResourceTable<HttpResource>& resources() {
    static ResourceTable<HttpResource> r;
    return r;
}


// Accepts what may stand as a method or header name. The range test comes first because strchr
// also matches the terminating zero of its list, and because a space or line break in a name would
// change the shape of the request.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    }
    return true;
}

// CR or LF would start another header line, and a zero byte would cut the line short when it is
// passed to curl as a C string.
bool header_value_ok(std::string_view v) { return v.find_first_of("\r\n", 0) == std::string_view::npos && v.find('\0') == std::string_view::npos; }

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string origin_of(const std::string& url) {
    // scheme://host[:port] of a normalized address
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    // The search starts past "://" so that its slashes do not count. With no path or query the
    // result is npos, and substr then keeps the whole address.
    auto path = url.find_first_of("/?", scheme_end + 3);
    return url.substr(0, path);
}

// A Location header's address, resolved against the address that answered.
std::string resolve_reference(const std::string& base, const std::string& reference) {
    // Setting a relative URL on a handle that already holds one makes curl resolve it against the
    // first. If that fails the reference is returned as it came, and `run_hops` still has to
    // normalize it and check it against the scope.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
    if (!h || curl_url_set(h.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(h.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
        return reference;
    char* out = nullptr;
    if (curl_url_get(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return reference;
    std::string resolved(out);
    curl_free(out);
    return resolved;
}

Result<RequestConfig> read_config(const PluginCall& call) {
    auto args = call.args();
    Json config = TRY(args.get<Json>("clientConfig"));
    if (!config.is_object()) return fail("invalid args `clientConfig` for command `fetch`: expected an object");
    // The nested object is wrapped as a payload of its own so that its fields go through the same
    // typed readers as top-level arguments.
    Payload inner = Payload::of_json(config);
    Args c("fetch", inner);
    RequestConfig out;
    out.method = TRY(c.get_or<std::string>("method", "GET"));
    if (!is_token(out.method)) return fail(fmt::format("invalid HTTP method: {}", out.method));
    std::string url = TRY(c.get<std::string>("url"));
    auto normalized = normalize_http_url(url);
    // The scope is tested on the normalized address, and that same form is stored and later
    // requested; the message quotes the address as the caller wrote it.
    if (!normalized || !url_in_scope(call.scope, *normalized)) return fail(url_not_allowed_message(url));
    out.url = std::move(*normalized);
    auto headers = TRY(c.get_or<std::vector<std::vector<std::string>>>("headers", {}));
    for (auto& h : headers) {
        if (h.size() != 2 || !is_token(h[0]) || !header_value_ok(h[1]))
            return fail("invalid args `headers` for command `fetch`: each header is a [name, value] pair");
        out.headers.emplace_back(std::move(h[0]), std::move(h[1]));
    }
    out.body = TRY(c.get_or<std::vector<std::uint8_t>>("data", {}));
    out.max_redirections = TRY(c.get_or<long>("maxRedirections", DEFAULT_REDIRECTS));
    // A negative count means no redirects, the same as 0: the first 3xx answer is then handed to
    // the caller.
    if (out.max_redirections < 0) out.max_redirections = 0;
    auto timeout = TRY(c.opt<long>("connectTimeout"));
    // Zero or a negative number leaves the option unset, so the default connect limit applies.
    if (timeout && *timeout > 0) out.connect_timeout_ms = *timeout;
    // `proxy` and `danger` are accepted and ignored on purpose.
    return out;
}

// One transfer, run on the blocking pool until the body has been read or dropped.
class Transfer {
public:
    explicit Transfer(std::shared_ptr<HttpResource> r) : r_(std::move(r)) {}

    void run() {
        run_hops();
        // A stalled body has no reader left to take the entry out of the table, so the transfer
        // does it. In the other cases the commands remove it.
        bool stalled;
        {
            std::lock_guard lock(r_->mutex);
            stalled = r_->stalled;
        }
        if (stalled) resources().remove(r_->rid);
    }

private:
    void run_hops() {
        RequestConfig config;
        {
            std::lock_guard lock(r_->mutex);
            // The hops work on a copy, since redirects rewrite its method, headers, body and
            // address.
            config = r_->config;
        }
        for (long hop = 0;; ++hop) {
            redirect_ = false;
            // With a limit of 10, hops 0 to 9 may redirect, and hop 10 delivers even a 3xx as the
            // response, so at most 11 requests are made.
            CURLcode code = perform(config, hop < config.max_redirections);
            std::unique_lock lock(r_->mutex);
            // Cancellation is tested before curl's code, because a cancelled transfer ends with a
            // curl error of its own that would hide the real reason.
            if (r_->cancelled) return finish(lock, REQUEST_CANCELLED);
            if (code != CURLE_OK) return finish(lock, curl_message(code));
            if (!redirect_) {
                r_->body_done = true;
                // Set here as well, so that a `fetch_send` still waiting is released even if no
                // final header block was seen.
                r_->headers_ready = true;
                r_->cv.notify_all();
                return;
            }
            lock.unlock();
            auto next = normalize_http_url(redirect_url_);
            if (!next || !url_in_scope(r_->scope, *next)) {
                lock.lock();
                return finish(lock, url_not_allowed_message(redirect_url_));
            }
            // The method and body change as browsers change them; credentials never leave the origin.
            if (redirect_status_ == 303 || ((redirect_status_ == 301 || redirect_status_ == 302) && config.method == "POST")) {
                // A POST answered with 302 goes on as a GET without body or content headers; a PUT
                // answered with 302, or a POST answered with 307, is repeated unchanged. HEAD
                // stays HEAD even after a 303.
                if (config.method != "HEAD") config.method = "GET";
                config.body.clear();
                std::erase_if(config.headers, [](const auto& h) {
                    auto n = lower(h.first);
                    return n == "content-type" || n == "content-length";
                });
            }
            if (origin_of(*next) != origin_of(config.url)) {
                // The headers are erased from the working copy, so they stay gone for later hops,
                // even if one leads back to the first origin.
                std::erase_if(config.headers, [](const auto& h) {
                    auto n = lower(h.first);
                    return n == "authorization" || n == "cookie";
                });
            }
            config.url = std::move(*next);
        }
    }

    // The unused lock parameter makes callers show that they hold the mutex while the error is
    // stored.
    void finish(std::unique_lock<std::mutex>&, std::string message) {
        r_->error = std::move(message);
        r_->cv.notify_all();
    }

    std::string curl_message(CURLcode code) const { return http::curl_error_text(code, errbuf_); }

    CURLcode perform(const RequestConfig& config, bool may_redirect) {
        may_redirect_ = may_redirect;
        // The header block and the handle start afresh for each hop, so nothing collected from a
        // redirect ends up in the next answer.
        block_ = {};
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        if (!easy) return CURLE_OUT_OF_MEMORY;
        CURL* e = easy.get();
        http::set_common_options(e, errbuf_);
        curl_easy_setopt(e, CURLOPT_URL, config.url.c_str());
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        // No request of the page runs unbounded, whether its server stalls or trickles: the client
        // layer's limits, for each hop (the page's own deadline is shorter; these hold for a caller
        // that sets none).
        http::Limits limits = http::default_limits();
        if (config.connect_timeout_ms) limits.connect_timeout = std::chrono::milliseconds(*config.connect_timeout_ms);
        http::set_time_limits(e, limits);
        // Methods other than GET and HEAD count as sending a body even when it is empty. A GET
        // with data needs its name set explicitly too, because giving curl post fields would
        // otherwise turn it into a POST.
        bool sends_body = !config.body.empty() || (config.method != "GET" && config.method != "HEAD");
        if (config.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (config.method != "GET" || sends_body) {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, config.method.c_str());
        }
        // An empty vector may return a null pointer, which would make curl ask a read callback for
        // the body; this byte gives it a valid address with a length of 0. curl does not copy the
        // post fields, so `config.body` must live until the transfer ends.
        static const std::uint8_t NO_BODY = 0;
        if (sends_body && config.method != "HEAD") {
            // Like a browser: a POST without a body still says Content-Length: 0.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(config.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, config.body.empty() ? &NO_BODY : config.body.data());
        }
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
        bool has_expect = false, has_type = false;
        for (const auto& [name, value] : config.headers) {
            // "Name;" sends a header with an empty value; "Name:" alone would remove it.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            if (lower(name) == "expect") has_expect = true;
            if (lower(name) == "content-type") has_type = true;
            // Appending returns the head of the same list, so ownership is released first;
            // otherwise reset would free the list it is about to hold.
            list.reset(curl_slist_append(list.release(), line.c_str()));
        }
        // A header name with nothing after the colon stops curl from adding that header itself,
        // here the Expect: 100-continue it may send ahead of a larger body.
        if (!has_expect) list.reset(curl_slist_append(list.release(), "Expect:"));
        // curl would label a body as a form; a request without a type goes without one.
        if (!has_type) list.reset(curl_slist_append(list.release(), "Content-Type:"));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        // curl calls the progress function only when this is 0, and `on_progress` is what lets a
        // cancel reach a transfer that receives no data.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        // The callbacks query the handle through this member, so it is set just for the duration
        // of the transfer.
        easy_ = e;
        CURLcode code = curl_easy_perform(e);
        easy_ = nullptr;
        return code;
    }

    static size_t on_header(char* data, size_t size, size_t n, void* self_) {
        auto* self = static_cast<Transfer*>(self_);
        auto line = http::parse_header_line(std::string_view(data, size * n));
        auto& b = self->block_;
        if (line.kind == http::HeaderLine::Kind::Status) {
            // Each status line opens a new block and drops the fields before it, so an interim 100
            // leaves nothing behind in the 200 that follows.
            b = {};
            b.status_text = std::move(line.value);
            return size * n;
        }
        if (line.kind == http::HeaderLine::Kind::Field) b.headers.emplace_back(std::move(line.name), std::move(line.value));
        if (line.kind != http::HeaderLine::Kind::End) return size * n;
        // End of one header block.
        long status = 0;
        curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer is not the response; the final block is still to come.
        if (status >= 100 && status < 200) return size * n;
        char* effective = nullptr;
        curl_easy_getinfo(self->easy_, CURLINFO_EFFECTIVE_URL, &effective);
        // Other 3xx codes, such as 304, are delivered as ordinary responses, and so is a redirect
        // without a Location header.
        bool redirect_status = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (redirect_status && self->may_redirect_) {
            for (const auto& [name, value] : b.headers) {
                if (lower(name) != "location") continue;
                self->redirect_ = true;
                self->redirect_status_ = status;
                self->redirect_url_ = resolve_reference(effective ? effective : "", value);
                return size * n;
            }
        }
        std::lock_guard lock(self->r_->mutex);
        auto& r = *self->r_;
        r.status = int(status);
        r.status_text = b.status_text;
        r.headers = std::move(b.headers);
        r.final_url = effective ? effective : r.config.url;
        // From here `fetch_send` can answer while the body is still arriving.
        r.headers_ready = true;
        r.cv.notify_all();
        return size * n;
    }

    static size_t on_body(char* data, size_t size, size_t n, void* self_) {
        auto* self = static_cast<Transfer*>(self_);
        // Reporting the bytes as consumed lets the hop end normally; a smaller count would make
        // curl fail the transfer.
        if (self->redirect_) return size * n;  // the body of a redirect is not the response's
        auto& r = *self->r_;
        std::unique_lock lock(r.mutex);
        auto last_read = std::chrono::steady_clock::now();
        // The limit is tested before appending, so the buffer can exceed it by one delivery from
        // curl. The wait runs in steps of a second: a notification restarts the stall clock, and
        // after more than five minutes without one the body is dropped. Waiting releases the
        // mutex, which lets a read empty the buffer.
        while (r.buffer.size() >= BUFFER_LIMIT && !r.cancelled) {
            if (r.cv.wait_for(lock, std::chrono::seconds(1)) == std::cv_status::no_timeout) {
                last_read = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_read > STALL_LIMIT) {
                r.cancelled = true;
                r.stalled = true;
                r.buffer.clear();
            }
        }
        if (r.cancelled) return CURL_WRITEFUNC_ERROR;
        r.buffer.append(data, size * n);
        r.cv.notify_all();
        return size * n;
    }

    static int on_progress(void* self_, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(self_);
        std::lock_guard lock(self->r_->mutex);
        // A nonzero result makes curl abort the transfer.
        return self->r_->cancelled ? 1 : 0;
    }

    struct HeaderBlock {
        std::string status_text;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    std::shared_ptr<HttpResource> r_;
    CURL* easy_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
    // Collected without the lock, as only the transfer thread touches it; `on_header` publishes it
    // to the resource when the final block ends.
    HeaderBlock block_;
    bool may_redirect_ = false;
    // Set by `on_header` once it has a Location to follow; it makes `on_body` discard the body and
    // `run_hops` go on to another hop.
    bool redirect_ = false;
    long redirect_status_ = 0;
    std::string redirect_url_;
};

Result<std::uint32_t> read_rid(const PluginCall& call) { return call.args().get<std::uint32_t>("rid"); }

Outcome fetch(const PluginCall& call) {
    auto config = TRY(read_config(call));
    auto r = std::make_shared<HttpResource>();
    r->config = std::move(config);
    r->scope = call.scope;
    // The shared pointer is moved into the table before the id is known, so a plain pointer is
    // kept to store the id. No traffic happens yet.
    auto* resource = r.get();
    resource->rid = resources().add(std::move(r));
    return Answer(Json(resource->rid));
}

Outcome fetch_send(const PluginCall& call) {
    std::uint32_t rid = TRY(read_rid(call));
    auto r = resources().get(rid);
    if (!r) return fail(invalid_rid(rid));
    {
        std::lock_guard lock(r->mutex);
        if (r->cancelled) {
            resources().remove(rid);
            return fail(REQUEST_CANCELLED);
        }
        // A request can be sent once; a second call would start another transfer writing into the
        // same buffer.
        if (r->sent) return fail(fmt::format("request {} was already sent", rid));
        r->sent = true;
    }
    // The lambda holds its own reference, so the resource outlives its removal from the table
    // while the transfer runs.
    Runtime::instance().spawn_blocking([r] { Transfer(r).run(); });
    std::unique_lock lock(r->mutex);
    // Headers win over an error that came after them; such an error is left for `fetch_read_body`.
    r->cv.wait(lock, [&] { return r->headers_ready || r->error || r->cancelled; });
    if (!r->headers_ready) {
        // A cancel can wake this wait before an error is stored, so the error is read only when
        // the request was not cancelled.
        std::string message = r->cancelled ? REQUEST_CANCELLED : *r->error;
        lock.unlock();
        resources().remove(rid);
        return fail(std::move(message));
    }
    Json headers = Json::array();
    for (const auto& [k, v] : r->headers) headers.push_back(Json::array({k, v}));
    return Answer(Json{{"status", r->status},
                       {"statusText", r->status_text},
                       {"url", r->final_url},
                       {"headers", std::move(headers)},
                       {"rid", rid}});
}

Outcome fetch_read_body(const PluginCall& call) {
    std::uint32_t rid = TRY(read_rid(call));
    auto r = resources().get(rid);
    if (!r) return fail(invalid_rid(rid));
    std::unique_lock lock(r->mutex);
    if (!r->sent) return fail(fmt::format("request {} was not sent", rid));
    r->cv.wait(lock, [&] { return !r->buffer.empty() || r->body_done || r->error || r->cancelled; });
    if (r->cancelled) {
        lock.unlock();
        resources().remove(rid);
        return fail(REQUEST_CANCELLED);
    }
    // Bytes that arrived before a failure are still handed out; the error follows when the buffer
    // is empty.
    if (r->buffer.empty() && r->error) {
        std::string message = *r->error;
        lock.unlock();
        resources().remove(rid);
        return fail(std::move(message));
    }
    // A finished body of 600 KiB comes out as 256, 256 and 88 KiB, the last piece ending in 1. If
    // the buffer runs empty before the transfer is known to be done, the piece ends in 0 and a
    // later one may hold the end mark alone.
    std::size_t take = std::min(r->buffer.size(), PIECE_SIZE);
    Bytes piece;
    piece.data.reserve(take + 1);
    piece.data.assign(r->buffer.begin(), r->buffer.begin() + std::ptrdiff_t(take));
    r->buffer.erase(0, take);
    bool end = r->buffer.empty() && r->body_done;
    piece.data.push_back(end ? 1 : 0);
    // Wakes `on_body` if it is waiting for room.
    r->cv.notify_all();
    lock.unlock();
    if (end) resources().remove(rid);
    return Answer(std::move(piece));
}

Outcome cancel(const PluginCall& call) {
    std::uint32_t rid = TRY(read_rid(call));
    auto r = resources().get(rid);
    // An unknown id is no error, since the request may have finished before the cancel came.
    if (!r) return Answer(Json(nullptr));
    bool drop;
    {
        std::lock_guard lock(r->mutex);
        r->cancelled = true;
        // A sent request stays in the table so that a waiting or later command can report the
        // cancellation and remove it.
        drop = !r->sent;  // an unsent request leaves nothing running
        r->cv.notify_all();
    }
    if (drop) resources().remove(rid);
    return Answer(Json(nullptr));
}

Outcome cancel_body(const PluginCall& call) {
    std::uint32_t rid = TRY(read_rid(call));
    auto r = resources().get(rid);
    if (!r) return Answer(Json(nullptr));
    {
        std::lock_guard lock(r->mutex);
        r->cancelled = true;
        r->cv.notify_all();
    }
    // The entry goes at once, as the caller wants no more of the body; the transfer keeps its own
    // reference until a callback sees the flag.
    resources().remove(rid);
    return Answer(Json(nullptr));
}

}  // namespace

void register_http_plugin(PluginRegistry& registry) {
    // curl is prepared before a command can use it. The two commands that wait on the condition
    // variable run in the pool; the others return without waiting for the network.
    http::ensure_curl();
    registry.add("plugin:http|fetch", RunMode::AtOnce, fetch);
    registry.add("plugin:http|fetch_send", RunMode::Pool, fetch_send);
    registry.add("plugin:http|fetch_read_body", RunMode::Pool, fetch_read_body);
    registry.add("plugin:http|fetch_cancel", RunMode::AtOnce, cancel);
    registry.add("plugin:http|fetch_cancel_body", RunMode::AtOnce, cancel_body);
}

}  // namespace kavrel
