// The receiving side of a push: offers arrive, the user answers, the sender polls or cancels.
#include <algorithm>
#include <map>

#include "lib/text.h"
#include "share/receive.h"
#include "share/share.h"

namespace kavrel::share {

namespace {

constexpr std::string_view NO_ROOTS = "Add a library folder first, so Kavrel knows where to save what you receive.";
constexpr std::string_view OFFER_GONE = "That offer is no longer available. Ask them to send it again.";
constexpr std::string_view ANSWERED = "That offer was already answered.";

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

void register_sender(Shared& shared, const Device& from, const std::optional<std::string>& ip) {
    {
        std::lock_guard lock(shared.peers.mutex);
        auto it = shared.peers.value.find(from.id);
        if (it != shared.peers.value.end() && it->second.addr) return;  // found by discovery: left as it is
    }
    touch_presence(shared, from, ip);
}

// Fills destinations, skipped, folders and status of an accepted offer.
void accept(Incoming& in, const RootIndex& roots) {
    in.destinations.clear();
    in.skipped.clear();
    in.folders.clear();
    for (std::size_t i = 0; i < in.items.size(); ++i) {
        auto d = roots.dest_for(in.items[i]);
        if (!d || path_exists(d->path())) in.skipped.push_back(i);
        if (d) {
            auto folder = utf8_lossy(d->folder().string());
            if (std::find(in.folders.begin(), in.folders.end(), folder) == in.folders.end())
                in.folders.push_back(std::move(folder));
        }
        in.destinations.push_back(std::move(d));
    }
    in.status = in.skipped.size() == in.items.size() ? "done" : "accepted";
}

// Not answered by the user: still pending, or cancelled by its sender before any answer (an
// accepted offer has its destinations). Such offers are what a peer can pile up unasked.
bool unanswered(const Incoming& in) {
    return in.status == "pending" || (in.status == "cancelled" && in.destinations.empty());
}

// Drops the offers nobody answered in time; the front end hears of a pending one as cancelled.
void expire_offers(Shared& shared) {
    const std::uint64_t now = now_seconds();
    std::vector<Incoming> expired;
    {
        std::lock_guard lock(shared.incoming.mutex);
        for (auto it = shared.incoming.value.begin(); it != shared.incoming.value.end();) {
            Incoming& in = it->second;
            if (!unanswered(in) || now < in.created || now - in.created <= OFFER_EXPIRES_AFTER) {
                ++it;
                continue;
            }
            if (in.status == "pending") {
                in.status = "cancelled";
                expired.push_back(std::move(in));
            }
            it = shared.incoming.value.erase(it);
        }
    }
    for (const auto& in : expired) shared.emit("share:incoming", in);
}

// Where another unanswered offer from this sender (its address, and its device id once the body
// is read) stands; one its sender cancelled still counts until it expires. A sender with nothing
// unanswered is always taken: with the total full, the oldest unanswered offer of the address
// holding the most makes way, so a few addresses cannot lock every other device out.
struct Room {
    bool taken = false;
    std::optional<std::string> drop;  // the offer that makes way
};

Room room_for(Shared& shared, const std::optional<std::string>& ip, const std::string* device) {
    std::size_t all = 0, theirs = 0;
    std::map<std::optional<std::string>, std::pair<std::size_t, const Incoming*>> by_address;  // count, oldest
    for (const auto& [id, in] : shared.incoming.value) {
        if (!unanswered(in)) continue;
        ++all;
        theirs += (ip && in.sender_ip == ip) || (device && in.from.id == *device);
        auto& [count, oldest] = by_address[in.sender_ip];
        ++count;
        if (!oldest || in.arrival < oldest->arrival) oldest = &in;
    }
    if (theirs >= MAX_PENDING_PER_PEER) return {};
    if (all < MAX_PENDING_OFFERS) return {true, std::nullopt};
    if (theirs > 0) return {};
    const Incoming* victim = nullptr;
    std::size_t most = 0;
    for (const auto& [address, held] : by_address) {
        if (held.first > most || (held.first == most && held.second->arrival < victim->arrival)) {
            most = held.first;
            victim = held.second;
        }
    }
    if (!victim) return {};
    return {true, victim->id};
}

// Takes the offer that makes way out of the list; the front end hears of a pending one as
// cancelled, as of one nobody answered in time.
std::optional<Incoming> drop_offer(Shared& shared, const std::string& id) {
    auto it = shared.incoming.value.find(id);
    if (it == shared.incoming.value.end()) return std::nullopt;
    std::optional<Incoming> dropped;
    if (it->second.status == "pending") {
        it->second.status = "cancelled";
        dropped = std::move(it->second);
    }
    shared.incoming.value.erase(it);
    return dropped;
}

}  // namespace

void new_offer(http::ServerRequest& req, Shared& shared) {
    // A sender without room is refused before its body is read and parsed.
    const auto ip = client_ip(req, shared);
    expire_offers(shared);
    bool taken;
    {
        std::lock_guard lock(shared.incoming.mutex);
        taken = room_for(shared, ip, nullptr).taken;
    }
    if (!taken) return respond_error(req, 503, BUSY);
    auto text = req.read_body_up_to(OFFER_BODY_LIMIT);
    auto body = text ? read_offer_body(*text) : Result<OfferBody>(fail(text.error()));
    if (!body || body->items.empty() || body->items.size() > MAX_OFFER_ITEMS || body->from.id == shared.me.id)
        return respond_error(req, 400, "bad offer");
    register_sender(shared, body->from, ip);

    Incoming in;
    in.id = new_id();
    in.from = std::move(body->from);
    in.items = std::move(body->items);
    in.status = "pending";
    for (const auto& item : in.items) in.total += item.size;
    in.created = now_seconds();
    in.sender_ip = ip;
    const std::string id = in.id;
    const Json event = in;
    // Stored before the front end hears of it, so an answer given at once finds the offer. The
    // room is looked at again: another offer may have taken it meanwhile.
    std::optional<Incoming> dropped;
    {
        std::lock_guard lock(shared.incoming.mutex);
        const auto room = room_for(shared, ip, &in.from.id);
        taken = room.taken;
        if (room.drop) dropped = drop_offer(shared, *room.drop);
        in.arrival = ++shared.offers_arrived;
        if (taken) shared.incoming.value.insert_or_assign(id, std::move(in));
    }
    if (dropped) shared.emit("share:incoming", *dropped);
    if (!taken) return respond_error(req, 503, BUSY);
    shared.emit("share:offer", event);
    Json reply = Json::object();
    reply["id"] = id;
    respond_json(req, 200, reply);
}

void offer_state(http::ServerRequest& req, Shared& shared, const std::string& id) {
    const auto ip = client_ip(req, shared);
    expire_offers(shared);
    Json state = Json::object();
    {
        std::lock_guard lock(shared.incoming.mutex);
        auto it = shared.incoming.value.find(id);
        if (it == shared.incoming.value.end() || it->second.sender_ip != ip) {
            state = nullptr;
        } else {
            state["received"] = it->second.received;
            state["skipped"] = it->second.skipped;
            state["status"] = it->second.status;
        }
    }
    if (state.is_null()) return respond_error(req, 404, "no such offer");
    respond_json(req, 200, state);
}

void cancel_offer(http::ServerRequest& req, Shared& shared, const std::string& id) {
    const auto ip = client_ip(req, shared);
    {
        std::lock_guard lock(shared.incoming.mutex);
        auto it = shared.incoming.value.find(id);
        if (it != shared.incoming.value.end() && it->second.sender_ip == ip &&
            (it->second.status == "pending" || it->second.status == "accepted")) {
            it->second.status = "cancelled";
            shared.emit("share:incoming", it->second);
        }
    }
    respond_json(req, 200, Json{{"ok", true}});
}

Result<Incoming> respond(Shared& shared, const std::string& id, bool accept_it) {
    std::vector<std::string> roots;
    {
        std::lock_guard lock(shared.roots.mutex);
        roots = shared.roots.value;
    }
    if (accept_it && roots.empty()) return fail(std::string(NO_ROOTS));
    expire_offers(shared);
    // Listed before the offers are locked: uploads and polls need not wait for the listing.
    const RootIndex index = accept_it ? RootIndex::of(roots) : RootIndex{};
    Incoming copy;
    {
        std::lock_guard lock(shared.incoming.mutex);
        auto it = shared.incoming.value.find(id);
        if (it == shared.incoming.value.end()) return fail(std::string(OFFER_GONE));
        if (it->second.status != "pending") return fail(std::string(ANSWERED));
        if (accept_it) accept(it->second, index);
        else it->second.status = "declined";
        copy = it->second;
    }
    shared.emit("share:incoming", copy);
    return copy;
}

std::vector<Incoming> incoming_list(Shared& shared) {
    expire_offers(shared);
    return newest_first(shared.incoming);
}

}  // namespace kavrel::share
