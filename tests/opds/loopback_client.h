#pragma once
// A client of a server under test on 127.0.0.1, with time-outs so a stuck server fails the test.
#include <httplib.h>

#include <cstdint>

#include "http/server.h"

namespace kavrel::test {

inline httplib::Client loopback_client(std::uint16_t port) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    c.set_connection_timeout(5, 0);
    return c;
}

// A port that was free a moment ago: tests of other checkouts may run on this machine at the same
// time, so fixed ports collide.
inline std::uint16_t free_loopback_port() {
    auto probe = http::Server::bind("127.0.0.1", 0);
    return probe ? (*probe)->port() : 0;
}

}  // namespace kavrel::test
