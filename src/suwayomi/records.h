/*
 * Plain records that carry values read from the server's JSON to the command answers. The readers
 * fill them leniently, so an empty string or a zero often means that the server's member was
 * absent or had another type.
 */
#pragma once
// What the Suwayomi commands answer, fields in the order the front end receives them.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.h"

namespace kavrel::suwayomi {

struct SourceInfo {
    // Text, because the server may send the id as a string or a number; sources() drops entries
    // where it is empty.
    std::string id;
    std::string name;
    std::string lang;
    std::string display_name;
    std::string icon_url;
    std::string base_url;
};
KAVREL_JSON_RECORD(SourceInfo, id, name, lang, display_name, icon_url, base_url)

struct SearchManga {
    // search_rows drops rows whose id is 0, the value v_i64 gives for anything unreadable.
    std::int64_t id = 0;
    std::string title;
    std::string url;
    std::string thumbnail_url;
    bool in_library = false;
};
KAVREL_JSON_RECORD(SearchManga, id, title, url, thumbnail_url, in_library)

struct MangaMeta {
    std::string title;
    std::string author;
    std::string artist;
    std::string real_url;
};
KAVREL_JSON_RECORD(MangaMeta, title, author, artist, real_url)

struct ChapterPages {
    // A double, so that a chapter such as 10.5 keeps its fraction.
    double number = 0;
    std::int64_t page_count = 0;
    std::string name;
};
KAVREL_JSON_RECORD(ChapterPages, number, page_count, name)

struct PingResult {
    bool connected = false;
    // Can be absent even when connected is true, since the version comes from a separate request.
    std::optional<std::string> version;
    std::uint64_t sources = 0;
    // The error text of the failed source list request; absent when connected.
    std::optional<std::string> message;
};
KAVREL_JSON_RECORD(PingResult, connected, version, sources, message)

}  // namespace kavrel::suwayomi
