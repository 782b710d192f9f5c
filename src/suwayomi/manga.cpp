/*
 * Reads one manga's details and its chapter list from the REST API. Each call makes its own
 * client, sends one GET and maps the loosely typed JSON to records; a request failure is returned
 * as it is, while missing text members become empty strings. Chapters depend on chapter_number,
 * which decides whether an entry is kept.
 */
#include <fmt/format.h>

#include <charconv>

#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

namespace {
// The server refreshes from the online source unless told not to.
http::Query online_query(std::optional<bool> online) {
    // Only an explicit false drops the parameter; an absent value and true both send
    // onlineFetch=true.
    if (online && !*online) return {};
    return {{"onlineFetch", "true"}};
}
}  // namespace

std::optional<double> chapter_number(const Json& chapter) {
    if (!chapter.is_object()) return std::nullopt;
    auto it = chapter.find("chapterNumber");
    if (it == chapter.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return std::nullopt;
    // The whole text must be the number: no white space around it, unlike strtod.
    std::string_view s = it->get_ref<const std::string&>();
    std::string_view digits = s.starts_with('+') ? s.substr(1) : s;  // from_chars takes "-" but not "+"
    // Once the plus is stripped, a second sign must be refused here, or "+-2" would read as -2.
    // "+10.5" gives 10.5.
    if (digits.empty() || digits[0] == '+' || (s[0] == '+' && digits[0] == '-')) return std::nullopt;
    double out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Text left over after the number, as in "12a", or a value out of range for a double gives no
    // number instead of a partial one.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

Result<MangaMeta> manga_meta(const Conn& conn, std::int64_t manga_id, std::optional<bool> online) {
    auto c = client();
    Json m = TRY(get_json(c, conn, fmt::format("/api/v1/manga/{}", manga_id), online_query(online)));
    return MangaMeta{v_str(m, "title"), v_str(m, "author"), v_str(m, "artist"), v_str(m, "realUrl")};
}

Result<std::vector<ChapterPages>> chapter_pages(const Conn& conn, std::int64_t manga_id, std::optional<bool> online) {
    auto c = client();
    Json list = TRY(get_json(c, conn, fmt::format("/api/v1/manga/{}/chapters", manga_id), online_query(online)));
    std::vector<ChapterPages> out;
    if (!list.is_array()) return out;
    for (const auto& ch : list) {
        auto number = chapter_number(ch);
        // An entry without a readable number is left out, so the result can be shorter than the
        // server's list.
        if (!number) continue;
        out.push_back({*number, v_i64(ch, "pageCount"), v_str(ch, "name")});
    }
    return out;
}

}  // namespace kavrel::suwayomi
