/*
 * Opens the connection to the local Discord client: it tries a list of possible socket paths in
 * order, keeps the first that connects and belongs to this user, and completes the handshake
 * before handing out the link. Until the handshake is accepted the caller gets only an error, and
 * the socket is closed on the way out.
 */
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "discord/discord.h"

namespace kavrel::discord {

namespace {

// The order is the order of trying: environment folders first, then /tmp, each with its plain,
// Flatpak and Snap locations. With all four variables set that makes 5 × 3 × 10 = 150 paths;
// duplicates are harmless, merely tried again.
std::vector<std::string> candidate_sockets() {
    std::vector<std::string> folders;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (const char* v = std::getenv(name)) folders.emplace_back(v);
    folders.emplace_back("/tmp");
    std::vector<std::string> out;
    for (const auto& folder : folders)
        for (const char* sub : {"", "app/com.discordapp.Discord", "snap.discord"})
            for (int i = 0; i < 10; ++i) {
                std::filesystem::path p = *sub ? std::filesystem::path(folder) / sub : std::filesystem::path(folder);
                out.push_back((p / fmt::format("discord-ipc-{}", i)).string());
            }
    return out;
}

// The shared temporary folder lets any local user create a "discord-ipc-0": only a socket served
// by this same user is Discord's, so nobody else reads what the user is doing.
bool served_by_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies the peer's user id, so the other side cannot choose it; a failed query
    // counts as a foreign socket.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer && peer.uid == ::geteuid();
}

int open_socket(const std::string& path) {
    sockaddr_un addr{};
    // Equal length is refused too, because the copy below includes the terminating zero.
    if (path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The owner is checked before a single byte is sent; either failure closes the descriptor and
    // lets the search go on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !served_by_this_user(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool is_error_event(const Json& answer) {
    // Covers the null payload that Conn::read gives for text that is not JSON.
    if (!answer.is_object()) return false;
    auto evt = answer.find("evt");
    return evt != answer.end() && evt->is_string() && *evt == "ERROR";
}

Result<std::unique_ptr<Link>> connect_discord(const std::string& client_id) {
    int fd = -1;
    for (const auto& path : candidate_sockets())
        if ((fd = open_socket(path)) >= 0) break;
    if (fd < 0) return fail("Discord isn't running");
    // Applied before the handshake, so a peer that accepts but stays silent cannot block this
    // thread forever.
    timeval five{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
    // From here the Conn owns the descriptor, so every early return below closes it.
    auto conn = std::make_unique<Conn>(fd);
    TRY(conn->write(OP_HANDSHAKE, Json{{"v", 1}, {"client_id", client_id}}));
    Frame answer = TRY(conn->read());
    if (answer.opcode == OP_CLOSE || is_error_event(answer.payload))
        return fail(fmt::format("Discord refused the handshake: {}", answer.payload.dump()));
    return std::unique_ptr<Link>(std::move(conn));
}

}  // namespace kavrel::discord
