#pragma once
// Kavrel Share: the LAN-sharing node. Its identity, the running node's state, and its commands.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "share/records.h"

namespace kavrel::share {

inline constexpr std::string_view APP_VERSION = KAVREL_VERSION;
inline constexpr std::string_view PLATFORM = "linux";
inline constexpr std::string_view OFF_MESSAGE = "Kavrel Share is off. Turn it on in Share, then try again.";
inline constexpr std::string_view START_FAILED =
    "Couldn't start Kavrel Share. Restart Kavrel, then turn Share on again.";
inline constexpr std::uint16_t HTTP_PORT = 4570;
inline constexpr std::uint16_t TLS_PORT = 4571;
inline constexpr std::size_t MAX_HANDLERS = 32;
inline constexpr std::string_view IDENTITY_FILE = "share-identity.json";
inline constexpr std::string_view LOG_TARGET = "share";

// Reads a Device leniently (unknown keys skipped) but strictly formed: a key given twice, a
// missing required key, a wrong type or anything after the object is an error.
Result<Device> read_device(std::string_view text);
Result<Device> device_from(const Json& j);

// One known device of the peer table.
struct Peer {
    std::string id;
    std::string name;
    std::string platform;
    std::string version;
    std::optional<std::string> addr;                         // "ip:port" of its HTTP service
    std::optional<std::pair<std::string, std::string>> tls;  // "ip:port" of its TLS service, fingerprint
    bool secure = false;
    bool pull = false;
    std::uint64_t last_seen = 0;
    std::string full_name;          // its mDNS instance; empty when known by presence only
    std::optional<std::string> ip;  // where its last accepted presence came from
};
Json peer_json(const Peer& p);

template <class T>
struct Guarded {
    std::mutex mutex;
    T value;
};

// Which TLS client stands behind each loopback port the TLS front relays over.
using TlsPeers = Guarded<std::map<std::uint16_t, std::string>>;
using Emitter = std::function<void(std::string_view, const Json&)>;

// The state of a running node, shared by its threads and the commands.
struct Shared {
    Device me;
    Guarded<std::vector<std::string>> roots;
    Guarded<std::map<std::string, Peer>> peers;
    Guarded<std::map<std::string, Incoming>> incoming;
    std::uint64_t offers_arrived = 0;  // under incoming's lock: the order offers came in
    Guarded<std::map<std::string, Outgoing>> outgoing;
    Guarded<std::map<std::string, Transfer>> transfers;
    Guarded<std::set<std::string>> cancelled;
    std::shared_ptr<TlsPeers> tls_peers;
    Emitter emitter;

    // Hands the event over; a payload that does not serialise goes out as null.
    template <class T>
    void emit(std::string_view name, const T& payload) const {
        Json j;
        try {
            j = payload;
        } catch (const std::exception&) {
            j = nullptr;
        }
        if (emitter) emitter(name, j);
    }
};

struct TlsIdentity {
    std::string cert;  // DER
    std::string key;   // PKCS#8 DER
    std::string fp;    // fingerprint of cert
};

class StopSignal;
struct TlsFront {
    std::shared_ptr<StopSignal> stop;
    std::uint16_t port = 0;
};

class Discovery;

struct Running {
    std::string full_name;
    std::shared_ptr<Discovery> daemon;
    std::shared_ptr<http::Server> server;
    std::shared_ptr<Shared> shared;
    std::optional<TlsFront> tls;
    std::uint16_t port = 0;
};

struct ShareStatus {
    bool running = false;
    std::string id;
    std::string name;
    std::string platform;
    std::uint16_t port = 0;
    std::uint16_t tls_port = 0;
    std::string fingerprint;
    bool discovery = false;
    std::vector<std::string> urls;
};
KAVREL_JSON_RECORD(ShareStatus, running, id, name, platform, port, tls_port, fingerprint, discovery, urls)

// The managed state: the running node, if any.
struct ShareState {
    std::mutex mutex;
    std::optional<Running> running;

    Result<std::shared_ptr<Shared>> shared();
};
ShareState& share_state();

// Ids and names.
std::string new_id();
std::string device_id();
std::string fingerprint(std::string_view bytes);
std::string computer_name();
std::optional<std::string> lan_ip();
// The machine identifier that device ids derive from; a test host sets its own, so two hosts on
// one machine are two devices.
void set_machine_id(std::optional<std::string> id);

// Unix time in seconds, negative before 1970; tests may replace the clock.
std::int64_t unix_now();
void set_clock_for_tests(std::function<std::int64_t()> clock);

// The first `count` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t count);

// The identity in `data_dir`, made and saved when missing or unusable; nothing without a folder
// or when a new one cannot be saved.
std::optional<TlsIdentity> load_identity(const std::optional<std::filesystem::path>& data_dir);

Result<Running> start(Emitter emitter, std::string device_id, std::string_view requested_name,
                      std::vector<std::string> roots, std::optional<TlsIdentity> identity);
void stop_running(Running running);
ShareStatus status_of(const Running* running);

// The protocol's entry point: answers one request of the node's HTTP server.
void handle_request(std::unique_ptr<http::ServerRequest> req, const std::shared_ptr<Shared>& shared);
void respond_json(http::ServerRequest& req, int status, const Json& value);
void respond_error(http::ServerRequest& req, int status, std::string_view message);
std::string query_param(std::string_view query);
// "{id}/{index}" after a route's prefix; the index is decimal, with at most one leading "+".
std::optional<std::pair<std::string, std::uint64_t>> id_and_index(std::string_view rest);

// The address of the peer behind a request, seen through the TLS front when it came that way.
std::optional<std::string> client_ip(const http::ServerRequest& req, const Shared& shared);
std::optional<std::string> client_ip(const std::optional<std::string>& remote_ip, std::uint16_t remote_port,
                                     TlsPeers& tls_peers);

// Peers.
std::optional<std::pair<std::uint16_t, std::string>> tls_of(const std::optional<std::string>& port,
                                                             const std::optional<std::string>& fp);
void touch_presence(Shared& shared, const Device& device, const std::optional<std::string>& ip);
// Drops presence peers silent for more than 30 seconds and lists the rest by name.
std::vector<Peer> list_peers(Shared& shared);

// share_start, share_stop, share_status, share_set_roots, share_peers.
void register_share_commands(CommandTable& table);

// Receiving: the routes of offers and uploads, and where accepted files go.
void new_offer(http::ServerRequest& req, Shared& shared);
void offer_state(http::ServerRequest& req, Shared& shared, const std::string& id);
void cancel_offer(http::ServerRequest& req, Shared& shared, const std::string& id);
void upload(http::ServerRequest& req, Shared& shared, const std::string& id, std::uint64_t index);
// One file or folder name made safe from a peer's text, or none.
std::optional<std::string> clean_name(std::string_view text);
std::optional<Destination> dest_for(const std::vector<std::string>& roots, const OfferItem& item);
// The answer to an offer, made on the main thread.
Result<Incoming> respond(Shared& shared, const std::string& id, bool accept);
std::vector<Incoming> incoming_list(Shared& shared);

// Transfer records: every change is followed by "share:transfer".
using ::kavrel::fail;
void set_transfer(Shared& shared, Transfer transfer);
using TransferChange = std::function<void(Transfer&)>;
void update_transfer(Shared& shared, const std::string& id, const TransferChange& change);
namespace change {
TransferChange staged(const std::vector<SendItem>& prepared);
TransferChange waiting();
TransferChange finished(std::string status);
TransferChange sending();
TransferChange item_finished(std::uint64_t bytes);
TransferChange current_item(std::string name);
}  // namespace change
void fail(Shared& shared, const std::string& id, const std::string& message);
bool is_cancelled(Shared& shared, const std::string& id);
std::vector<Transfer> transfer_list(Shared& shared);
void cancel(Shared& shared, const std::string& id);
void clear_finished(Shared& shared);
// share_respond, share_incoming, share_transfers, share_cancel, share_clear_finished.
void register_receive_commands(CommandTable& table);

}  // namespace kavrel::share
