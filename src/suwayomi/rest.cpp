/*
 * Sends the requests to a Suwayomi server and reads its answers. Every request is built by
 * make_request, which takes its address from request_url and adds the credentials. JSON calls then
 * pass through send and json_answer, which settles transport, status, body and parse failures in
 * that order; get_bytes streams the body itself instead. The v_ readers at the end never fail: a
 * missing or mistyped member gives an empty string or 0.
 */
#include "suwayomi/rest.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "http/reason_phrase.h"
#include "lib/text.h"

namespace kavrel::suwayomi {

namespace {

std::string_view trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// The pointer refers into the given value, so it must not outlive that value. Null covers both a
// missing key and a value that is no object.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A page's announced length reserves no more than this; a longer body still grows to its end.
constexpr std::uint64_t RESERVE_CAP = 64u << 20;

std::string could_not_reach(std::string_view error) { return fmt::format("Could not reach Suwayomi: {}", error); }

std::string returned(int status, std::string_view path) {
    return fmt::format("Suwayomi returned {} for {}", http::status_text(status), path);
}

// One request of the connection: credentials only as our own Basic header.
Result<http::Request> make_request(const Conn& conn, std::string method, std::string_view path,
                                   const http::Query& query, std::string body, http::Headers headers) {
    http::Request request;
    request.method = std::move(method);
    request.url = TRY(request_url(conn, path));
    if (!query.empty()) request.url += "?" + http::form_query(query);
    // Either a user or a password is enough; with both empty no Authorization header is sent.
    if (conn.has_credentials())
        request.headers.emplace_back("Authorization", http::basic_authorization(conn.user, conn.pass));
    for (auto& h : headers) request.headers.push_back(std::move(h));
    request.body = std::move(body);
    return request;
}

Result<http::Response> send(const http::Client& client, const Conn& conn, std::string method, std::string_view path,
                            const http::Query& query, std::string body, http::Headers headers) {
    auto request = TRY(make_request(conn, std::move(method), path, query, std::move(body), std::move(headers)));
    return client.send(request, http::ReadBody::OnSuccess);
}

// The status is judged before the body, since a body is read only for a success. The path serves
// only the message texts.
Result<Json> json_answer(Result<http::Response> sent, std::string_view path) {
    if (!sent) return fail(could_not_reach(sent.error()));
    const auto& r = *sent;
    if (r.status < 200 || r.status > 299) return fail(returned(r.status, path));
    if (r.body_error) return fail(fmt::format("Bad Suwayomi response for {}: {}", path, *r.body_error));
    try {
        // Parsing throws on malformed or empty text, and the catch turns that into an ordinary
        // failure.
        return Json::parse(r.body);
    } catch (const std::exception& e) {
        return fail(fmt::format("Bad Suwayomi response for {}: {}", path, e.what()));
    }
}

bool visible_ascii_or_tab(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
    return true;
}

}  // namespace

Conn::Conn(std::string_view base_url_, std::string_view user_, std::string pass_)
    : base_url(trim_trailing_slashes(trim_unicode_ws(base_url_))),
      user(trim_unicode_ws(user_)),
      pass(std::move(pass_)) {}

http::Client client() { return http::Client("Kavrel-Desktop"); }

// The check runs on the joined text because joining can change the host, even when the base is
// fine by itself.
Result<std::string> request_url(const Conn& conn, std::string_view path) {
    if (!path.starts_with('/')) return fail(http::unusable_url_message());
    std::string url = conn.base_url + std::string(path);
    // A base that does not parse fails in the client with its own text; one that does must keep
    // its origin ("http://host:4567" + "@other/x" would name another host).
    if (http::parses_as_url(conn.base_url) && !http::same_origin(conn.base_url, url))
        return fail(http::unusable_url_message());
    return url;
}

Result<Json> get_json(const http::Client& client, const Conn& conn, std::string_view path, const http::Query& query) {
    return json_answer(send(client, conn, "GET", path, query, {}, {}), path);
}

Result<Json> post_json(const http::Client& client, const Conn& conn, std::string_view path, const http::Query& query,
                       const Json& body) {
    return json_answer(send(client, conn, "POST", path, query, body.dump(), {{"Content-Type", "application/json"}}),
                       path);
}

Result<http::Response> post_json_raw(const http::Client& client, const Conn& conn, std::string_view path,
                                     const Json& body) {
    return send(client, conn, "POST", path, {}, body.dump(), {{"Content-Type", "application/json"}});
}

Result<Fetched> get_bytes(const http::Client& client, const Conn& conn, std::string_view path) {
    const auto request = TRY(make_request(conn, "GET", path, {}, {}, {}));
    // The body goes straight into the page's bytes, sized from the length its head announces.
    std::vector<std::uint8_t> bytes;
    // The announced length is only a hint for the allocation. Without a readable one the vector
    // simply grows, and an announced 5 GB reserves 64 MiB.
    auto on_head = [&](const http::Response& head) {
        std::uint64_t length = 0;
        auto value = head.header("Content-Length");
        if (value && std::from_chars(value->data(), value->data() + value->size(), length).ec == std::errc())
            bytes.reserve(std::size_t(std::min<std::uint64_t>(length, RESERVE_CAP)));
    };
    auto on_chunk = [&](std::string_view chunk) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    };
    auto sent = client.exchange(request, http::ReadBody::OnSuccess, on_chunk, on_head);
    if (!sent) return fail(std::move(sent).error().text);
    if (sent->status < 200 || sent->status > 299) return fail(returned(sent->status, path));
    auto type = sent->header("Content-Type");
    // A missing type, or one with bytes outside printable ASCII and tab, counts as "jpg".
    std::string ext = type && visible_ascii_or_tab(*type) ? ext_from_content_type(*type) : "jpg";
    // A body that broke off is a failure; the bytes collected so far are dropped, not returned as
    // a short page.
    if (sent->body_error) return fail(*sent->body_error);
    return Fetched{std::move(bytes), std::move(ext)};
}

std::string ext_from_content_type(std::string_view value) {
    // Lowered first because the names below are lower case: "Image/PNG" gives "png", while
    // "image/jpeg" matches none and ends as "jpg".
    std::string lower = ascii_lower(value);
    for (const char* ext : {"png", "webp", "avif", "gif"})
        if (lower.find(ext) != std::string::npos) return ext;
    return "jpg";
}

std::string v_id(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m) return {};
    if (m->is_string()) return m->get<std::string>();
    // The number 42 becomes "42", so numeric and text ids compare alike.
    if (m->is_number()) return m->dump();
    return {};
}

std::int64_t v_i64(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m) return 0;
    // Tested before the general integer case, which is also true for unsigned values and would
    // wrap large ones. 9223372036854775808, one above the signed maximum, gives 0.
    if (m->is_number_unsigned()) {
        auto u = m->get<std::uint64_t>();
        return u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(u) : 0;
    }
    if (m->is_number_integer()) return m->get<std::int64_t>();
    // A number with a fraction part, even 3.0, is neither an integer nor a string and ends here as
    // 0.
    if (!m->is_string()) return 0;
    const auto& s = m->get_ref<const std::string&>();
    std::string_view digits = s;
    if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes "-" but not "+"
    // Refuses "+" alone and "+-5", which would otherwise read as -5 once the plus is gone.
    if (digits.empty() || (s[0] == '+' && digits[0] == '-')) return 0;
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The whole text must be used up: "+12" gives 12, but "12a" and an overflowing number give 0.
    return ec == std::errc() && end == digits.data() + digits.size() ? out : 0;
}

std::string v_str(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace kavrel::suwayomi
