/*
 * Two blocking look-ups against YouTube's web host: one posts a JSON search body and collects the
 * videos from the answer, the other asks the oEmbed endpoint about a single address. Both follow
 * the same order: send through a fresh client, reject a status outside 200 to 299, reject a body
 * error, and only then parse the JSON strictly. TRY passes a sending or parsing error straight
 * back to the caller.
 */
#include <fmt/format.h>

#include "http/client.h"
#include "http/query.h"
#include "http/reason_phrase.h"
#include "http/service_addresses.h"
#include "lib/strict_json.h"
#include "youtube/youtube.h"

namespace kavrel::youtube {

namespace {

http::Client client() {
    http::Limits limits = http::default_limits();
    limits.connect_timeout = std::chrono::seconds(10);
    limits.total_timeout = std::chrono::seconds(10);
    return http::Client({}, limits);
}

bool success(int status) { return status >= 200 && status <= 299; }

// A missing key, a value that is not a string and an answer that is not an object all give the
// same empty string, so callers cannot tell them apart.
std::string text_field(const Json& answer, std::string_view key) {
    if (!answer.is_object()) return "";
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Result<std::vector<YouTubeResult>> youtube_search(const std::string& query) {
    Json body = {
        {"context", {{"client", {{"clientName", "WEB"}, {"clientVersion", "2.20241120.01.00"}, {"hl", "en"}}}}},
        {"query", query},
        {"params", "EgIQAQ=="},
    };
    http::Request request;
    request.method = "POST";
    request.url = http::service_address(http::YOUTUBE_WEB) + "/youtubei/v1/search?prettyPrint=false";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    auto response = TRY(client().send(request));
    // Tested before body_error, so an HTTP failure is reported by its status even if its body also
    // went wrong.
    if (!success(response.status)) return fail(fmt::format("YouTube answered {}", http::status_text(response.status)));
    if (response.body_error) return fail(*response.body_error);
    Json answer = TRY(parse_strict_json(response.body));
    return collect_videos(answer);
}

Result<YouTubeInfo> youtube_oembed(const std::string& url) {
    http::Request request;
    request.url = http::service_address(http::YOUTUBE_WEB) + "/oembed?" + http::form_query({{"url", url}, {"format", "json"}});
    auto response = TRY(client().send(request, http::ReadBody::OnSuccess));
    // The front end reads this word as private, removed or not embeddable.
    if (!success(response.status)) return fail("unavailable");
    if (response.body_error) return fail(*response.body_error);
    Json answer = TRY(parse_strict_json(response.body));
    // Missing fields do not fail the look-up: {"title": "A"} gives title A with an empty author
    // and thumbnail.
    return YouTubeInfo{text_field(answer, "title"), text_field(answer, "author_name"), text_field(answer, "thumbnail_url")};
}

}  // namespace kavrel::youtube
