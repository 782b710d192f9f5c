#pragma once
// Remote access through the relay: an agent keeps a WebSocket to the relay, takes relayed requests
// as frames, forwards them to the local OPDS server and streams the answers back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "opds_tunnel/url.h"

namespace kavrel::opds_tunnel {

inline constexpr std::string_view LOG_TARGET = "opds_tunnel";
inline constexpr std::string_view MISSING_TOKEN = "missing account token";
inline constexpr std::string_view POISONED = "poisoned lock: another task failed inside";
// Every forwarded request carries this header; a loopback-only server refuses such requests.
inline constexpr std::string_view RELAYED_HEADER = "x-kavrel-relayed";
inline constexpr std::uint64_t FIRST_RETRY_MS = 500;
inline constexpr std::uint64_t MAX_RETRY_MS = 15'000;
// Body bytes one connection keeps queued for the relay before forwarding tasks wait for room.
inline constexpr std::size_t MAX_QUEUED_BODY = 4 * 1024 * 1024;

using Flag = std::shared_ptr<std::atomic<bool>>;

struct AgentCfg {
    std::string relay_url;
    std::string token;
    std::string local_base;  // "http://127.0.0.1:{port}"
    std::optional<std::string> authorization;
    Flag connected;
    Flag stop;
};

// The running agent's task: abort() ends it at its next wait and cancels its forwarding;
// wait_ended() answers once the agent has ended (false when `limit` passed first).
class AgentTask {
public:
    struct Run;
    explicit AgentTask(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    void abort() const;
    bool wait_ended(std::chrono::milliseconds limit) const;

private:
    std::shared_ptr<Run> run_;
};

struct TunnelHandle {
    AgentTask task;
    Flag connected;
    Flag stop;
};

struct TunnelAgent {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<TunnelHandle> handle;
};
TunnelAgent& tunnel_state();

struct TunnelStatus {
    bool running = false;
    bool connected = false;
};
Json status_json(const TunnelStatus& s);

Result<TunnelStatus> opds_tunnel_start(const std::string& token, const std::string& relay_url, std::uint16_t local_port,
                                       const std::string& username, const std::string& password);
Result<TunnelStatus> opds_tunnel_stop();
Result<TunnelStatus> opds_tunnel_status();
void register_opds_tunnel_commands(CommandTable& table);

// Starts the agent on the async run time; it runs until its stop flag is set or it is aborted.
AgentTask run_agent(AgentCfg cfg);

// "{relay}?token={token}" with the token percent-encoded.
std::string connection_url(const AgentCfg& cfg);
// Each byte outside A-Z, a-z, 0-9 and "-._~" as "%XX".
std::string urlencode(std::string_view text);
// The local URL of a relayed path, or none when the request may not be forwarded.
std::optional<Url> local_url(std::string_view base, std::string_view path);

// A CA certificate file trusted for relay connections beside the system's store (the test host's
// option for a test relay).
void trust_extra_ca(std::optional<std::filesystem::path> file);
// Tests: what a wait between connection attempts really lasts, given the scheduled milliseconds.
using RetryClock = std::function<std::chrono::milliseconds(std::uint64_t scheduled_ms)>;
void set_test_retry_clock(RetryClock clock);

}  // namespace kavrel::opds_tunnel
