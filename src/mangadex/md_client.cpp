/*
 * Builds the HTTP client and runs the API requests that return JSON, with a retry loop whose
 * pauses are shared with the cover download.
 */
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "http/service_addresses.h"
#include "mangadex/md_client.h"

namespace kavrel::mangadex {

http::Client client(std::optional<std::size_t> max_body) {
    http::Limits limits = http::default_limits();
    limits.total_timeout = std::chrono::seconds(60);
    limits.max_body = max_body;
    return http::Client("Quillbrook/0.1", limits);
}

std::optional<Json> md_get(const http::Client& client, std::string_view path, const http::Query& query) {
    http::Request request;
    request.url = http::service_address(http::MANGADEX_API) + std::string(path);
    if (std::string q = http::form_query(query); !q.empty()) request.url += "?" + q;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto answer = client.send(request);
        if (answer && !answer->body_error) {
            // With exceptions off, a parse error gives a discarded value, which leads to another
            // attempt. An error answer in JSON is returned like any other, so callers must check
            // for the fields they need.
            Json json = Json::parse(answer->body, nullptr, false);
            if (!json.is_discarded()) return json;
        }
        retry_pause(attempt);
    }
    return std::nullopt;
}

void retry_pause(int failed_attempt) {
    // The 3 must match the attempt count of the loops in md_get and insert_cover.
    if (failed_attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(400 * failed_attempt));
}

}  // namespace kavrel::mangadex
