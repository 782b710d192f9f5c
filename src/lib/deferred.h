#pragma once
// The usual deferred async body: the arguments are read on the async executor, the work (which may
// block on the network) runs on the blocking pool, and its outcome is the answer.
//   table.add_deferred("name", on_blocking_pool([](const Args& a) -> Result<Work> {
//       auto x = TRY(a.get<std::string>("x"));
//       return Work([x] { return answer(do_it(x)); });
//   }));
#include <functional>

#include "lib/command_table.h"
#include "lib/runtime.h"

namespace kavrel {

using Work = std::function<Outcome()>;

// Runs `work`; an exception that escapes becomes the failure "background task failed: {}".
Outcome run_guarded(const Work& work);

// `reply` wrapped so that only its first call goes through.
ReplyFn reply_once(ReplyFn reply);

template <class Read>
DeferredBody on_blocking_pool(Read read) {
    return [read = std::move(read)](const Args& args, ReplyFn reply) {
        Result<Work> work = read(args);
        if (!work) {
            reply(fail(std::move(work).error()));
            return;
        }
        Runtime::instance().spawn_blocking(
            [work = std::move(*work), reply = std::move(reply)] { reply(run_guarded(work)); });
    };
}

}  // namespace kavrel
