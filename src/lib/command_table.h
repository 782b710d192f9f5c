#pragma once
// The command table: one row per command, filled by each module with its own rows.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/args.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel {

enum class RunMode {
    AtOnce,  // answered on the calling (main) thread before the handler returns
    Async,   // a task on the async executor
    Pool,    // a task whose body runs on the blocking pool
};

struct Bytes {
    std::vector<std::uint8_t> data;
};

// A successful answer: a JSON value or, for the few binary commands, raw bytes.
using Answer = std::variant<Json, Bytes>;
using Outcome = Result<Answer>;
using ReplyFn = std::function<void(Outcome)>;

using CommandBody = std::function<Outcome(const Args&)>;

// An async body that answers later: it reads its arguments on the executor, hands its work on
// (network calls block, and the executor has few threads) and `reply` is called exactly once,
// from whichever thread finishes. See lib/deferred.h for the usual form.
using DeferredBody = std::function<void(const Args&, ReplyFn)>;

struct CommandRow {
    std::string name;
    RunMode mode;
    CommandBody body;
    DeferredBody deferred;  // set instead of `body` for a deferred async row
    // Runs on the calling thread before a Pool or Async body is queued (a job's start flags).
    std::function<void()> before_queue = {};
};

class CommandTable {
public:
    // Adds a row; a second row of the same name is a programming error and aborts.
    void add(std::string name, RunMode mode, CommandBody body, std::function<void()> before_queue = {});
    // Adds an async row whose body answers later; `before_queue` as for add().
    void add_deferred(std::string name, DeferredBody body, std::function<void()> before_queue = {});
    const CommandRow* find(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return rows_.size(); }

private:
    void insert(CommandRow row);
    std::map<std::string, CommandRow, std::less<>> rows_;
};

// Turns a body's typed result into an answer: records through their to_json, nothing as null.
template <class T>
Outcome answer(Result<T> r) {
    if (!r) return fail(std::move(r).error());
    if constexpr (std::is_same_v<T, Bytes>) return Answer(std::move(*r));
    else return Answer(Json(std::move(*r)));
}
inline Outcome answer(Status r) {
    if (!r) return fail(std::move(r).error());
    return Answer(Json(nullptr));
}

}  // namespace kavrel
