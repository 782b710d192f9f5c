/*
 * Reads a reader address into a ReaderQuery and never reports an error: a missing, unknown or
 * malformed part leaves a default or becomes 0. parse_reader_query cuts the text between '?' and
 * '#' at each '&' and passes the numeric values to parse_query_index.
 */
#include <charconv>

#include "reader/reader_scheme.h"

namespace kavrel::reader {

std::uint64_t parse_query_index(std::string_view value) {
    // from_chars accepts no plus sign, so one is dropped: "+7" gives 7, while "++7" and "-7" give
    // 0.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return 0;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Trailing text ("7x") and numbers too large for 64 bits give 0 as well.
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    return n;
}

ReaderQuery parse_reader_query(std::string_view uri) {
    ReaderQuery q;
    auto mark = uri.find('?');
    if (mark == std::string_view::npos) return q;
    std::string_view query = uri.substr(mark + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view key = piece.substr(0, eq), value = piece.substr(eq + 1);
            // A repeated key keeps its last value, except tp, which stays on once one of them is
            // "1".
            if (key == "p") q.p = value;
            else if (key == "c") q.c = parse_query_index(value);
            else if (key == "pg") q.pg = parse_query_index(value);
            else if (key == "tp") q.page_thumb = q.page_thumb || value == "1";
            else if (key == "t") q.chapter_thumb = value != "0";
            else if (key == "v") q.v = value;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return q;
}

}  // namespace kavrel::reader
