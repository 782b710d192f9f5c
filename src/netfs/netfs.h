#pragma once
// Library roots on network shares: whether a root answers, whether it lies on a network file
// system, and the port checks of the add-network-storage dialog. Nothing here may block a caller
// for long on a share that has gone away.
#include <sys/vfs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::netfs {

struct RootInfo {
    std::string path;     // the root exactly as given
    bool network = false; // on a network or FUSE file system, or the probe timed out
    bool online = false;  // an existing folder that answered in time
    std::string fs;       // "smb", "smb2", "cifs", "nfs", "fuse" or ""

    bool operator==(const RootInfo&) const = default;
};
KAVREL_JSON_RECORD(RootInfo, path, network, online, fs)

struct PortCheck {
    std::uint16_t port = 0;
    bool open = false;

    bool operator==(const PortCheck&) const = default;
};
KAVREL_JSON_RECORD(PortCheck, port, open)

// The network file-system name of a statfs type (low 32 bits compared), "" for any other type.
std::string_view fs_name_for_type(std::uint64_t fs_type);

using StatfsFn = std::function<int(const char*, struct statfs*)>;
// Runs the file-system calls itself and blocks as long as they do. `statfs_fn` defaults to ::statfs.
RootInfo probe_blocking(const std::string& root, const StatfsFn& statfs_fn = {});

using BlockingProbeFn = std::function<RootInfo(const std::string&)>;
// probe_blocking on a thread of its own, abandoned after PROBE_TIMEOUT: a root that does not answer
// by then is taken for an unreachable network root. `blocking` defaults to probe_blocking.
inline constexpr auto PROBE_TIMEOUT = std::chrono::seconds(4);
RootInfo probe(const std::string& root, const BlockingProbeFn& blocking = {});

// All roots probed at the same time; the answer keeps the order of `roots`.
std::vector<RootInfo> library_root_info(const std::vector<std::string>& roots, const BlockingProbeFn& blocking = {});

// A TCP connection to any resolved address of host:port succeeds within CONNECT_TIMEOUT.
inline constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(4);
bool port_open(const std::string& host, std::uint16_t port);

// The first MAX_CHECKED_PORTS ports, checked at the same time, in their order.
inline constexpr std::size_t MAX_CHECKED_PORTS = 8;
std::vector<PortCheck> net_check_ports(const std::string& host, const std::vector<std::uint16_t>& ports);

// Checks the user name, then always fails: shares are mounted by the desktop, not by us.
Status net_mount(const std::string& url, const std::optional<std::string>& user);

void register_netfs_commands(CommandTable& table);

}  // namespace kavrel::netfs
