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
    mangadex::VolumeList list;
    for (const auto& v : volumes)
        if (auto n = label_number(v.n)) list.emplace_back(*n, v.file);
    if (list.empty()) return {};
    if (call.covers.empty()) {
        std::set<std::int64_t> wanted;
        for (const auto& [n, path] : list) wanted.insert(n);
        call.covers = mangadex::resolve_covers({call.args.series_name}, wanted, std::int64_t(plan_length));
        announce_covers(call.covers);
    }
    emit_progress("cover", 0, list.size(), "Fetching covers…");
    return mangadex::insert_covers(call.covers, list, [](std::uint64_t done, std::uint64_t total) {
        emit_progress("cover", done, total, "Adding covers…");
    });
}

}  // namespace kavrel::suwayomi
