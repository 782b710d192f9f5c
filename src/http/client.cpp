/*
 * Runs HTTP requests one at a time over a libcurl handle that each client keeps, and checks and
 * compares addresses with curl's URL parser. exchange parses the address, locks the client, resets
 * the handle, sets its options anew and performs the transfer; send wraps it and keeps just the
 * error text. Meanwhile curl calls the static functions of Transfer, which fill an object on
 * exchange's stack. Whether a head arrived decides the outcome: a TransportFailure without one,
 * otherwise a Response whose body_error tells of a body cut short.
 */
#include "http/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "http/curl_easy.h"
#include "lib/digest.h"
#include "lib/text.h"

namespace kavrel::http {

namespace {

struct LimitsStore {
    std::mutex mutex;
    Limits limits;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
LimitsStore& limits_store() {
    static LimitsStore s;
    return s;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Parses an address as written: unlike curl_easy_perform, no scheme is guessed for "host:port/…".
Result<UrlHandle> parse_url(const std::string& url) {
    UrlHandle h(curl_url(), &curl_url_cleanup);
    if (!h) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    return h;
}

// Gives nullopt for a part the address lacks as well as for a failed read. curl allocates the
// text, so it is copied and then released with curl_free.
std::optional<std::string> url_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

constexpr std::size_t RESERVE_CAP = 64u << 20;

// The state of one transfer, filled by curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    ReadBody read = ReadBody::Always;
    bool head_only = false;  // a HEAD request: the length announced is not sent
    Response response;
    Headers block;  // headers of the block being read (an interim 1xx block is dropped)
    // Set at the blank line that ends a head whose status is not 1xx. exchange returns a Response
    // only when this is set.
    bool head_done = false;
    bool skipping = false;
    // Borrowed from exchange's arguments, so it is valid only during that call. Null means the
    // body gathers in response.body.
    const ChunkSink* sink = nullptr;
    bool sink_stopped = false;
    std::optional<std::size_t> max_body;
    bool too_large = false;
    const HeadSink* head_sink = nullptr;
    // on_progress dereferences this, so exchange installs that callback only after setting it.
    const CancelHook* cancel = nullptr;
    bool cancelled = false;

    // Room for the body its head announces, so that it is not copied as it grows; a bogus length
    // reserves no more than the body limit or RESERVE_CAP.
    void reserve_body() {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
        // With max_body at 10 MiB, an announced 1 GiB reserves 10 MiB; with no max_body it
        // reserves 64 MiB. The body can still grow past the reserved room.
        std::size_t cap = max_body ? std::min(*max_body, RESERVE_CAP) : RESERVE_CAP;
        response.body.reserve(std::min(std::size_t(length), cap));
    }

    static int on_progress(void* self_, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(self_);
        // The flag is kept because exchange chooses FailureKind::Cancelled from it, not from
        // curl's code.
        if ((*self->cancel)()) self->cancelled = true;
        return self->cancelled ? 1 : 0;  // non-zero ends the transfer
    }

    // curl passes one header line at a time without a terminating null, so the length must come
    // from size * n. Returning any other count would make curl abort the transfer.
    static size_t on_header(char* data, size_t size, size_t n, void* self_) {
        auto* self = static_cast<Transfer*>(self_);
        HeaderLine line = parse_header_line(std::string_view(data, size * n));
        switch (line.kind) {
            case HeaderLine::Kind::Status:
                self->block.clear();
                break;
            case HeaderLine::Kind::Field:
                self->block.emplace_back(std::move(line.name), std::move(line.value));
                break;
            case HeaderLine::Kind::Other:
                break;
            case HeaderLine::Kind::End: {
                long status = 0;
                // The number is asked of curl because parse_header_line keeps only the reason
                // phrase of a status line.
                curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
                // The interim fields stay in block until the next status line clears them: after a
                // 103 and then a 200, only the fields of the 200 reach the response.
                if (status >= 100 && status < 200) break;
                self->head_done = true;
                self->response.status = int(status);
                self->response.headers = std::move(self->block);
                self->block.clear();
                // Under OnSuccess a 404 sets skipping, while a 204 does not. This is settled
                // before the head sink and the reservation below, which both depend on it.
                if (self->read == ReadBody::OnSuccess && (status < 200 || status > 299)) {
                    self->skipping = true;
                    self->response.body_read = false;
                }
                if (self->head_sink && !self->skipping) (*self->head_sink)(self->response);
                if (!self->sink && !self->skipping && !self->head_only) self->reserve_body();
                break;
            }
        }
        return size * n;
    }

    // Returning less than was offered makes curl stop with a write error. The flag set beforehand
    // lets exchange tell which cause it was.
    static size_t on_body(char* data, size_t size, size_t n, void* self_) {
        auto* self = static_cast<Transfer*>(self_);
        if (self->skipping) return 0;  // ends the transfer; the unread body is no failure
        // The sum is checked before anything is appended: with a limit of 100 and 90 bytes held,
        // ten more are taken, but a chunk of eleven is refused whole.
        if (self->max_body && self->response.body.size() + size * n > *self->max_body) {
            self->too_large = true;
            return 0;
        }
        if (self->sink) {
            // The view points into curl's buffer, so a sink that needs the bytes later must copy
            // them.
            if (!(*self->sink)(std::string_view(data, size * n))) {
                self->sink_stopped = true;
                return 0;
            }
            return size * n;
        }
        self->response.body.append(data, size * n);
        return size * n;
    }
};

}  // namespace

// The view points into headers and dies with them. Repeated fields such as Set-Cookie have to be
// read from headers directly, since the search stops at the first match.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (ascii_iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

Limits default_limits() {
    auto& s = limits_store();
    std::lock_guard lock(s.mutex);
    return s.limits;
}

// Reaches only clients built afterwards without limits of their own, because the constructor
// copies the values.
void set_default_limits(Limits limits) {
    auto& s = limits_store();
    std::lock_guard lock(s.mutex);
    s.limits = limits;
}

struct Client::Impl {
    std::string user_agent;
    Limits limits;
    // Guards easy and cancel. exchange holds it for the whole transfer, which is what makes
    // requests of one client run one after another.
    std::mutex mutex;
    CURL* easy = nullptr;  // kept between requests so its connections are reused
    CancelHook cancel;

    ~Impl() {
        if (easy) curl_easy_cleanup(easy);
    }
};

Client::Client(std::string user_agent, std::optional<Limits> limits) : impl_(std::make_unique<Impl>()) {
    // Must come before the first curl_easy_init, which exchange puts off until a request is sent.
    ensure_curl();
    impl_->user_agent = std::move(user_agent);
    impl_->limits = limits ? *limits : default_limits();
}

// These are defined here because unique_ptr needs the complete Impl to destroy it. A moved-from
// client has no Impl and may only be destroyed or assigned to.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Waits for a running request to end, so the new hook applies from the next one. It must not be
// called from a hook or sink of the same client, whose thread already holds the mutex. An empty
// hook turns cancelling off.
void Client::set_cancel_hook(CancelHook hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->cancel = std::move(hook);
}

Result<Response> Client::send(const Request& request, ReadBody read) const {
    auto r = exchange(request, read);
    if (!r) return fail(std::move(r).error().text);
    return std::move(*r);
}

std::expected<Response, TransportFailure> Client::exchange(const Request& request, ReadBody read,
                                                         const ChunkSink& on_chunk, const HeadSink& on_head) const {
    // Parsing comes before the lock, so a bad address fails at once even while another request
    // runs.
    auto parsed = parse_url(request.url);
    if (!parsed) return std::unexpected(TransportFailure{FailureKind::Other, std::move(parsed).error()});
    auto url = std::move(*parsed);
    auto failure = [](FailureKind kind, std::string text) {
        return std::unexpected(TransportFailure{kind, std::move(text)});
    };
    std::lock_guard lock(impl_->mutex);
    if (!impl_->easy) impl_->easy = curl_easy_init();
    CURL* e = impl_->easy;
    if (!e) return failure(FailureKind::Other, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    curl_easy_reset(e);  // options go, live connections stay

    char errbuf[CURL_ERROR_SIZE];
    set_common_options(e, errbuf);
    // curl uses the handle already parsed, so the transfer follows the same reading of the address
    // as the check above. The handle must outlive the transfer.
    curl_easy_setopt(e, CURLOPT_CURLU, url.get());
    if (!impl_->user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, impl_->user_agent.c_str());
    set_time_limits(e, impl_->limits);

    bool sends_body = !request.body.empty() || (request.method != "GET" && request.method != "HEAD");
    // NOBODY also tells curl to expect no body. Setting the method name alone would leave it
    // waiting for the announced length.
    if (request.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (sends_body && request.method != "HEAD") {
        // The explicit size lets a body contain zero bytes. curl keeps only the pointer, so
        // request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    }

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
    // Append returns the head of the grown list. Without release, reset would free the very list
    // it was being given.
    auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
    bool has_type = false;
    for (const auto& [name, value] : request.headers) {
        // In curl's syntax "Name;" sends a header with an empty value, whereas "Name:" would
        // remove that header.
        add(value.empty() ? name + ";" : name + ": " + value);
        has_type |= ascii_iequals(name, "content-type");
    }
    // Removes the "Expect: 100-continue" that curl may add to larger bodies, and with it the wait
    // for an interim answer.
    add("Expect:");
    if (!has_type) add("Content-Type:");  // curl would label a body as a form
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    Transfer t;
    t.easy = e;
    t.read = read;
    t.head_only = request.method == "HEAD";
    t.sink = on_chunk ? &on_chunk : nullptr;
    t.head_sink = on_head ? &on_head : nullptr;
    t.max_body = impl_->limits.max_body;
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (impl_->cancel) {
        t.cancel = &impl_->cancel;
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        // curl leaves the progress callback uncalled unless this is switched off.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode code = curl_easy_perform(e);
    std::string error = code == CURLE_OK ? std::string() : curl_error_text(code, errbuf);
    // Nothing of this request may outlive it in the kept handle.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    // The address handle and the header list are freed on return, while the easy handle lives on.
    curl_easy_setopt(e, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    if (!t.head_done) {
        FailureKind kind = FailureKind::Other;
        bool unresolved = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
        // Tested first because curl reports a cancel as a general callback abort, which would
        // otherwise end up as Other.
        if (t.cancelled) {
            kind = FailureKind::Cancelled;
        } else if (code == CURLE_COULDNT_CONNECT || unresolved) {
            kind = FailureKind::NotConnected;
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            // curl reports the connect time-out with the same code; a connection that was made
            // has a connect time of at least one microsecond.
            curl_off_t connected_after = 0;
            curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected_after);
            kind = connected_after > 0 ? FailureKind::TimedOut : FailureKind::NotConnected;
        }
        return std::unexpected(
            TransportFailure{kind, code == CURLE_OK ? std::string("no answer") : error, unresolved});
    }
    // A stopped sink and an oversized body both end in curl's write error, so their flags are
    // tested before the code to give the more precise text.
    if (t.sink_stopped) t.response.body_error = "stopped by the receiver";
    else if (t.too_large) t.response.body_error = fmt::format("answer body larger than {} bytes", *t.max_body);
    else if (code != CURLE_OK && !t.skipping) t.response.body_error = error;
    // A member is not moved implicitly on return; without the move the whole body would be copied.
    return std::move(t.response);
}

std::string basic_authorization(std::string_view user, std::string_view password) {
    std::string pair;
    pair.reserve(user.size() + 1 + password.size());
    pair.append(user).append(":").append(password);
    return "Basic " + base64_encode(pair);
}

bool same_origin(const std::string& a, const std::string& b) {
    auto ua = parse_url(a);
    auto ub = parse_url(b);
    if (!ua || !ub) return false;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        auto pa = url_part(ua->get(), part, flags);
        auto pb = url_part(ub->get(), part, flags);
        if (!pa || !pb || !ascii_iequals(*pa, *pb)) return false;
    }
    return true;
}

bool parses_as_url(const std::string& url) { return parse_url(url).has_value(); }

std::string unusable_url_message() { return curl_easy_strerror(CURLE_URL_MALFORMAT); }

}  // namespace kavrel::http
