/*
 * Finds out which TCP ports of a host accept a connection. net_check_ports gives each port a
 * thread running port_open, which resolves the host and passes its addresses to connects until one
 * succeeds. The threads share only the vector of answers, which is read after they have been
 * joined.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "netfs/netfs.h"

namespace kavrel::netfs {

namespace {

// One connection attempt, bounded by CONNECT_TIMEOUT; the socket is closed at once either way.
bool connects(const addrinfo& ai) {
    // Non-blocking, so that the wait is bounded by poll below and not by the system's own connect
    // timeout.
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        using clock = std::chrono::steady_clock;
        // Fixed once, so a signal does not restart the wait: interrupted after 1 s, the next poll
        // gets about 3000 ms.
        const auto deadline = clock::now() + CONNECT_TIMEOUT;
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // A negative timeout would make poll wait without limit.
            if (left < 0) left = 0;
            int n = ::poll(&p, 1, int(left));
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                // Writable only means that the attempt has ended; SO_ERROR tells a connection from
                // a refusal.
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
            break;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool port_open(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return false;
    bool open = false;
    // The time limit applies per address, so two silent addresses take about 8 s.
    for (addrinfo* ai = list; ai && !open; ai = ai->ai_next) open = connects(*ai);
    ::freeaddrinfo(list);
    return open;
}

std::vector<PortCheck> net_check_ports(const std::string& host, const std::vector<std::uint16_t>& ports) {
    const std::size_t n = std::min(ports.size(), MAX_CHECKED_PORTS);
    // Sized before the threads start and not resized, so each can write its own element without a
    // lock.
    std::vector<std::optional<PortCheck>> answers(n);
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            threads.emplace_back([&answers, host, port = ports[i], i] {
                try {
                    answers[i] = PortCheck{port, port_open(host, port)};
                } catch (...) {
                    // Leaves this port out of the answer.
                }
            });
        } catch (const std::system_error&) {
            // A port whose thread cannot start is missing from the answer.
        }
    }
    for (auto& t : threads) t.join();
    std::vector<PortCheck> out;
    out.reserve(n);
    for (auto& a : answers)
        if (a) out.push_back(*a);
    return out;
}

}  // namespace kavrel::netfs
