/*
 * Converts offers and transfers to JSON, reads a peer's offer back from text, and builds the path
 * a received item is stored under. Reading is all or nothing: the first missing or mistyped field
 * fails the whole body, so callers never get a partial offer. Writing and reading share the same
 * item keys, which therefore have to change together.
 */
#include <chrono>

#include <fmt/format.h>

#include "share/share.h"
#include "share/strict_json.h"

namespace kavrel::share {

Json offer_item_json(const OfferItem& item) {
    Json j = Json::object();
    j["series"] = item.series;
    j["kind"] = item.kind;
    j["name"] = item.name;
    j["size"] = item.size;
    return j;
}

Json offer_items_json(const std::vector<OfferItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(offer_item_json(item));
    return out;
}

namespace {

// Checks presence and type only; the values themselves are passed on as received.
Result<OfferItem> offer_item_from(const Json& j) {
    if (!j.is_object()) return fail(fmt::format("invalid type: {}, expected struct OfferItem", j.type_name()));
    OfferItem item;
    item.series = TRY(string_field(*TRY(required_field(j, "series")), "series"));
    item.kind = TRY(string_field(*TRY(required_field(j, "kind")), "kind"));
    item.name = TRY(string_field(*TRY(required_field(j, "name")), "name"));
    item.size = TRY(u64_field(*TRY(required_field(j, "size")), "size"));
    return item;
}

}  // namespace

Result<OfferBody> read_offer_body(std::string_view text) {
    Json j = TRY(parse_strict(text));
    if (!j.is_object()) return fail(fmt::format("invalid type: {}, expected struct OfferBody", j.type_name()));
    OfferBody body;
    body.from = TRY(device_from(*TRY(required_field(j, "from"))));
    // Refers into j, which stays alive until the function returns.
    const Json& items = *TRY(required_field(j, "items"));
    if (!items.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", items.type_name()));
    body.items.reserve(items.size());
    for (const auto& item : items) body.items.push_back(TRY(offer_item_from(item)));
    return body;
}

// Joins all parts but the last: root /lib with parts A and v1.cbz gives /lib/A. Writing the bound
// as i + 1 keeps an empty list from wrapping around, as size() - 1 would.
std::filesystem::path Destination::folder() const {
    std::filesystem::path p = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) p /= parts[i];
    return p;
}

// Needs at least one part, since back() on an empty vector is undefined.
std::filesystem::path Destination::path() const { return folder() / parts.back(); }

// The destinations, sender address and arrival number are left out, so a field added to Incoming
// stays private until it is listed here.
void to_json(Json& j, const Incoming& in) {
    j = Json::object();
    j["id"] = in.id;
    j["from"] = device_json(in.from);
    j["items"] = offer_items_json(in.items);
    j["status"] = in.status;
    j["received"] = in.received;
    j["skipped"] = in.skipped;
    j["bytes"] = in.bytes;
    j["total"] = in.total;
    j["created"] = in.created;
    j["folders"] = in.folders;
}

void to_json(Json& j, const Transfer& t) {
    j = Json::object();
    j["id"] = t.id;
    j["peer"] = t.peer;
    j["peer_name"] = t.peer_name;
    j["peer_platform"] = t.peer_platform;
    j["items"] = offer_items_json(t.items);
    j["status"] = t.status;
    j["bytes"] = t.bytes;
    j["total"] = t.total;
    j["current"] = t.current;
    j["done"] = t.done;
    j["count"] = t.count;
    j["error"] = t.error;
    j["created"] = t.created;
}

// Without the check, a clock one second before 1970 would turn -1 into 18446744073709551615.
std::uint64_t now_seconds() {
    const auto now = unix_now();
    return now < 0 ? 0 : std::uint64_t(now);
}

}  // namespace kavrel::share
