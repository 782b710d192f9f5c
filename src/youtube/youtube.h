#pragma once
// YouTube for the music player: the video search and oEmbed look-ups the web view cannot make
// itself, and the small loopback page that hosts YouTube's embeddable player.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::youtube {

struct YouTubeResult {
    std::string id;
    std::string title;
    std::string author;
    std::uint32_t duration = 0;
};
KAVREL_JSON_RECORD(YouTubeResult, id, title, author, duration)

struct YouTubeInfo {
    std::string title;
    std::string author;
    std::string thumbnail;
};
KAVREL_JSON_RECORD(YouTubeInfo, title, author, thumbnail)

// Every "videoRenderer" of a search answer, depth first, object members in byte order of their
// keys; the first result of an id wins.
std::vector<YouTubeResult> collect_videos(const Json& answer);

// "4:05" -> 245; nothing for an empty part, a stray character or an overflow.
std::optional<std::uint32_t> parse_length(std::string_view text);

// Blocking: run them on the blocking pool.
Result<std::vector<YouTubeResult>> youtube_search(const std::string& query);
Result<YouTubeInfo> youtube_oembed(const std::string& url);

// Starts the player page server on first use; the same address for the rest of the run.
Result<std::string> youtube_embed_url();

// The compiled-in player page.
std::string_view player_page();

void register_youtube_commands(CommandTable& table);

}  // namespace kavrel::youtube
