#include "lib/dispatcher.h"

#include <fmt/format.h>
#include <memory>

#include "lib/deferred.h"

namespace kavrel {

namespace {
// Runs a body, turning an escaped exception into the failure text of the job.
Outcome run_body(const CommandRow& row, const Payload& payload) {
    return run_guarded([&] {
        Args args(row.name, payload);
        return row.body(args);
    });
}

// Starts a deferred body; if it throws before answering, the failure is the answer.
void run_deferred(const CommandRow& row, const Payload& payload, ReplyFn reply) {
    reply = reply_once(std::move(reply));
    Outcome started = run_guarded([&]() -> Outcome {
        Args args(row.name, payload);
        row.deferred(args, reply);
        return Answer(Json());
    });
    if (!started) reply(std::move(started));
}
}  // namespace

std::string Dispatcher::not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

bool Dispatcher::dispatch(const std::string& name, Payload payload, ReplyFn reply) const {
    const CommandRow* row = table_.find(name);
    if (!row) return false;
    switch (row->mode) {
        case RunMode::AtOnce:
            reply(run_body(*row, payload));
            break;
        case RunMode::Async:
        case RunMode::Pool: {
            if (row->before_queue) row->before_queue();
            auto job = [row, payload = std::make_shared<Payload>(std::move(payload)), reply = std::move(reply)]() mutable {
                if (row->deferred) run_deferred(*row, *payload, std::move(reply));
                else reply(run_body(*row, *payload));
            };
            if (row->mode == RunMode::Async) runtime_.spawn(std::move(job));
            else runtime_.spawn_blocking(std::move(job));
            break;
        }
    }
    return true;
}

void Dispatcher::invoke(const std::string& name, Payload payload, ReplyFn reply) const {
    // dispatch() consumes the reply only when the name matches.
    auto shared = std::make_shared<ReplyFn>(std::move(reply));
    if (!dispatch(name, std::move(payload), [shared](Outcome o) { (*shared)(std::move(o)); }))
        (*shared)(fail(not_found_message(name)));
}

}  // namespace kavrel
