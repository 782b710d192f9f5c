/*
 * Finds the manga that best fits a series' names and picks one cover per wanted volume from its
 * cover list. resolve_covers prepares two forms of the names: trimmed ones to search with and
 * normalized ones to compare with. find_cover_manga_id scores the candidates on title likeness and
 * on how far their covers reach, and covers_by_volume then pages through the winner's covers. JSON
 * is read through member and data_array, which give a null value for whatever is absent, so a
 * failed or odd answer counts as an empty one.
 */
#include <charconv>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "http/service_addresses.h"
#include "lib/text.h"
#include "mangadex/mangadex.h"

namespace kavrel::mangadex {

namespace {

// The member of an object, or null when it is absent or the value is no object.
const Json& member(const Json& object, std::string_view key) {
    // Static, so the returned reference outlives the call and lookups can be chained:
    // member(member(cover, "attributes"), "volume") is null when either level is absent.
    static const Json NONE;
    if (!object.is_object()) return NONE;
    auto it = object.find(key);
    return it == object.end() ? NONE : *it;
}

std::optional<std::int64_t> parse_i64(std::string_view digits) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The end check refuses trailing characters. An empty text fails as invalid, which is how
    // covers_by_volume drops a volume without leading digits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::size_t leading_digits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n;
}

// The answer's "data" array, or null. Holds a reference into `answer`, so no temporaries.
const Json& data_array(std::optional<Json>&&) = delete;
const Json& data_array(const std::optional<Json>& answer) {
    static const Json NONE;
    if (!answer) return NONE;
    const Json& data = member(*answer, "data");
    return data.is_array() ? data : NONE;
}

// The highest volume made of digits alone on the first page of the manga's covers.
std::optional<std::int64_t> cover_volume_max(const http::Client& client, const std::string& id) {
    std::optional<std::int64_t> max;
    auto answer = md_get(client, "/cover", {{"limit", "100"}, {"manga[]", id}});
    for (const Json& cover : data_array(answer)) {
        const Json& volume = member(member(cover, "attributes"), "volume");
        if (!volume.is_string()) continue;
        const auto& text = volume.get_ref<const std::string&>();
        // A volume such as "12.5" is ignored here, while covers_by_volume files it under 12.
        if (text.empty() || leading_digits(text) != text.size()) continue;
        if (auto v = parse_i64(text); v && (!max || *v > *max)) max = v;
    }
    return max;
}

double volume_bonus(std::optional<std::int64_t> max, std::int64_t volume_count) {
    // With no known maximum, as after a failed request, the candidate gets neither bonus nor
    // penalty.
    if (!max || volume_count == 0) return 0.0;
    // Saturating: neither number is bounded by anything but its type.
    std::int64_t d = 0;
    if (__builtin_sub_overflow(volume_count, *max, &d)) d = *max > 0 ? INT64_MIN : INT64_MAX;
    // d is how many volumes the listed covers fall short of ours: with 12 volumes, a maximum of 12
    // or more gives 0.35, 10 gives 0.2, 7 gives 0.05 and 6 gives -0.45.
    if (d <= 0) return 0.35;
    if (d <= 2) return 0.2;
    if (d <= 5) return 0.05;
    return -0.45;
}

// The leading candidate so far. exact outranks score, so an inexact title cannot displace an exact
// one.
struct Best {
    bool exact = false;
    double score = 0.0;
    std::string id;
};

// Searches every name, scores each candidate and returns the accepted manga's id.
std::optional<std::string> find_cover_manga_id(const http::Client& client, const std::vector<std::string>& search,
                                               const std::vector<std::string>& ours, std::int64_t volume_count) {
    std::optional<Best> best;
    for (const std::string& name : search) {
        auto answer = md_get(client, "/manga", {{"title", name}, {"limit", "10"}, {"order[relevance]", "desc"}});
        for (const Json& candidate : data_array(answer)) {
            std::vector<std::string> titles;
            for (const std::string& t : candidate_titles(member(candidate, "attributes")))
                if (std::string n = normalize_text(t); !n.empty()) titles.push_back(std::move(n));
            if (titles.empty()) continue;

            double ratio = 0.0;
            bool exact = false, sequel = false;
            for (const auto& o : ours)
                for (const auto& t : titles) {
                    // The best pairing of our names with the candidate's titles counts, so one
                    // matching alternative title is enough.
                    ratio = std::max(ratio, ratio_str(o, t));
                    exact = exact || o == t;
                }
            // An exact title rules out the sequel penalty: a shorter name of ours may sit inside
            // the very title that another of our names equals.
            if (!exact)
                for (const auto& o : ours)
                    for (const auto& t : titles) sequel = sequel || looks_like_sequel(o, t);

            const Json& id = member(candidate, "id");
            if (!id.is_string() || id.get_ref<const std::string&>().empty()) continue;
            const std::string& manga_id = id.get_ref<const std::string&>();

            // Summed in this order on purpose: 0.2 + 0.7 must stay just below 0.9.
            double score = volume_bonus(cover_volume_max(client, manga_id), volume_count) + ratio;
            // An exact title has ratio 1.0 and gains 0.5, so even with a volume penalty of -0.45
            // it reaches 1.05 and passes the 0.9 limit. A sequel with ratio 0.9 and a bonus of
            // 0.35 falls to 0.65 and fails.
            if (exact) score += 0.5;
            if (sequel) score -= 0.6;

            // The score must be strictly greater, so among equals the candidate met first stays.
            if (!best || (exact && !best->exact) || (exact == best->exact && score > best->score))
                best = Best{exact, score, manga_id};
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (!best || !(best->score >= 0.9)) return std::nullopt;
    return best->id;
}

struct Pick {
    std::uint8_t rank;
    std::string file_name;
    std::string locale;
};

// Every page of the manga's covers; per wanted volume the cover of the best locale, the first
// listed among equals.
CoverMap covers_by_volume(const http::Client& client, const std::string& id, const std::set<std::int64_t>& wanted) {
    std::unordered_map<std::int64_t, Pick> picks;
    for (std::uint64_t offset = 0;; offset += 100) {
        auto answer = md_get(client, "/cover", {{"manga[]", id}, {"limit", "100"}, {"offset", std::to_string(offset)}});
        // A failed page ends the paging but keeps the picks of the earlier pages.
        if (!answer || !member(*answer, "data").is_array()) break;
        const Json& data = member(*answer, "data");
        for (const Json& cover : data) {
            const Json& attributes = member(cover, "attributes");
            const Json& volume = member(attributes, "volume");
            if (!volume.is_string()) continue;
            std::string_view text = volume.get_ref<const std::string&>();
            auto number = parse_i64(text.substr(0, leading_digits(text)));
            if (!number || !wanted.contains(*number)) continue;
            const Json& locale = member(attributes, "locale");
            const Json& file = member(attributes, "fileName");
            if (!file.is_string() || file.get_ref<const std::string&>().empty()) continue;
            Pick pick{locale_rank(locale), file.get<std::string>(), locale.is_string() ? locale.get<std::string>() : ""};
            // try_emplace copies the named pick, so it is still intact for the rank comparison.
            // Only a strictly lower rank replaces: with fr, en, en listed, the first en wins.
            auto [it, fresh] = picks.try_emplace(*number, pick);
            if (!fresh && pick.rank < it->second.rank) it->second = std::move(pick);
        }
        // A short page is the last one. When the covers number an exact multiple of 100, one more
        // request is made and ends the loop with an empty page.
        if (data.size() < 100) break;
    }
    const std::string base = http::service_address(http::MANGADEX_COVERS);
    CoverMap out;
    for (auto& [volume, pick] : picks)
        out.emplace(volume, ChosenCover{pick.file_name, pick.locale, base + "/" + id + "/" + pick.file_name});
    return out;
}

}  // namespace

std::uint8_t locale_rank(const Json& locale) {
    if (!locale.is_string() || locale.get_ref<const std::string&>().empty()) return 4;
    const auto& l = locale.get_ref<const std::string&>();
    if (l == "ja") return 0;
    if (l == "en") return 1;
    if (l == "fr") return 2;
    return 3;
}

CoverMap resolve_covers(const std::vector<std::string>& names, const std::set<std::int64_t>& wanted,
                        std::int64_t volume_count) {
    std::vector<std::string> search;
    std::unordered_set<std::string> seen;
    for (const auto& name : names) {
        std::string_view trimmed = trim_unicode_ws(name);
        // The first spelling is kept: "Blue Sky" and " blue sky " lead to one search.
        if (trimmed.empty() || !seen.insert(unicode_lower(trimmed)).second) continue;
        search.emplace_back(trimmed);
    }
    std::vector<std::string> ours;
    for (const auto& name : names) {
        std::string n = normalize_text(name);
        if (!n.empty() && std::find(ours.begin(), ours.end(), n) == ours.end()) ours.push_back(std::move(n));
    }
    // Returns before a client is built, so no request is made when there is no name to compare or
    // no volume wanted.
    if (ours.empty() || wanted.empty()) return {};

    http::Client md = client();
    auto id = find_cover_manga_id(md, search, ours, volume_count);
    if (!id) return {};
    return covers_by_volume(md, *id, wanted);
}

std::vector<std::pair<std::int64_t, std::string>> cover_urls(const CoverMap& covers) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    out.reserve(covers.size());
    for (const auto& [volume, cover] : covers) out.emplace_back(volume, cover.url);
    return out;
}

}  // namespace kavrel::mangadex
