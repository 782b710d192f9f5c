/*
 * Keeps a process-wide list of services given by hand and turns it into entries of a node's peer
 * table. service_from_flag parses one flag into a service, hand_service appends it to the list,
 * and add_handed_peers passes a copy of each entry through peer_from_service. A service has to be
 * handed over before the node starts, because start() reads the list once.
 */
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "share/discovery.h"

namespace kavrel::share {

namespace {

Guarded<std::vector<ResolvedService>>& handed() {
    static Guarded<std::vector<ResolvedService>> h;
    return h;
}

}  // namespace

Result<ResolvedService> service_from_flag(std::string_view flag) {
    ResolvedService s;
    while (!flag.empty()) {
        const auto comma = flag.find(',');
        const std::string_view pair = flag.substr(0, comma);
        // Without a comma the pair is the whole rest and the flag becomes empty, which ends the
        // loop.
        flag = comma == std::string_view::npos ? std::string_view() : flag.substr(comma + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) return fail(fmt::format("peer entry without '=': {}", pair));
        const std::string key(pair.substr(0, eq));
        const std::string value(pair.substr(eq + 1));
        if (key == "ip") {
            s.ipv4.push_back(value);
        } else if (key == "port") {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s.port);
            // The number must fill the whole value and fit 16 bits: "80x" and "70000" are both
            // refused.
            if (ec != std::errc() || end != value.data() + value.size()) return fail(fmt::format("bad peer port: {}", value));
        } else {
            s.txt.try_emplace(key, value);
        }
    }
    s.full_name = fmt::format("{} (handed)", s.txt.contains("name") ? s.txt["name"] : "peer");
    return s;
}

void hand_service(ResolvedService service) {
    auto& h = handed();
    std::lock_guard lock(h.mutex);
    h.value.push_back(std::move(service));
}

void add_handed_peers(Shared& shared) {
    std::vector<ResolvedService> services;
    {
        auto& h = handed();
        std::lock_guard lock(h.mutex);
        // Copied so that the list's lock is released before the peer table's lock is taken.
        services = h.value;
    }
    for (const auto& s : services) {
        auto peer = peer_from_service(s, shared.me.id, unix_now());
        if (!peer) continue;
        std::lock_guard lock(shared.peers.mutex);
        shared.peers.value.insert_or_assign(peer->id, std::move(*peer));
    }
}

}  // namespace kavrel::share
