#pragma once
// Sending: the shareable items of a series, staging them, the client that talks to peers, pushes
// to peers that receive, and the routes that serve offers parked for pull-only peers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "share/share.h"

namespace kavrel::share {

inline constexpr std::size_t MAX_SEND_ITEMS = 2000;

// The items of a series that can be sent: its organized volumes, then its chapters.
std::vector<SendItem> series_items(const std::filesystem::path& series, const std::string& title);
// The sizes of the folder's direct entries added up; subfolders are not descended into.
std::uint64_t dir_size(const std::filesystem::path& folder);
Result<SendItem> send_item_from(const Json& j);
void to_json(Json& j, const SendItem& item);
void from_json(const Json& j, SendItem& item);  // throws on a malformed item (the bridge's reading)

// Staging: chapter folders packed into CBZ files in a private folder under the application cache.
// Folders are made 0700 and files 0600, and no link is followed inside it.
struct Prepared {
    std::vector<SendItem> items;
    std::optional<std::filesystem::path> staging;
};
// "share-staging" under the cache folder; without one, a folder of this user's own under the
// system's temporary folder.
std::filesystem::path staging_root();
// Removes what an earlier run left in the staging root.
void clear_stale_staging(const std::filesystem::path& root);
Result<Prepared> prepare(const std::filesystem::path& root, const std::string& id, std::vector<SendItem> items);
Status pack_folder(const std::filesystem::path& folder, const std::filesystem::path& target);

// The client of one push. Failures before any answer head keep curl's code so that TLS errors
// (a refused certificate among them) can be told from connections that were never made.
struct PeerFailure {
    std::string text;
    int code = 0;  // CURLcode
};
struct PeerReply {
    int status = 0;
    std::string body;
    std::optional<std::string> body_error;
};
// Fills the buffer with the next bytes of an upload; 0 at the end, an error aborts the upload.
using UploadSource = std::function<Result<std::size_t>(std::span<char>)>;

class PeerClient {
public:
    PeerClient(PeerClient&&) noexcept;
    PeerClient& operator=(PeerClient&&) noexcept;
    ~PeerClient();

    // A small request; `timeout` bounds the whole exchange (zero: none).
    std::expected<PeerReply, PeerFailure> send(std::string_view method, const std::string& url, std::string body,
                                               std::chrono::milliseconds timeout) const;
    // A PUT of `length` bytes pulled from `source` in chunks of UPLOAD_CHUNK, with no overall limit.
    std::expected<PeerReply, PeerFailure> put(const std::string& url, std::uint64_t length,
                                              const UploadSource& source) const;

    struct Impl;
    explicit PeerClient(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};
inline constexpr std::size_t UPLOAD_CHUNK = 256 * 1024;
inline constexpr auto PEER_CONNECT_TIMEOUT = std::chrono::seconds(5);

// HTTPS that accepts exactly the certificate whose DER SHA-256 is `fingerprint` (any case).
Result<PeerClient> pinned_client(std::string_view fingerprint);
Result<PeerClient> plain_client();
bool is_pin_failure(const PeerFailure& failure);

// The push's clock and its one-second wait, replaced by tests.
struct PushClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void set_push_clock_for_tests(std::optional<PushClock> clock);

// Offers the prepared items to the peer and uploads what it accepts: the final status, or the
// message the transfer fails with.
Result<std::string> push(Shared& shared, const std::string& id, const Peer& peer, const std::vector<SendItem>& items);

// share_series_items, share_send.
void register_send_commands(CommandTable& table);
// The send of a transfer already recorded; runs on the calling thread until it ends.
void run_send(const std::shared_ptr<Shared>& shared, const std::string& id, std::vector<SendItem> items, Peer peer,
              const std::optional<std::filesystem::path>& staging_root);

// The routes of pull-only peers.
void inbox(http::ServerRequest& req, Shared& shared, std::string_view query);
void inbox_answer(http::ServerRequest& req, Shared& shared, const std::string& id);
void pull(http::ServerRequest& req, const std::shared_ptr<Shared>& shared, const std::string& id, std::uint64_t index,
          std::string_view query);
// "attachment; filename=" and the name in double quotes, its own double quotes made single.
std::string content_disposition(std::string_view name);

}  // namespace kavrel::share
