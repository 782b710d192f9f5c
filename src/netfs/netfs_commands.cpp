/*
 * Binds three command names to the network-share functions; a handler returns early through TRY
 * when an argument cannot be read.
 */
#include "netfs/netfs.h"

namespace kavrel::netfs {

void register_netfs_commands(CommandTable& table) {
    // A hanging root holds this handler for about PROBE_TIMEOUT, as library_root_info joins its
    // probe threads before it returns.
    table.add("library_root_info", RunMode::Pool, [](const Args& a) -> Outcome {
        auto roots = TRY(a.get<std::vector<std::string>>("roots"));
        return Answer(Json(library_root_info(roots)));
    });
    table.add("net_check_ports", RunMode::Pool, [](const Args& a) -> Outcome {
        auto host = TRY(a.get<std::string>("host"));
        auto ports = TRY(a.get<std::vector<std::uint16_t>>("ports"));
        return Answer(Json(net_check_ports(host, ports)));
    });
    table.add("net_mount", RunMode::Pool, [](const Args& a) -> Outcome {
        auto url = TRY(a.get<std::string>("url"));
        auto user = TRY(a.opt<std::string>("user"));
        return answer(net_mount(url, user));
    });
}

}  // namespace kavrel::netfs
