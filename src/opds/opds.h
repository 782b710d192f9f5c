#pragma once
// The OPDS catalogue: e-readers browse the organized library and download or stream its volumes.
#include <array>
#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "archive/zip_archive.h"
#include "http/server.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::opds {

inline constexpr std::uint16_t DEFAULT_PORT = 4568;
inline constexpr std::size_t MAX_IN_FLIGHT = 64;
inline constexpr std::uint64_t CLIENT_WINDOW_SECS = 300;
inline constexpr std::size_t DEVICE_NAME_MAX = 60;
inline constexpr std::string_view POISONED = "OPDS state poisoned";
inline constexpr std::string_view NEED_PASSWORD = "Set a password before sharing on your network.";
inline constexpr std::string_view NAV_TYPE = "application/atom+xml;profile=opds-catalog;kind=navigation";
inline constexpr std::string_view ACQ_TYPE = "application/atom+xml;profile=opds-catalog;kind=acquisition";

struct ClientInfo {
    std::string ip;
    std::string name;
    std::uint64_t last_seen = 0;
    std::uint64_t requests = 0;
    std::uint64_t downloads = 0;
    std::string last_activity;
};
Json client_json(const ClientInfo& c);

struct ClientLog {
    std::mutex mutex;
    std::map<std::string, ClientInfo> clients;
};

struct SeriesEntry {
    std::string id;
    std::string title;
    std::filesystem::path dir;
};
using SeriesList = std::shared_ptr<const std::vector<SeriesEntry>>;

struct Companion;

struct Credentials {
    std::string user;
    std::string password;
    std::array<unsigned char, 32> token_digest{};  // SHA-256 of the Basic token they make
    static Credentials of(std::string user, std::string password);
};

struct Ctx {
    std::vector<std::string> roots;
    std::optional<Credentials> credentials;
    std::shared_ptr<ClientLog> clients;
    std::shared_ptr<Companion> companion;
    std::uint16_t port = 0;
    bool local = false;

    SeriesList series();
    std::optional<SeriesEntry> find_series(std::string_view id);

    std::mutex series_mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, SeriesList>> series_cache;

    // The root feed depends on the series list alone: rendered once per list.
    std::mutex root_feed_mutex;
    SeriesList root_feed_for;
    std::shared_ptr<const std::string> root_feed_body;

    // A series feed is kept while the series list is the same one and the series' volume folder
    // keeps its time (a volume added, removed or replaced by a rename changes it).
    struct SeriesFeed {
        std::int64_t folder_sec = 0;
        std::int64_t folder_nsec = 0;
        std::shared_ptr<const std::string> body;
    };
    std::mutex series_feed_mutex;
    SeriesList series_feeds_for;
    std::map<std::string, SeriesFeed, std::less<>> series_feeds;

    // The volume folder of a series with its links resolved, kept while the series list is the
    // same one: every download and page is checked against it.
    std::optional<std::filesystem::path> volume_dir(const SeriesEntry& series);
    std::mutex volume_dirs_mutex;
    SeriesList volume_dirs_for;
    std::map<std::filesystem::path, std::filesystem::path> volume_dirs;
};

struct Running {
    std::shared_ptr<http::Server> server;
    std::shared_ptr<ClientLog> clients;
    std::shared_ptr<Companion> companion;
    std::optional<std::thread> accept;
    std::uint16_t port = 0;
    bool local = false;
    bool auth = false;
};

struct OpdsServer {
    std::mutex mutex;
    std::optional<Running> running;
};
OpdsServer& opds_state();

struct OpdsStatus {
    bool running = false;
    std::uint16_t port = 0;
    bool auth = false;
    std::vector<std::string> urls;
    static OpdsStatus running_status(std::uint16_t port, bool auth, bool local);
};
Json status_json(const OpdsStatus& s);

// Commands.
Result<OpdsStatus> opds_start(const std::vector<std::string>& roots, std::uint16_t port, const std::string& username,
                              const std::string& password, const std::string& bind);
OpdsStatus opds_stop();
OpdsStatus opds_status();
Result<std::vector<ClientInfo>> opds_clients();
Result<std::string> opds_qr(const std::string& url);
void register_opds_commands(CommandTable& table);
void stop_running(Running running);

// Unix seconds; tests move it to check the client window.
std::uint64_t unix_now();
void set_test_clock(std::optional<std::uint64_t> now);

std::string client_key(std::string_view ip, std::string_view device);
std::string device_name(const std::vector<http::Header>& headers);
void note_client(ClientLog& log, std::string_view ip, std::string_view device, std::string_view label, bool is_download);
http::Header header(std::string_view name, std::string_view value);

// Request side.
void handle_request(http::ServerRequest& req, Ctx& ctx);
bool authorized(const std::vector<http::Header>& headers, const Credentials& creds);
bool host_allowed(std::string_view host, std::uint16_t port);
void serve_root_feed(http::ServerRequest& req, Ctx& ctx);
void serve_series_feed(http::ServerRequest& req, Ctx& ctx, std::string_view id);
std::string root_feed(const std::vector<SeriesEntry>& series);
std::optional<std::string> series_feed(Ctx& ctx, std::string_view id);

struct ByteRange {
    std::uint64_t start;
    std::uint64_t end;  // inclusive
};
// The first range of a Range header when it can be served; an unusable one means the whole file.
std::optional<ByteRange> usable_range(std::string_view value, std::uint64_t size);
std::optional<std::filesystem::path> resolve_volume(Ctx& ctx, std::string_view reference);
void serve_file(http::ServerRequest& req, Ctx& ctx, std::string_view reference);
void serve_cover(http::ServerRequest& req, Ctx& ctx, std::string_view id);
void serve_volume_cover(http::ServerRequest& req, Ctx& ctx, std::string_view reference);
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> first_image_in_zip(const std::filesystem::path& path);
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> first_image_in_archive(const std::filesystem::path& path);
std::string thumb_key(const std::filesystem::path& path);

// What the routes read of a request target (request_target.cpp).
// An optional "+" then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
// The target up to its first "?" or "#", without the "/" at its end, however many.
std::string_view normalised_path(std::string_view target);
// The page of a page request: the first "page=" pair of the query after the first "?" or "#".
std::optional<std::uint64_t> page_number(std::string_view target);
// The first piece of the target, split at every "?" and "&", that starts with "name="; an empty
// or malformed value counts as absent.
std::optional<std::uint64_t> query_number(std::string_view target, std::string_view name);

// Codecs and page order.
std::string_view acquisition_mime(const std::filesystem::path& path);
std::size_t page_count_cached(const std::filesystem::path& path);
std::vector<std::string> zip_image_names(const archive::ZipArchive& zip);
// The image entries in page order (natural order of their names), with their indices.
struct ZipPage {
    std::string name;
    std::uint64_t index = 0;
};
std::vector<ZipPage> zip_image_pages(const archive::ZipArchive& zip);
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);
std::string xml_escape(std::string_view s);
std::string percent_encode(std::string_view s);
std::string percent_decode(std::string_view s);

}  // namespace kavrel::opds
