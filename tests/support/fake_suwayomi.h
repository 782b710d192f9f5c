#pragma once
// A fake HTTP server on 127.0.0.1 (port 0) with scripted answers per path and a record of every
// request, written after the Suwayomi REST API the client uses; other online clients' tests use
// it for their servers too. Unscripted paths answer 404 with an empty body.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace kavrel::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";  // empty: no Content-Type header
    Pairs headers;                        // further headers
    std::chrono::milliseconds delay{0};   // waited before anything is sent
    int fail_first = 0;                   // the first k requests get `fail_status` and an empty body
    int fail_status = 500;
    std::optional<std::size_t> cut_after;  // the full length is announced, only this many bytes are sent
    bool hang = false;  // nothing is sent (with cut_after: nothing after those bytes) until the server stops
    std::function<void()> on_cut;  // with cut_after: told once the bytes before the cut are written

    static ScriptedReply json(const Json& value, int status = 200);
    static ScriptedReply bytes(std::string body, std::string content_type);
    static ScriptedReply status_only(int status);
};

struct RecordedRequest {
    std::string method;
    std::string path;    // as sent, still percent-encoded, without the query
    std::string target;  // path and query as sent
    Pairs query;         // decoded, in the order sent
    std::optional<std::string> authorization;
    std::optional<std::string> user_agent;
    std::optional<std::string> content_type;
    Pairs headers;
    std::string body;

    // The first query value under `key`, nullopt when absent.
    std::optional<std::string> param(std::string_view key) const;
};

class FakeSuwayomi {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    // Paths of the server's REST API.
    static constexpr const char* ABOUT = "/api/v1/settings/about";
    static constexpr const char* SOURCE_LIST = "/api/v1/source/list";
    static constexpr const char* GRAPHQL = "/api/graphql";
    static std::string source_path(std::string_view encoded_id, std::string_view tail);  // search, filters, quick-search
    static std::string manga_path(std::int64_t id);
    static std::string chapters_path(std::int64_t id);

    FakeSuwayomi();
    ~FakeSuwayomi();
    FakeSuwayomi(const FakeSuwayomi&) = delete;
    FakeSuwayomi& operator=(const FakeSuwayomi&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    // Scripts the answer for a path as sent (any method, or one method); a later script replaces it.
    void on(std::string path, ScriptedReply reply);
    void on(std::string method, std::string path, ScriptedReply reply);
    void on(std::string method, std::string path, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::test
