/*
 * Keeps the table of known peers current and prepares it for display. A contact from a device
 * creates or refreshes its record through touch_presence, and list_peers drops the records that
 * went quiet before it sorts a copy. Both work on shared.peers under its mutex. The address that
 * such a record is tied to comes from client_ip, which looks behind loopback connections.
 */
#include <algorithm>
#include <charconv>

#include "lib/text.h"
#include "share/share.h"

namespace kavrel::share {

namespace {

constexpr std::int64_t PRESENCE_STALE_AFTER = 30;

std::uint64_t seconds_since_epoch(std::int64_t now) { return now < 0 ? 0 : std::uint64_t(now); }

// now minus then, 0 when `then` lies in the future.
std::uint64_t age(std::int64_t now, std::uint64_t then) {
    const auto n = seconds_since_epoch(now);
    return n > then ? n - then : 0;
}

}  // namespace

Json peer_json(const Peer& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["platform"] = p.platform;
    j["version"] = p.version;
    j["addr"] = p.addr ? Json(*p.addr) : Json(nullptr);
    j["secure"] = p.secure;
    j["pull"] = p.pull;
    j["last_seen"] = p.last_seen;
    return j;
}

std::optional<std::pair<std::uint16_t, std::string>> tls_of(const std::optional<std::string>& port,
                                                             const std::optional<std::string>& fp) {
    if (!port || !fp) return std::nullopt;
    std::string_view digits = *port;
    // from_chars takes no plus sign, so it is removed first: "+443" gives 443, while "443x", "0"
    // and "70000" (too large for 16 bits) are refused.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
    std::string print(trim_unicode_ws(*fp));
    for (auto& c : print) c = ascii_lower(c);
    if (print.size() != 64 || !std::all_of(print.begin(), print.end(), [](char c) {
            return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
        }))
        return std::nullopt;
    return std::make_pair(value, print);
}

void touch_presence(Shared& shared, const Device& device, const std::optional<std::string>& ip) {
    if (device.id.empty() || device.id == shared.me.id) return;
    const std::int64_t now = unix_now();
    bool added = false;
    {
        std::lock_guard lock(shared.peers.mutex);
        auto [it, inserted] = shared.peers.value.try_emplace(device.id);
        added = inserted;
        Peer& p = it->second;
        if (inserted) {
            p.id = device.id;
            p.pull = true;
        }
        // Exactly 30 seconds is still fresh: a record last seen at 100 can be taken over at 131,
        // not at 130. A clock before the epoch makes nothing stale.
        const bool stale = now >= 0 && std::int64_t(age(now, p.last_seen)) > PRESENCE_STALE_AFTER;
        // A record claimed from one address is not taken over from another while it is fresh.
        if (p.ip && p.ip != ip && !stale) return;
        p.ip = ip;
        p.name = first_chars(device.name, 60);
        p.platform = first_chars(device.platform, 20);
        p.version = first_chars(device.version, 20);
        p.last_seen = seconds_since_epoch(now);
    }
    // Sent after the lock is released and just for a new record; a refresh is silent.
    if (added) shared.emitter("share:peers", Json(nullptr));
}

std::vector<Peer> list_peers(Shared& shared) {
    const std::int64_t now = unix_now();
    std::vector<Peer> out;
    {
        std::lock_guard lock(shared.peers.mutex);
        if (now >= 0) {
            // Records with a full_name came from discovery and are kept however old they are; the
            // others live on contacts alone.
            std::erase_if(shared.peers.value, [&](const auto& kv) {
                return kv.second.full_name.empty() && std::int64_t(age(now, kv.second.last_seen)) > PRESENCE_STALE_AFTER;
            });
        }
        for (const auto& [id, p] : shared.peers.value) out.push_back(p);
    }
    std::vector<std::pair<std::string, Peer>> keyed;
    keyed.reserve(out.size());
    // The key is made before p is moved from, because std::move is just a cast and the move
    // happens inside emplace_back. Keys are computed once per peer, not at each comparison.
    for (auto& p : out) keyed.emplace_back(unicode_lower(p.name), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.clear();
    for (auto& [key, p] : keyed) out.push_back(std::move(p));
    return out;
}

// A loopback connection whose port is in tls_peers gets the address stored there. A loopback port
// that is not listed keeps its loopback address, and other addresses are returned without taking
// the lock.
std::optional<std::string> client_ip(const std::optional<std::string>& remote_ip, std::uint16_t remote_port,
                                     TlsPeers& tls_peers) {
    if (!remote_ip) return std::nullopt;
    const bool loopback = remote_ip->rfind("127.", 0) == 0 || *remote_ip == "::1";
    if (loopback) {
        std::lock_guard lock(tls_peers.mutex);
        if (auto it = tls_peers.value.find(remote_port); it != tls_peers.value.end()) return it->second;
    }
    return remote_ip;
}

std::optional<std::string> client_ip(const http::ServerRequest& req, const Shared& shared) {
    return client_ip(req.remote_ip(), req.remote_port(), *shared.tls_peers);
}

}  // namespace kavrel::share
