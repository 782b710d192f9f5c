/*
 * Connects commands to the functions that answer, list, cancel and clear transfers. Each handler
 * reads its arguments, obtains the shared state, calls one function and wraps the result as JSON.
 * TRY leaves at the first failure, so a bad argument ends the command before the state is asked
 * for.
 */
#include "share/share.h"

namespace kavrel::share {

namespace {

Outcome share_respond(const Args& args) {
    auto id = TRY(args.get<std::string>("id"));
    auto accept = TRY(args.get<bool>("accept"));
    auto shared = TRY(share_state().shared());
    return Answer(Json(TRY(respond(*shared, id, accept))));
}

Outcome share_incoming(const Args&) {
    auto shared = TRY(share_state().shared());
    return Answer(Json(incoming_list(*shared)));
}

Outcome share_transfers(const Args&) {
    auto shared = TRY(share_state().shared());
    return Answer(Json(transfer_list(*shared)));
}

// The reply is null whatever cancel finds under the id, so a caller learns the effect from the
// transfer's records.
Outcome share_cancel(const Args& args) {
    auto id = TRY(args.get<std::string>("id"));
    auto shared = TRY(share_state().shared());
    cancel(*shared, id);
    return Answer(Json(nullptr));
}

Outcome share_clear_finished(const Args&) {
    auto shared = TRY(share_state().shared());
    clear_finished(*shared);
    return Answer(Json(nullptr));
}

}  // namespace

void register_receive_commands(CommandTable& table) {
    table.add("share_respond", RunMode::AtOnce, share_respond);
    table.add("share_incoming", RunMode::AtOnce, share_incoming);
    table.add("share_transfers", RunMode::AtOnce, share_transfers);
    table.add("share_cancel", RunMode::AtOnce, share_cancel);
    table.add("share_clear_finished", RunMode::AtOnce, share_clear_finished);
}

}  // namespace kavrel::share
