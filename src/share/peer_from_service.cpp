/*
 * Turns a resolved discovery record into a Peer and builds the instance name a device goes by. The
 * conversion yields nothing when the record has no id, carries our own id, or lacks an address
 * that the role needs. Other absent text entries fall back to defaults.
 */
#include <fmt/format.h>

#include "share/discovery.h"

namespace kavrel::share {

namespace {

const std::string* txt_value(const ResolvedService& s, const char* key) {
    auto it = s.txt.find(key);
    return it == s.txt.end() ? nullptr : &it->second;
}

std::optional<std::string> txt_opt(const ResolvedService& s, const char* key) {
    if (const auto* v = txt_value(s, key)) return *v;
    return std::nullopt;
}

}  // namespace

std::optional<Peer> peer_from_service(const ResolvedService& service, std::string_view own_id, std::int64_t now) {
    const auto* id = txt_value(service, "id");
    if (!id || *id == own_id) return std::nullopt;
    const auto* role = txt_value(service, "role");
    const bool pull = role && *role == "pull";

    std::optional<std::string> chosen;
    for (const auto& a : service.ipv4) {
        if (a.rfind("169.254.", 0) != 0) {
            chosen = a;
            break;
        }
    }
    if (!chosen && !service.ipv4.empty()) chosen = service.ipv4.front();
    if (!chosen && !pull) return std::nullopt;

    Peer p;
    p.id = *id;
    p.pull = pull;
    if (!pull) p.addr = fmt::format("{}:{}", *chosen, service.port);
    if (!pull && chosen) {
        // HTTPS has its own port on the same host. If either entry is absent or malformed, the
        // peer stays without TLS and `secure` is false.
        if (auto t = tls_of(txt_opt(service, "tls"), txt_opt(service, "fp")))
            p.tls = std::make_pair(fmt::format("{}:{}", *chosen, t->first), t->second);
    }
    p.secure = p.tls.has_value();
    p.name = txt_opt(service, "name").value_or("Kavrel");
    p.platform = txt_opt(service, "platform").value_or("");
    p.version = txt_opt(service, "app").value_or("");
    p.last_seen = now < 0 ? 0 : std::uint64_t(now);
    p.full_name = service.full_name;
    return p;
}

std::string instance_name(std::string_view node_name, std::string_view device_id) {
    std::string dotless;
    for (char c : node_name)
        if (c != '.') dotless += c;
    std::string name = first_chars(dotless, 40);
    const std::string suffix = fmt::format(" ({})", device_id.substr(0, 6));
    // Longer labels make the responder refuse the name, and discovery would be off.
    const std::size_t room = DNS_LABEL_MAX - std::min(DNS_LABEL_MAX, suffix.size());
    if (name.size() > room) {
        // Steps back over UTF-8 continuation bytes, so a character straddling the limit is dropped
        // whole instead of being split.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name + suffix;
}

}  // namespace kavrel::share
