/*
 * Keeps one process-wide table from service name to base address, filled with the public hosts and
 * changeable at run time. Lookups, replacements and listings lock the same mutex, so they may come
 * from different threads. Only names already in the table can be read or replaced; nothing here
 * adds one.
 */
#include "http/service_addresses.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kavrel::http {

namespace {
struct Table {
    std::mutex mutex;
    // The transparent comparator lets find() take a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> addresses = {
        {std::string(MANGADEX_API), "https://api.mangadex.org"},
        {std::string(MANGADEX_COVERS), "https://uploads.mangadex.org/covers"},
        {std::string(MANGADEX_UPLOADS), "https://uploads.mangadex.org/"},
        {std::string(GITHUB_API), "https://api.github.com"},
        {std::string(OFFLINE_MT_CATALOGUE), "https://firefox.settings.services.mozilla.com"},
        {std::string(OFFLINE_MT_ATTACHMENTS), "https://firefox-settings-attachments.cdn.mozilla.net"},
        {std::string(YOUTUBE_WEB), "https://www.youtube.com"},
    };
};

Table& table() {
    static Table t;
    return t;
}
}  // namespace

std::string service_address(std::string_view name) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.addresses.find(name);
    if (it == t.addresses.end()) {
        std::fprintf(stderr, "unknown service address %.*s\n", int(name.size()), name.data());
        std::abort();
    }
    // Copied while the lock is still held, so a later replacement cannot change what the caller
    // got.
    return it->second;
}

Status set_service_address(std::string_view name, std::string address) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.addresses.find(name);
    if (it == t.addresses.end()) return fail(fmt::format("unknown service: {}", name));
    it->second = std::move(address);
    return {};
}

Status set_service_address_from_flag(std::string_view flag) {
    // Splits at the first '=', so the address may hold more of them: "x=y=z" gives name "x" and
    // address "y=z".
    auto eq = flag.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail(fmt::format("expected NAME=URL, got {}", flag));
    return set_service_address(flag.substr(0, eq), std::string(flag.substr(eq + 1)));
}

std::vector<std::string> service_names() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> out;
    for (const auto& [name, address] : t.addresses) out.push_back(name);
    return out;
}

}  // namespace kavrel::http
