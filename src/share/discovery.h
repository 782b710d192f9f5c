#pragma once
// Finding other nodes: the mDNS advertisement of this node and the browser that fills the peer
// table, over the desktop's own mDNS responder (Avahi).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "share/share.h"

namespace kavrel::share {

inline constexpr std::string_view SERVICE_TYPE = "_kavrel._tcp";

// A service instance as the responder resolved it.
struct ResolvedService {
    std::string full_name;
    std::map<std::string, std::string> txt;  // first value of each key
    std::vector<std::string> ipv4;           // in the order the responder gave them
    std::uint16_t port = 0;
};

// The peer a resolved service stands for; nothing for our own service, one without an id, or a
// service that can be neither reached nor pulled by.
std::optional<Peer> peer_from_service(const ResolvedService& service, std::string_view own_id, std::int64_t now);

// "{name without dots, cut} ({first 6 id digits})", short enough for one DNS label.
std::string instance_name(std::string_view node_name, std::string_view device_id);
inline constexpr std::size_t DNS_LABEL_MAX = 63;

class Discovery {
public:
    // Registers this node's service, browses for others and starts the browse thread; the
    // registered instance's full name comes back in `full_name`.
    static Result<std::shared_ptr<Discovery>> advertise(const std::shared_ptr<Shared>& shared, std::uint16_t http_port,
                                                        std::string& full_name);
    ~Discovery();
    // Withdraws the advertisement and ends the responder connection, which ends the browse thread.
    void shutdown();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::share

namespace kavrel::share {

// Services handed to every node this process starts, as if the responder had resolved them; the
// test host's way to introduce two hosts on one machine. The flag's form is comma-separated
// key=value pairs: the TXT keys, plus "ip" (an IPv4 address, may repeat) and "port".
Result<ResolvedService> service_from_flag(std::string_view flag);
void hand_service(ResolvedService service);
void add_handed_peers(Shared& shared);

}  // namespace kavrel::share
