#include <fmt/format.h>

#include "http/client.h"
#include "http/service_addresses.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi_manage {

namespace {

const std::string& about_url() {
    static const std::string url = fmt::format("http://127.0.0.1:{}/api/v1/settings/about", MANAGED_PORT);
    return url;
}

http::Client bounded_client(std::string user_agent, std::chrono::seconds total) {
    http::Limits limits = http::default_limits();
    limits.total_timeout = total;
    return http::Client(std::move(user_agent), limits);
}

// A string member of a JSON body, read whatever the answer's status was.
std::optional<std::string> string_member(const http::Response& r, const char* key) {
    if (r.body_error) return std::nullopt;
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool about_ok() {
    // A fresh client per probe: no connection is kept for later calls.
    http::Client client = bounded_client({}, std::chrono::seconds(4));
    http::Request request;
    request.url = about_url();
    auto sent = client.send(request, http::ReadBody::OnSuccess);
    return sent && sent->status >= 200 && sent->status <= 299;
}

std::optional<std::string> running_version() {
    http::Client client = bounded_client({}, std::chrono::seconds(4));
    http::Request request;
    request.url = about_url();
    auto sent = client.send(request);
    if (!sent) return std::nullopt;
    return string_member(*sent, "version");
}

std::optional<std::string> latest_tag() {
    // GitHub is outside the machine; a bound keeps a silent network from holding the check.
    http::Client client = bounded_client("Kavrel-Desktop", std::chrono::seconds(30));
    http::Request request;
    request.url = http::service_address(http::GITHUB_API) + "/repos/Suwayomi/Suwayomi-Server/releases/latest";
    auto sent = client.send(request);
    if (!sent) return std::nullopt;
    return string_member(*sent, "tag_name");
}

}  // namespace kavrel::suwayomi_manage
