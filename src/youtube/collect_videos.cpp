/*
 * Pulls the videos out of a search answer by walking its JSON tree, wherever they are nested. Each
 * value under a "videoRenderer" key goes to read_video, which gives nothing unless id, title and a
 * readable length are present. The recursion shares one output vector, which also serves to
 * recognise ids already collected.
 */
#include <algorithm>
#include <limits>

#include "youtube/youtube.h"

namespace kavrel::youtube {

namespace {

// A text field as the search answer writes it: {"simpleText": t} or {"runs": [{"text": t}, ...]}.
const Json* text_of(const Json& holder, std::string_view key) {
    auto it = holder.find(key);
    if (it == holder.end() || !it->is_object()) return nullptr;
    // Wins even when it is not a string; string_of then gives nothing and the runs are not tried.
    if (auto simple = it->find("simpleText"); simple != it->end()) return &*simple;
    auto runs = it->find("runs");
    if (runs == it->end() || !runs->is_array() || runs->empty()) return nullptr;
    // Only the first run counts: runs "Ab" and "cd" give "Ab".
    const Json& first = (*runs)[0];
    if (!first.is_object()) return nullptr;
    auto text = first.find("text");
    return text == first.end() ? nullptr : &*text;
}

std::optional<std::string> string_of(const Json& holder, std::string_view key) {
    const Json* v = text_of(holder, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    s = trim(s);
    // One sign at most: "+12" gives 12, while "++12" fails on the second plus in the loop.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
        // Checked after each digit, so n stays within 32 bits and the next step cannot overflow 64
        // bits, however long the text is.
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return std::uint32_t(n);
}

std::optional<YouTubeResult> read_video(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("videoId");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    auto length = string_of(v, "lengthText");
    if (!length) return std::nullopt;
    auto duration = parse_length(*length);
    if (!duration) return std::nullopt;
    auto title = string_of(v, "title");
    if (!title) return std::nullopt;
    auto author = string_of(v, "ownerText");
    // A missing author never drops the video: the byline is tried next, then the name is left
    // empty.
    if (!author) author = string_of(v, "longBylineText");
    return YouTubeResult{id->get<std::string>(), std::move(*title), author.value_or(""), *duration};
}

void walk(const Json& node, std::vector<YouTubeResult>& out) {
    if (node.is_array()) {
        for (const Json& element : node) walk(element, out);
        return;
    }
    if (!node.is_object()) return;
    // The answer keeps document order; the walk goes by key.
    std::vector<std::pair<const std::string*, const Json*>> members;
    for (auto it = node.begin(); it != node.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // Decides the order of the results and which of two equal ids is kept: of members "b" and "a",
    // "a" is walked first whatever the document order. Arrays keep their own order.
    std::ranges::sort(members, [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [key, value] : members) {
        if (*key != "videoRenderer") {
            walk(*value, out);
            continue;
        }
        // The inside of this value is not walked, so a further "videoRenderer" nested in it is not
        // found, even when read_video gives nothing.
        auto video = read_video(*value);
        if (!video) continue;
        if (std::ranges::any_of(out, [&](const YouTubeResult& r) { return r.id == video->id; })) continue;
        out.push_back(std::move(*video));
    }
}

}  // namespace

std::optional<std::uint32_t> parse_length(std::string_view text) {
    std::uint64_t total = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = text.find(':', start);
        // With no colon left the count is npos, which takes the rest of the text. An empty part
        // fails, so "1::2" and "3:" have no length.
        auto part = parse_u32(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (!part) return std::nullopt;
        // "1:02:03" runs 1, 62, 3723. Parts may exceed 59: "90:00" gives 5400.
        total = total * 60 + *part;
        if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::uint32_t(total);
}

std::vector<YouTubeResult> collect_videos(const Json& answer) {
    std::vector<YouTubeResult> out;
    walk(answer, out);
    return out;
}

}  // namespace kavrel::youtube
