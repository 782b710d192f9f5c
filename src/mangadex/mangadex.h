#pragma once
// MangaDex volume covers: the series is matched by its titles, one cover is chosen per wanted
// volume, and covers are baked into CBZ volumes as their first entry. Every network call blocks;
// run these on the blocking pool. Nothing is kept between calls.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/client.h"
#include "http/query.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::mangadex {

// ---- title matching (title_match.cpp) ----

// NFKD without combining marks, full lower-casing, "+" as " plus ", only a-z, 0-9, kana and CJK
// ideographs kept, white space collapsed.
std::string normalize_text(std::string_view text);

// Gestalt pattern matching of two texts over their code points: 2·matches / total length.
double ratio_str(std::string_view ours, std::string_view theirs);

// The candidate's title is ours with something that reads like a sequel marker.
bool looks_like_sequel(std::string_view ours, std::string_view theirs);

// The titles of a manga's "attributes": "title" values, then "altTitles" values, keys in byte order.
std::vector<std::string> candidate_titles(const Json& attributes);

// ---- the API (md_client.cpp) ----

// A client with the user agent "Quillbrook/0.1" and a 60-second limit on each whole request;
// bodies longer than `max_body` are not read.
http::Client client(std::optional<std::size_t> max_body = std::nullopt);

// GET of the API base followed by `path` and the form-encoded query; up to 3 attempts (400 ms,
// then 800 ms apart), each failing on no answer or a body that is not JSON. The status is ignored.
std::optional<Json> md_get(const http::Client& client, std::string_view path, const http::Query& query);

// ---- cover choice (resolve_covers.cpp) ----

struct ChosenCover {
    std::string file_name;
    std::string locale;  // empty when the cover has none
    std::string url;
};

using CoverMap = std::unordered_map<std::int64_t, ChosenCover>;

// Lower is preferred: ja, en, fr, any other, none.
std::uint8_t locale_rank(const Json& locale);

// The best matching manga's covers for the wanted volumes; an empty map on any failure.
CoverMap resolve_covers(const std::vector<std::string>& names, const std::set<std::int64_t>& wanted,
                        std::int64_t volume_count);

// (volume, URL) per map entry, in the map's own order.
std::vector<std::pair<std::int64_t, std::string>> cover_urls(const CoverMap& covers);

// ---- baking (insert_covers.cpp, rewrite_cbz.cpp) ----

// "!0000_cover_{locale}.{ext}", with the locale kept to ASCII letters, digits and "-" and the
// extension taken from the file name only when it is 1 to 8 ASCII letters or digits ("jpg" else).
std::string cover_entry_name(std::string_view locale, std::string_view file_name);

// Where a volume is rewritten before it replaces the original: "….cbz.covertmp".
std::filesystem::path cover_temp_path(const std::filesystem::path& volume);

// Rewrites the CBZ with the cover entry first and every other entry after it, all deflated.
// On failure the volume is unchanged and no temporary file remains.
Status rewrite_cbz_with_cover(const std::filesystem::path& volume, const std::string& entry_name,
                              std::span<const std::uint8_t> cover);

// Downloads the cover (3 attempts) and bakes it into the volume.
Status insert_cover(const http::Client& client, const std::filesystem::path& volume, const ChosenCover& cover);

using VolumeList = std::vector<std::pair<std::int64_t, std::filesystem::path>>;
using CoverProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Covers every volume that has a chosen cover, one after another; (volume, URL) of each success.
std::vector<std::pair<std::int64_t, std::string>> insert_covers(const CoverMap& covers, const VolumeList& volumes,
                                                                const CoverProgress& progress);

// ---- the commands (add_volume_covers.cpp, mangadex_commands.cpp) ----

struct CoverBakeResult {
    std::uint64_t added = 0;
    std::uint64_t total = 0;
};
KAVREL_JSON_RECORD(CoverBakeResult, added, total)

// Bakes covers into the organized CBZ volumes of one series; progress as "organize:progress".
Result<CoverBakeResult> add_volume_covers(const std::filesystem::path& series, const std::string& title);

// The cover URLs of the wanted volumes of a series, for the front end.
std::vector<std::pair<std::int64_t, std::string>> resolve_volume_covers(const std::string& series_name,
                                                                        const std::vector<std::int64_t>& vols,
                                                                        std::int64_t vol_count);

void register_mangadex_commands(CommandTable& table);

}  // namespace kavrel::mangadex
