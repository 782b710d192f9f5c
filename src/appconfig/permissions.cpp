/*
 * Decides whether a window may call a plug-in command and with which allow and deny lists. The
 * table is built once, on first use, and shared; allow_in_command_scope edits it in place, so
 * references from permission_table see the additions. resolve_permission reads only the table it
 * is given and returns merged copies.
 */
#include "appconfig/permissions.h"

#include <algorithm>

namespace kavrel {

namespace {
PermissionTable& table_in_force() {
    static PermissionTable table = generated::permission_table();
    return table;
}
}  // namespace

const PermissionTable& permission_table() { return table_in_force(); }

void allow_in_command_scope(std::string_view command, Json pattern) {
    PermissionTable& table = table_in_force();
    auto it = table.commands.find(command);
    if (it == table.commands.end()) return;
    for (const PermissionEntry& e : it->second) {
        // An entry without a scope number has no list to extend. Entries may share a number, hence
        // the duplicate check below.
        if (!e.scope) continue;
        auto& allow = table.scopes[*e.scope].allow;
        if (std::find(allow.begin(), allow.end(), pattern) == allow.end()) allow.push_back(pattern);
    }
}

bool label_pattern_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with backtracking to the last '*'.
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Let the last '*' take one more character and retry. With "*ab" against "aab", 'b'
            // fails at the second 'a', so matching resumes there and succeeds.
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::optional<CommandScope> resolve_permission(const PermissionTable& table, std::string_view command,
                                               std::string_view window_label, bool local) {
    auto it = table.commands.find(command);
    if (it == table.commands.end()) return std::nullopt;
    bool allowed = false;
    CommandScope scope;
    for (const PermissionEntry& e : it->second) {
        // A local-only entry does not count for a page from elsewhere.
        if (e.local && !local) continue;
        bool window_ok = false;
        for (const auto& pattern : e.windows) window_ok = window_ok || label_pattern_matches(pattern, window_label);
        if (!window_ok) continue;
        // Set even without a scope: an allowed call with empty lists differs from nullopt, which
        // means refused.
        allowed = true;
        if (e.scope) {
            if (auto s = table.scopes.find(*e.scope); s != table.scopes.end()) {
                scope.allow.insert(scope.allow.end(), s->second.allow.begin(), s->second.allow.end());
                scope.deny.insert(scope.deny.end(), s->second.deny.begin(), s->second.deny.end());
            }
        }
    }
    if (!allowed) return std::nullopt;
    // "plugin:opener|open_url" -> "opener"
    std::string_view plugin = command;
    if (plugin.starts_with("plugin:")) plugin.remove_prefix(7);
    // Without a '|' the whole remaining name is looked up.
    plugin = plugin.substr(0, plugin.find('|'));
    if (auto g = table.global_scopes.find(plugin); g != table.global_scopes.end()) {
        scope.allow.insert(scope.allow.end(), g->second.allow.begin(), g->second.allow.end());
        scope.deny.insert(scope.deny.end(), g->second.deny.begin(), g->second.deny.end());
    }
    return scope;
}

}  // namespace kavrel
