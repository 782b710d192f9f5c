/*
 * Stores command rows by name and looks them up. Both add forms go through insert, which stops the
 * process on a duplicate name; a row carries either a body or a deferred body, and the other stays
 * empty.
 */
#include "lib/command_table.h"

#include <cstdio>
#include <cstdlib>

namespace kavrel {

void CommandTable::add(std::string name, RunMode mode, CommandBody body, std::function<void()> before_queue) {
    insert(CommandRow{std::move(name), mode, std::move(body), {}, std::move(before_queue)});
}

void CommandTable::add_deferred(std::string name, DeferredBody body, std::function<void()> before_queue) {
    insert(CommandRow{std::move(name), RunMode::Async, {}, std::move(body), std::move(before_queue)});
}

void CommandTable::insert(CommandRow row) {
    if (rows_.contains(row.name)) {
        std::fprintf(stderr, "command %s registered twice\n", row.name.c_str());
        std::abort();
    }
    // Copied first, since the row, name included, is moved from in the same call.
    auto key = row.name;
    rows_.emplace(std::move(key), std::move(row));
}

// The pointer stays valid while the table lives, as map nodes do not move on later inserts.
const CommandRow* CommandTable::find(std::string_view name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(rows_.size());
    for (const auto& [name, row] : rows_) out.push_back(name);
    return out;
}

}  // namespace kavrel
