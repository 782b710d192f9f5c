#pragma once
// The command permission table of the shell's plug-in commands, resolved when the program is built
// from the grants under web/config. The program's own commands are outside it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kavrel {

struct PermissionEntry {
    bool local = true;                  // pages served from the asset table only
    std::vector<std::string> windows;   // window-label patterns ("*" matches any run of characters)
    std::vector<std::string> webviews;  // web-view label patterns (none granted)
    std::optional<int> scope;           // the command's scope number
};

// Allow and deny lists of JSON objects ({"url": pattern} for the HTTP plug-in and the opener).
struct CommandScope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct PermissionTable {
    // Full command name ("plugin:http|fetch") -> one entry per granting permission.
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> commands;
    std::map<int, CommandScope> scopes;
    std::map<std::string, CommandScope, std::less<>> global_scopes;  // plug-in name -> scope
};

const PermissionTable& permission_table();

// Adds an allow pattern to the scopes of `command`'s entries (the test host's deployment
// addresses). Only before any call is routed: the table is read without a lock.
void allow_in_command_scope(std::string_view command, Json pattern);

// Whether `label` matches a window pattern.
bool label_pattern_matches(std::string_view pattern, std::string_view label);

// The scope a call runs with (its matching entries' command scopes plus the plug-in's global scope),
// or nothing when no entry allows the command for this window and context.
std::optional<CommandScope> resolve_permission(const PermissionTable& table, std::string_view command,
                                               std::string_view window_label, bool local);

namespace generated {
PermissionTable permission_table();  // defined by the build's generated configuration source
}  // namespace generated

}  // namespace kavrel
