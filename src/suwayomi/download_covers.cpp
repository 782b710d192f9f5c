/*
 * Finds cover images for a download's volumes and puts them into the volume files. The lookup can
 * run ahead of the packing, from the plan's volume numbers, and leaves its result in the call,
 * where the later step reuses it. That later step inserts covers only into volumes that lack one,
 * but its answer also lists the volumes that were covered before.
 */
#include <algorithm>
#include <charconv>
#include <set>

#include "lib/event_sink.h"
#include "lib/text.h"
#include "suwayomi/download_state.h"

namespace kavrel::suwayomi {

namespace {

void announce_covers(const mangadex::CoverMap& covers) {
    if (covers.empty()) return;
    Json pairs = Json::array();
    for (const auto& [volume, url] : mangadex::cover_urls(covers)) pairs.push_back(Json::array({volume, url}));
    emit_event("suwayomi:covers", Json{{"covers", std::move(pairs)}});
}

// The first run of ASCII digits of a volume label.
std::optional<std::int64_t> label_number(std::string_view label) {
    // "Vol. 12-13" gives 12. A label without digits, or with a number too large for 64 bits, gives
    // nothing.
    auto begin = std::find_if(label.begin(), label.end(), is_ascii_digit);
    if (begin == label.end()) return std::nullopt;
    auto end = std::find_if_not(begin, label.end(), is_ascii_digit);
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(&*begin, &*begin + (end - begin), n);
    if (ec != std::errc()) return std::nullopt;
    return n;
}

}  // namespace

void pre_resolve_covers(DownloadCall& call) {
    std::set<std::int64_t> wanted;
    for (const auto& v : call.args.plan) wanted.insert(v.n);
    call.covers = mangadex::resolve_covers({call.args.series_name}, wanted, std::int64_t(call.args.plan.size()));
    announce_covers(call.covers);
}

std::vector<std::pair<std::int64_t, std::string>> add_download_covers(
    DownloadCall& call, const std::vector<organize::VolumeResult>& volumes, std::size_t plan_length) {
    // A volume kept from an earlier run has its cover already, unless that run ended before its
    // covers; it is answered with it all the same.
    auto has_cover = [&](const organize::VolumeResult& v) {
        // Kept volumes are matched by file path; a newly packed volume matches none and so counts
        // as uncovered.
        return std::any_of(call.kept.begin(), call.kept.end(),
                           [&](const KeptVolume& k) { return k.volume.file == v.file && !k.needs_cover; });
    };
    mangadex::VolumeList list;
    std::vector<std::pair<std::int64_t, bool>> numbers;  // every volume in order, and whether it has its cover
    for (const auto& v : volumes)
        if (auto n = label_number(v.n)) {
            // A volume whose label has no number can't be matched to a cover, so it is left out of
            // both lists.
            numbers.emplace_back(*n, has_cover(v));
            if (!numbers.back().second) list.emplace_back(*n, v.file);
        }
    // Nothing needs a cover, so the answer comes from the covers already found, without another
    // lookup.
    if (list.empty()) {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const auto& [n, covered] : numbers)
            if (auto it = call.covers.find(n); it != call.covers.end()) out.emplace_back(n, it->second.url);
        return out;
    }
    // Looks the covers up now if none were found earlier, for covered volumes too, since their
    // URLs belong in the answer.
    if (call.covers.empty()) {
        std::set<std::int64_t> wanted;
        for (const auto& [n, covered] : numbers) wanted.insert(n);
        call.covers = mangadex::resolve_covers({call.args.series_name}, wanted, std::int64_t(plan_length));
        announce_covers(call.covers);
    }
    emit_progress("cover", 0, list.size(), "Fetching covers…");
    auto baked = mangadex::insert_covers(call.covers, list, [](std::uint64_t done, std::uint64_t total) {
        emit_progress("cover", done, total, "Adding covers…");
    });
    std::vector<std::pair<std::int64_t, std::string>> out;
    // Walking numbers keeps the order of the volumes. If volume 1 was covered and volume 2 was
    // not, 1 takes its URL from the cover map and 2 its entry from baked; a volume found in
    // neither is omitted.
    for (const auto& [n, covered] : numbers) {
        if (covered) {
            if (auto it = call.covers.find(n); it != call.covers.end()) out.emplace_back(n, it->second.url);
        } else if (auto it = std::find_if(baked.begin(), baked.end(), [n](const auto& b) { return b.first == n; });
                   it != baked.end()) {
            out.push_back(*it);
        }
    }
    return out;
}

}  // namespace kavrel::suwayomi
