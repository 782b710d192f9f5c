#pragma once
// Internals of receiving shared by the offer routes, the answer and the uploads.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>

#include "share/share.h"

namespace kavrel::share {

// The library roots listed once, so that answering an offer of many items reads each root once.
struct RootIndex {
    struct Folder {
        std::string root;
        std::string name;
    };
    std::vector<std::string> roots;
    std::map<std::string, Folder> series;  // slug: the first folder of that slug, roots in order

    static RootIndex of(const std::vector<std::string>& roots);
    std::optional<Destination> dest_for(const OfferItem& item) const;
};

// Copies of a map's records, newest first; records of the same second keep the map's order.
template <class Record>
std::vector<Record> newest_first(Guarded<std::map<std::string, Record>>& map) {
    std::vector<Record> out;
    {
        std::lock_guard lock(map.mutex);
        for (const auto& [id, record] : map.value) out.push_back(record);
    }
    std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.created > b.created; });
    return out;
}

inline constexpr std::size_t MAX_OFFER_ITEMS = 2000;
inline constexpr std::size_t OFFER_BODY_LIMIT = 2 * 1024 * 1024;
// Unanswered offers (pending, or cancelled by their sender before an answer) are held in memory,
// up to OFFER_BODY_LIMIT of text each: a peer (its address, or its device id) may leave a few
// and all peers together a few more. Beyond that a peer with nothing unanswered still gets in,
// in place of the oldest unanswered offer of the address holding the most; anyone else is refused
// as busy. One nobody answers is dropped after OFFER_EXPIRES_AFTER seconds, well after its sender
// stopped waiting.
inline constexpr std::size_t MAX_PENDING_PER_PEER = 8;
inline constexpr std::size_t MAX_PENDING_OFFERS = 32;
inline constexpr std::uint64_t OFFER_EXPIRES_AFTER = 300;
inline constexpr std::string_view BUSY = "Server busy";

}  // namespace kavrel::share
