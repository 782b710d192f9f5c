#include "lib/command_table.h"

#include <cstdio>
#include <cstdlib>

namespace kavrel {

void CommandTable::add(std::string name, RunMode mode, CommandBody body, std::function<void()> before_queue) {
    if (rows_.contains(name)) {
        std::fprintf(stderr, "command %s registered twice\n", name.c_str());
        std::abort();
    }
    auto key = name;
    rows_.emplace(std::move(key), CommandRow{std::move(name), mode, std::move(body), std::move(before_queue)});
}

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
