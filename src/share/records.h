#pragma once
// The records of transfers between nodes: offered items, offers received, and sends in progress.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::share {

// A node's identity record as peers see it.
struct Device {
    std::string id;
    std::string name;
    std::string platform;
    std::string version;
    std::optional<std::uint16_t> tls;
    std::optional<std::string> fp;
};
Json device_json(const Device& d);

// One offered file.
struct OfferItem {
    std::string series;
    std::string kind;  // "volume" or "chapter"
    std::string name;
    std::uint64_t size = 0;
};
Json offer_item_json(const OfferItem& item);
Json offer_items_json(const std::vector<OfferItem>& items);

struct OfferBody {
    Device from;
    std::vector<OfferItem> items;
};
Result<OfferBody> read_offer_body(std::string_view text);

// Where a received item goes: a library root, then single clean names, the last one the file's.
// Kept as parts so nothing a peer names can lead outside the root.
struct Destination {
    std::filesystem::path root;
    std::vector<std::string> parts;

    std::filesystem::path path() const;
    std::filesystem::path folder() const;
    const std::string& file_name() const { return parts.back(); }
};

// An offer received from a peer.
struct Incoming {
    std::string id;
    Device from;
    std::vector<OfferItem> items;
    std::string status;  // "pending", "accepted", "declined", "cancelled" or "done"
    std::vector<std::uint64_t> received;
    std::vector<std::uint64_t> skipped;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::uint64_t created = 0;
    std::vector<std::string> folders;
    // Never sent: one per item once accepted, and the address the offer came from (only that
    // address may poll, upload to or cancel it).
    std::vector<std::optional<Destination>> destinations;
    std::optional<std::string> sender_ip;
    std::uint64_t arrival = 0;  // order of arrival among this node's offers
};
void to_json(Json& j, const Incoming& in);

// A file being sent; `path` and `label` stay on this device.
struct SendItem {
    std::filesystem::path path;
    std::string series;
    std::string kind;
    std::string name;
    std::string label;
    std::uint64_t size = 0;

    OfferItem offer() const { return OfferItem{series, kind, name, size}; }
};

// An offer parked for a pull-only peer, keyed by its transfer id.
struct Outgoing {
    std::string device;
    std::optional<std::string> ip;
    std::string status;
    std::optional<std::filesystem::path> staging;
    std::vector<SendItem> items = {};
    std::set<std::uint64_t> done = {};
};

// One send started on this node.
struct Transfer {
    std::string id;
    std::string peer;
    std::string peer_name;
    std::string peer_platform;
    std::vector<OfferItem> items;
    std::string status;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::string current;
    std::uint64_t done = 0;
    std::uint64_t count = 0;
    std::string error;
    std::uint64_t created = 0;
};
void to_json(Json& j, const Transfer& t);

// Whole seconds since 1970, 0 before it.
std::uint64_t now_seconds();

}  // namespace kavrel::share
