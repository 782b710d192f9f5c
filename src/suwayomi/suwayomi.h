#pragma once
// The client of the user's Suwayomi server: probe, sources, search, manga details, chapter
// lists and source icons. Every function builds its own client and blocks on the network; the
// commands run them on the blocking pool.
#include <optional>
#include <string>
#include <vector>

#include "lib/command_table.h"
#include "suwayomi/records.h"
#include "suwayomi/rest.h"

namespace kavrel::suwayomi {

// The server's built-in local source: "lang" "localsourcelang", or an id that reads as "0".
bool is_local_source(const Json& source);

// The hits of a search answer ("mangaList"), those without a usable id left out.
std::vector<SearchManga> search_rows(const Json& answer);

// A chapter's "chapterNumber": a number, or a string that is a decimal number as a whole.
std::optional<double> chapter_number(const Json& chapter);

PingResult ping(const Conn& conn);
Result<std::vector<SourceInfo>> sources(const Conn& conn);
Result<std::vector<SearchManga>> search(const Conn& conn, const std::string& source_id, const std::string& query);
Result<std::vector<SearchManga>> search_author(const Conn& conn, const std::string& source_id,
                                               const std::string& author);
// `online` absent counts as true: the server refreshes from the source first.
Result<MangaMeta> manga_meta(const Conn& conn, std::int64_t manga_id, std::optional<bool> online);
Result<std::vector<ChapterPages>> chapter_pages(const Conn& conn, std::int64_t manga_id, std::optional<bool> online);
// The icon at `path` fitted to 64 × 64 as "data:image/png;base64,…".
// "No icon" for a blank path, with no request made.
Result<std::string> icon_data(const Conn& conn, const std::string& path);

// The server address and login every Suwayomi command takes first ("baseUrl", "username", "password").
Result<Conn> read_conn(const Args& a);

void register_suwayomi_commands(CommandTable& table);

}  // namespace kavrel::suwayomi
