#pragma once
// Rich presence in the Discord client: one worker thread owns the local IPC socket, spaces and
// refreshes the sends and reconnects on its own timetable; the commands only post to it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::discord {

inline constexpr std::uint32_t OP_HANDSHAKE = 0;
inline constexpr std::uint32_t OP_FRAME = 1;
inline constexpr std::uint32_t OP_CLOSE = 2;
inline constexpr std::uint32_t MAX_FRAME = 1'048'576;

struct Frame {
    std::uint32_t opcode = 0;
    Json payload;  // null when the payload was not JSON
};

// Header (opcode, length; both little-endian u32) and compact JSON.
std::string encode_frame(std::uint32_t opcode, const Json& payload);

// One open IPC connection.
class Link {
public:
    virtual ~Link() = default;
    virtual Status write(std::uint32_t opcode, const Json& payload) = 0;
    virtual Result<Frame> read() = 0;
};

// A Unix stream socket; reads fail with "oversized frame from Discord" above MAX_FRAME.
class Conn : public Link {
public:
    explicit Conn(int fd) : fd_(fd) {}
    ~Conn() override;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    Status write(std::uint32_t opcode, const Json& payload) override;
    Result<Frame> read() override;

private:
    int fd_;
};

// An answer whose "evt" is "ERROR".
bool is_error_event(const Json& answer);

// Finds Discord's socket, sets 5 s time-outs and performs the handshake.
Result<std::unique_ptr<Link>> connect_discord(const std::string& client_id);

using Clock = std::chrono::steady_clock;

// A message to the worker: an activity, or none to clear.
using Msg = std::optional<Json>;

// What the worker waits on: the next message, a time-out, or the end of the channel.
struct TimedOut {};
struct Closed {};
using Wake = std::variant<Msg, TimedOut, Closed>;

class Mailbox {
public:
    virtual ~Mailbox() = default;
    virtual Clock::time_point now() = 0;
    virtual Wake wait_until(Clock::time_point deadline) = 0;
};

using Connector = std::function<Result<std::unique_ptr<Link>>()>;

// The worker loop; returns when the mailbox closes. `connected` mirrors CONNECTED.
void run_presence(Mailbox& mailbox, const Connector& connect, std::int64_t pid, const std::function<void(bool)>& connected);

// Deep equality that ignores the order of object keys.
bool same_json(const Json& a, const Json& b);

struct PresenceStatus {
    bool configured = false;
    bool connected = false;
};
KAVREL_JSON_RECORD(PresenceStatus, configured, connected)

// The application id of this build; empty when the deployment left it at its placeholder.
std::string discord_application_id();

void discord_presence_set(std::optional<Json> activity);
PresenceStatus discord_presence_status();

void register_discord_commands(CommandTable& table);

}  // namespace kavrel::discord
