// opds_tunnel_start, opds_tunnel_stop and opds_tunnel_status: the agent's control side.
#include <fmt/format.h>

#include "http/client.h"
#include "lib/text.h"
#include "opds_tunnel/opds_tunnel.h"

namespace kavrel::opds_tunnel {

namespace {

constexpr auto STOP_WAIT = std::chrono::seconds(5);

void stop_handle(TunnelHandle& h) {
    h.stop->store(true);
    h.task.abort();
}

// Runs `body` under the agent lock; a failure inside leaves the lock marked as poisoned.
template <class Body>
Result<TunnelStatus> locked(Body body) {
    auto& state = tunnel_state();
    std::lock_guard lock(state.mutex);
    if (state.poisoned) return fail(std::string(POISONED));
    try {
        return body(state);
    } catch (...) {
        state.poisoned = true;
        return fail(std::string(POISONED));
    }
}

}  // namespace

TunnelAgent& tunnel_state() {
    static TunnelAgent* state = new TunnelAgent();  // lives as long as the process
    return *state;
}

Json status_json(const TunnelStatus& s) {
    return Json{{"running", s.running}, {"connected", s.connected}};
}

Result<TunnelStatus> opds_tunnel_start(const std::string& token, const std::string& relay_url, std::uint16_t local_port,
                                       const std::string& username, const std::string& password) {
    if (trim_unicode_ws(token).empty()) return fail(std::string(MISSING_TOKEN));
    return locked([&](TunnelAgent& state) -> Result<TunnelStatus> {
        if (state.handle) {
            stop_handle(*state.handle);
            state.handle.reset();
        }
        // The server trims the name it checks, so the name sent must be trimmed the same way.
        const auto user = std::string(trim_unicode_ws(username));
        AgentCfg cfg;
        cfg.relay_url = relay_url;
        cfg.token = token;
        cfg.local_base = fmt::format("http://127.0.0.1:{}", local_port);
        if (!user.empty() || !password.empty()) cfg.authorization = http::basic_authorization(user, password);
        cfg.connected = std::make_shared<std::atomic<bool>>(false);
        cfg.stop = std::make_shared<std::atomic<bool>>(false);
        auto connected = cfg.connected;
        auto stop = cfg.stop;
        state.handle.emplace(TunnelHandle{run_agent(std::move(cfg)), connected, stop});
        return TunnelStatus{true, false};
    });
}

Result<TunnelStatus> opds_tunnel_stop() {
    std::optional<AgentTask> stopped;
    auto status = locked([&](TunnelAgent& state) -> Result<TunnelStatus> {
        if (state.handle) {
            stop_handle(*state.handle);
            stopped = state.handle->task;
            state.handle.reset();
        }
        return TunnelStatus{};
    });
    // Stopped means ended: an agent still loading certificates or closing its TLS connection
    // would otherwise run on while the process exits and OpenSSL is torn down under it. The
    // cancelled agent ends at its next step; the limit only guards against a stalled run time.
    if (stopped) (void)stopped->wait_ended(STOP_WAIT);
    return status;
}

Result<TunnelStatus> opds_tunnel_status() {
    return locked([](TunnelAgent& state) -> Result<TunnelStatus> {
        if (!state.handle) return TunnelStatus{};
        return TunnelStatus{true, state.handle->connected->load()};
    });
}

namespace {

Outcome status_answer(Result<TunnelStatus> r) {
    if (!r) return fail(std::move(r).error());
    return Answer(status_json(*r));
}

Outcome cmd_start(const Args& args) {
    auto token = TRY(args.get<std::string>("token"));
    auto relay_url = TRY(args.get<std::string>("relayUrl"));
    auto local_port = TRY(args.get<std::uint16_t>("localPort"));
    auto username = TRY(args.get_or<std::string>("username", ""));
    auto password = TRY(args.get_or<std::string>("password", ""));
    return status_answer(opds_tunnel_start(token, relay_url, local_port, username, password));
}

}  // namespace

void register_opds_tunnel_commands(CommandTable& table) {
    table.add("opds_tunnel_start", RunMode::AtOnce, cmd_start);
    table.add("opds_tunnel_stop", RunMode::AtOnce, [](const Args&) { return status_answer(opds_tunnel_stop()); });
    table.add("opds_tunnel_status", RunMode::AtOnce, [](const Args&) { return status_answer(opds_tunnel_status()); });
}

}  // namespace kavrel::opds_tunnel
