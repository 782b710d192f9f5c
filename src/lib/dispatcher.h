#pragma once
// Routes one call to its row: exact name match, then the row's run mode decides where the body runs.
#include <string>

#include "lib/command_table.h"
#include "lib/runtime.h"

namespace kavrel {

class Dispatcher {
public:
    Dispatcher(const CommandTable& table, Runtime& runtime) : table_(table), runtime_(runtime) {}

    // True when the name is a command: `reply` is then called exactly once, now or later, from any
    // thread. False when no row matches; the caller rejects with not_found_message().
    bool dispatch(const std::string& name, Payload payload, ReplyFn reply) const;

    // dispatch(), answering unknown names with "Command {} not found" through `reply`.
    void invoke(const std::string& name, Payload payload, ReplyFn reply) const;

    static std::string not_found_message(std::string_view name);

private:
    const CommandTable& table_;
    Runtime& runtime_;
};

}  // namespace kavrel
