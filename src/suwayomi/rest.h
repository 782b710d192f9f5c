#pragma once
// The REST client of a Suwayomi server: one connection record per command call, JSON and byte
// requests with the server's three messages, and lenient readers for its loosely typed answers.
// Requests block: call them on the blocking pool.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/query.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::suwayomi {

struct Conn {
    std::string base_url;  // trimmed, every trailing "/" removed
    std::string user;      // trimmed
    std::string pass;      // exactly as given

    Conn(std::string_view base_url, std::string_view user, std::string pass);

    bool has_credentials() const { return !user.empty() || !pass.empty(); }
};

// A client with the user agent "Kavrel-Desktop"; one per command call, shared by its requests.
http::Client client();

// GET `path` (beginning with "/") with the form-encoded query; the parsed JSON answer or one of
// "Could not reach Suwayomi: {}", "Suwayomi returned {} for {}", "Bad Suwayomi response for {}: {}".
Result<Json> get_json(const http::Client& client, const Conn& conn, std::string_view path, const http::Query& query);

// POST of a JSON body, answered and failing as get_json.
Result<Json> post_json(const http::Client& client, const Conn& conn, std::string_view path,
                       const http::Query& query, const Json& body);

// POST of a JSON body with the connection's credentials; the answer as it came (its body unread
// outside 200 to 299) or the client's own text.
Result<http::Response> post_json_raw(const http::Client& client, const Conn& conn, std::string_view path,
                                     const Json& body);

struct Fetched {
    std::vector<std::uint8_t> bytes;
    std::string ext;  // from the Content-Type, without a dot
};

// GET `path` as raw bytes; failures are the client's own text, or "Suwayomi returned {} for {}".
Result<Fetched> get_bytes(const http::Client& client, const Conn& conn, std::string_view path);

// "png", "webp", "avif" or "gif" when the value holds one (tested in that order, ASCII case
// ignored), else "jpg".
std::string ext_from_content_type(std::string_view value);

// A member of an object as an id text: a string as is, a number as the JSON writer prints it,
// anything else (or a value that is no object) empty.
std::string v_id(const Json& value, std::string_view key);

// A member as a signed 64-bit integer: an integer number that fits, or a string that is a whole
// decimal integer with an optional sign; anything else 0.
std::int64_t v_i64(const Json& value, std::string_view key);

// A member when it is a string, else empty.
std::string v_str(const Json& value, std::string_view key);

// The address a request goes to: the base followed by the path. Refused (like an unusable
// address) when the path does not begin with "/" or the joined address leaves the base's own
// scheme, host and port, so credentials never travel to another host.
Result<std::string> request_url(const Conn& conn, std::string_view path);

}  // namespace kavrel::suwayomi
