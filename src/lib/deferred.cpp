/*
 * Keeps a background job's exceptions from escaping its thread and its reply from being sent
 * twice.
 */
#include "lib/deferred.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

namespace kavrel {

Outcome run_guarded(const Work& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        return fail(fmt::format("background task failed: {}", e.what()));
    } catch (...) {
        return fail("background task failed: unknown error");
    }
}

ReplyFn reply_once(ReplyFn reply) {
    // Shared by all copies of the returned function; exchange lets one caller through even when
    // threads race.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, reply = std::move(reply)](Outcome o) {
        if (!done->exchange(true)) reply(std::move(o));
    };
}

}  // namespace kavrel
