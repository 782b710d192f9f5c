/*
 * Turns messages into Discord's frames and back over a stream socket. Since a stream keeps no
 * message boundaries, both directions loop until the exact number of bytes has passed, and reading
 * takes the fixed 8-byte header first to learn how much payload follows.
 */
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "discord/discord.h"

namespace kavrel::discord {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    // Lowest byte first on any host: 1 becomes 01 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string system_error(int code) {
    // A socket time-out reads as EAGAIN.
    return std::strerror(code);
}

Status read_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        // Zero means the peer closed the connection, an error even between frames. A requested
        // size of 0 never gets here, so empty payloads work.
        if (n == 0) return fail("failed to fill whole buffer");
        out += n;
        size -= std::size_t(n);
    }
    return {};
}

}  // namespace

std::string encode_frame(std::uint32_t opcode, const Json& payload) {
    std::string text = payload.dump();
    std::string out;
    out.reserve(8 + text.size());
    put_u32(out, opcode);
    // The length counts the JSON bytes alone: {"v":1} gives 7 in a frame of 15 bytes.
    put_u32(out, std::uint32_t(text.size()));
    out += text;
    return out;
}

Conn::~Conn() {
    if (fd_ >= 0) ::close(fd_);
}

Status Conn::write(std::uint32_t opcode, const Json& payload) {
    std::string bytes = encode_frame(opcode, payload);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an ordinary error instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        sent += std::size_t(n);
    }
    return {};
}

Result<Frame> Conn::read() {
    unsigned char header[8];
    TRY(read_exact(fd_, reinterpret_cast<char*>(header), sizeof header));
    Frame frame;
    frame.opcode = get_u32(header);
    std::uint32_t length = get_u32(header + 4);
    // Checked before the buffer is allocated. The payload stays unread, so the next read on this
    // connection would start in the middle of a frame.
    if (length > MAX_FRAME) return fail("oversized frame from Discord");
    std::string payload(length, '\0');
    TRY(read_exact(fd_, payload.data(), length));
    // The last argument turns parse exceptions off; bad or empty text comes back as discarded and
    // becomes null below, so the opcode still reaches the caller.
    frame.payload = Json::parse(payload, nullptr, false);
    if (frame.payload.is_discarded()) frame.payload = nullptr;
    return frame;
}

}  // namespace kavrel::discord
