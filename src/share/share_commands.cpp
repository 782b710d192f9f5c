#include <mutex>

#include "app/app_dirs.h"
#include "lib/event_sink.h"
#include "share/send.h"
#include "share/share.h"

namespace kavrel::share {

ShareState& share_state() {
    static ShareState* state = new ShareState();  // lives as long as the process; nothing stops the node at exit
    return *state;
}

Result<std::shared_ptr<Shared>> ShareState::shared() {
    std::lock_guard lock(mutex);
    if (!running) return fail(std::string(OFF_MESSAGE));
    return running->shared;
}

namespace {

// Events only queue on their way to the front end, so a node's lock may be held while emitting.
void emit_to_front_end(std::string_view name, const Json& payload) { emit_event(name, payload); }

// Call with the state's lock held.
void stop_current(ShareState& state) {
    if (!state.running) return;
    auto old = std::move(*state.running);
    state.running.reset();
    stop_running(std::move(old));
}

Outcome share_start(const Args& args) {
    auto name = TRY(args.get<std::string>("name"));
    auto roots = TRY(args.get<std::vector<std::string>>("roots"));
    auto identity = load_identity(app_dirs_from_env().data);
    // Staging folders do not end with the process: what an earlier run left goes at the first start.
    static std::once_flag stale_cleared;
    std::call_once(stale_cleared, [] { clear_stale_staging(staging_root()); });
    auto& state = share_state();
    std::lock_guard lock(state.mutex);
    stop_current(state);
    auto running = start(emit_to_front_end, device_id(), name, std::move(roots), std::move(identity));
    if (!running) return fail(running.error());
    auto status = status_of(&*running);
    state.running = std::move(*running);
    return Answer(Json(status));
}

Outcome share_stop(const Args&) {
    auto& state = share_state();
    std::lock_guard lock(state.mutex);
    stop_current(state);
    return Answer(Json(status_of(nullptr)));
}

Outcome share_status(const Args&) {
    auto& state = share_state();
    std::lock_guard lock(state.mutex);
    return Answer(Json(status_of(state.running ? &*state.running : nullptr)));
}

Outcome share_set_roots(const Args& args) {
    auto roots = TRY(args.get<std::vector<std::string>>("roots"));
    auto shared = TRY(share_state().shared());
    std::lock_guard lock(shared->roots.mutex);
    shared->roots.value = std::move(roots);
    return Answer(Json(nullptr));
}

Outcome share_peers(const Args&) {
    auto shared = TRY(share_state().shared());
    Json out = Json::array();
    for (const auto& p : list_peers(*shared)) out.push_back(peer_json(p));
    return Answer(std::move(out));
}

}  // namespace

void register_share_commands(CommandTable& table) {
    table.add("share_start", RunMode::AtOnce, share_start);
    table.add("share_stop", RunMode::AtOnce, share_stop);
    table.add("share_status", RunMode::AtOnce, share_status);
    table.add("share_set_roots", RunMode::AtOnce, share_set_roots);
    table.add("share_peers", RunMode::AtOnce, share_peers);
}

}  // namespace kavrel::share
