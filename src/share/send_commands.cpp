// share_series_items and share_send, and the send task that stages the items and then parks the
// offer for a pull-only peer or pushes it.
#include <fmt/format.h>

#include "lib/log.h"
#include "lib/runtime.h"
#include "share/send.h"

namespace kavrel::share {

namespace {

constexpr std::string_view PEER_GONE =
    "That device is no longer on this network. Check that Share is on there, then try again.";

// Errors are dropped, so a leftover folder never changes the outcome of a send. Without staging
// there is nothing to do.
void remove_staging(const std::optional<std::filesystem::path>& staging) {
    if (!staging) return;
    std::error_code ignored;
    std::filesystem::remove_all(*staging, ignored);
}

// Checks the request, records the transfer and returns its id at once; the send itself runs in the
// background and reports through that record.
Outcome share_send(const Args& args) {
    auto peer_id = TRY(args.get<std::string>("peerId"));
    auto items = TRY(args.get<std::vector<SendItem>>("items"));
    auto shared = TRY(share_state().shared());
    std::optional<Peer> peer;
    {
        // The peer is copied under the lock, so the send keeps its details even if the entry
        // changes or disappears later.
        std::lock_guard lock(shared->peers.mutex);
        auto it = shared->peers.value.find(peer_id);
        if (it != shared->peers.value.end()) peer = it->second;
    }
    if (!peer) return fail(std::string(PEER_GONE));
    if (items.empty()) return fail("Pick at least one volume or chapter.");
    if (items.size() > MAX_SEND_ITEMS) return fail(fmt::format("Send at most {} items at a time.", MAX_SEND_ITEMS));

    Transfer t;
    t.id = new_id();
    t.peer = peer->id;
    t.peer_name = peer->name;
    t.peer_platform = peer->platform;
    for (const auto& item : items) t.items.push_back(item.offer());
    t.status = "preparing";
    t.count = items.size();
    t.created = now_seconds();
    // Copied before t is moved away, because both the task and the answer need it.
    const std::string id = t.id;
    // Recorded before the task starts, so that its first update finds the transfer.
    set_transfer(*shared, std::move(t));
    // The task owns the items and the peer and holds a reference to the shared state, so nothing
    // depends on this call still running. It is mutable so they can be moved on.
    Runtime::instance().spawn_blocking([shared, id, items = std::move(items), peer = std::move(*peer)]() mutable {
        run_send(shared, id, std::move(items), std::move(peer), staging_root());
    });
    return Answer(Json(id));
}

}  // namespace

// Each way out either records a final state or, for a parked offer, leaves the transfer waiting.
// Exceptions from staging and pushing become failures of the transfer, so it does not stay at
// "preparing".
void run_send(const std::shared_ptr<Shared>& shared, const std::string& id, std::vector<SendItem> items, Peer peer,
              const std::optional<std::filesystem::path>& root) {
    Result<Prepared> prepared = fail("");
    try {
        prepared = prepare(root.value_or(staging_root()), id, std::move(items));
    } catch (const std::exception& e) {
        return fail(*shared, id, fmt::format("background task failed: {}", e.what()));
    }
    if (!prepared) return fail(*shared, id, prepared.error());
    // Has to run before the items are moved into the parked offer below.
    update_transfer(*shared, id, change::staged(prepared->items));

    if (peer.pull) {
        // Only the address its presence came from may fetch a parked offer; a pull-only peer known
        // from mDNS alone has none, and its offer could never be fetched.
        if (!peer.ip) {
            remove_staging(prepared->staging);
            log_warn(LOG_TARGET, fmt::format("Kavrel Share: {} unreachable: no address to serve its inbox to", peer.name));
            return fail(*shared, id,
                        fmt::format("Couldn't reach {}. Check that both devices are on the same Wi‑Fi, then try again.",
                                    peer.name));
        }
        {
            std::lock_guard lock(shared->outgoing.mutex);
            // The parked offer takes over the staging folder along with the items. It is therefore
            // not removed on this path: the files are still needed when the peer fetches them.
            shared->outgoing.value.insert_or_assign(
                id, Outgoing{peer.id, peer.ip, "pending", prepared->staging, std::move(prepared->items), {}});
        }
        update_transfer(*shared, id, change::waiting());
        return;
    }

    Result<std::string> status = fail("");
    try {
        status = push(*shared, id, peer, prepared->items);
    } catch (const std::exception& e) {
        status = fail(fmt::format("background task failed: {}", e.what()));
    }
    // Only after push has returned, because uploads read from this folder; it runs after a
    // success, a failure and an exception alike.
    remove_staging(prepared->staging);
    // "declined" and "cancelled" arrive here as statuses too, not as errors.
    if (status) update_transfer(*shared, id, change::finished(*status));
    else fail(*shared, id, status.error());
}

void register_send_commands(CommandTable& table) {
    // The return type is spelled out because TRY's early return and the final Answer have to
    // convert to the same type.
    table.add("share_series_items", RunMode::Pool, [](const Args& a) -> Outcome {
        auto path = TRY(a.get<std::string>("path"));
        auto title = TRY(a.get<std::string>("title"));
        return Answer(Json(series_items(path, title)));
    });
    table.add("share_send", RunMode::Async, share_send);
}

}  // namespace kavrel::share
