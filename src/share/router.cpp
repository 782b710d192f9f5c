/*
 * Routes each request by method and path to its handler, and supplies the JSON replies the
 * handlers share. Routes are tried from top to bottom and the first match answers, so a more
 * specific path has to stand before a prefix that also covers it. The query is cut off before
 * matching and passed only to the inbox and pull routes. What matches nothing gets 404.
 */
#include "share/send.h"
#include "share/share.h"

namespace kavrel::share {

namespace {

constexpr std::size_t SMALL_BODY_LIMIT = 16 * 1024;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void hello(http::ServerRequest& req, const Shared& shared) { respond_json(req, 200, device_json(shared.me)); }

// Records that the device was seen, then tells it how many offers are parked for it, so it knows
// whether to fetch its inbox.
void presence(http::ServerRequest& req, Shared& shared) {
    auto body = req.read_body_up_to(SMALL_BODY_LIMIT);
    // A body that could not be read becomes a failed Result, so one check covers both that and an
    // invalid device.
    auto device = body ? read_device(*body) : Result<Device>(fail(body.error()));
    if (!device) return respond_error(req, 400, "bad device");
    const auto ip = client_ip(req, shared);
    touch_presence(shared, *device, ip);
    std::uint64_t waiting = 0;
    // An offer counts only if device and address both match, so without a known address the count
    // stays 0.
    if (ip) {
        std::lock_guard lock(shared.outgoing.mutex);
        for (const auto& [id, offer] : shared.outgoing.value)
            waiting += offer.device == device->id && offer.ip == ip && offer.status == "pending";
    }
    Json reply = Json::object();
    reply["device"] = device_json(shared.me);
    reply["inbox"] = waiting;
    respond_json(req, 200, reply);
}

}  // namespace

// A value that cannot be written as JSON still gets a reply: the status is kept and the body
// becomes an empty object.
void respond_json(http::ServerRequest& req, int status, const Json& value) {
    std::string body;
    body.reserve(128);
    try {
        body = value.dump();
    } catch (const std::exception&) {
        body = "{}";
    }
    (void)req.respond(http::Reply{status, {{"Content-Type", "application/json"}}, std::move(body)});
}

void respond_error(http::ServerRequest& req, int status, std::string_view message) {
    Json j = Json::object();
    j["error"] = message;
    respond_json(req, status, j);
}

void handle_request(std::unique_ptr<http::ServerRequest> request, const std::shared_ptr<Shared>& shared) {
    auto& req = *request;
    const std::string_view target = req.target();
    const auto q = target.find('?');
    // Without a question mark q is npos, and substr then yields the whole target.
    const std::string_view path = target.substr(0, q);
    const std::string_view method = req.method();
    const bool get = method == "GET";
    const bool post = method == "POST";

    if (get && (path == "/share" || path == "/share/hello")) return hello(req, *shared);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    if (get && path == "/share/inbox") return inbox(req, *shared, query);
    if (post && path == "/share/presence") return presence(req, *shared);
    if (post && path == "/share/offer") return new_offer(req, *shared);
    constexpr std::string_view OFFER = "/share/offer/";
    // The prefix has 13 characters and the suffix 7, so 20 keeps them from sharing a slash.
    // "/share/offer/cancel" has 19 and would make the id length below wrap around; instead it
    // falls to the state route with the id "cancel". This test must come first, or "x/cancel"
    // would be taken as an id.
    if (starts_with(path, OFFER) && path.size() >= 20 && path.ends_with("/cancel")) {
        if (!post) return respond_error(req, 405, "method not allowed");
        return cancel_offer(req, *shared, std::string(path.substr(OFFER.size(), path.size() - OFFER.size() - 7)));
    }
    if (starts_with(path, OFFER)) {
        if (!get) return respond_error(req, 405, "method not allowed");
        return offer_state(req, *shared, std::string(path.substr(OFFER.size())));
    }
    constexpr std::string_view UPLOAD = "/share/upload/";
    // Another method on an upload path falls through to 404, unlike the offer routes, which answer
    // 405.
    if ((post || method == "PUT") && starts_with(path, UPLOAD)) {
        // Splits the rest at its first slash: "ab/3" gives id "ab" and index 3, while "ab" or
        // "ab/x" is a bad upload.
        auto parsed = id_and_index(path.substr(UPLOAD.size()));
        if (!parsed) return respond_error(req, 400, "bad upload");
        return upload(req, *shared, parsed->first, parsed->second);
    }
    constexpr std::string_view INBOX = "/share/inbox/";
    if (post && starts_with(path, INBOX)) return inbox_answer(req, *shared, std::string(path.substr(INBOX.size())));
    constexpr std::string_view PULL = "/share/pull/";
    if (get && starts_with(path, PULL)) {
        auto parsed = id_and_index(path.substr(PULL.size()));
        if (!parsed) return respond_error(req, 400, "bad request");
        return pull(req, shared, parsed->first, parsed->second, query);
    }
    respond_error(req, 404, "not found");
}

}  // namespace kavrel::share
