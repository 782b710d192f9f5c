/*
 * The constructor starts the node with a fixed id and collects event names through a callback, and
 * the destructor stops whatever is still running. A test may stop the node itself, but must then
 * empty the optional. The accessors read through that optional, so they need a node that has
 * started.
 */
#pragma once
// A share node started in the test process, and plain sockets to poke at it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "share/share.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

namespace kavrel::share::test_support {

struct Node {
    kavrel::test::TempDir data;
    std::optional<Running> running;
    std::mutex events_mutex;
    std::vector<std::string> events;

    explicit Node(bool with_tls = true, std::string name = "Test node") {
        // Without an identity the node starts with TLS off, and tls_port() then gives 0.
        auto identity = with_tls ? load_identity(data.path()) : std::nullopt;
        // The callback keeps a pointer to this object, so a Node has to stay where it was built.
        auto r = start([this](std::string_view n, const Json&) {
            // Events may arrive on the node's own threads.
            std::lock_guard lock(events_mutex);
            events.emplace_back(n);
        }, "0123456789abcdef", name, {}, identity);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        if (r) running = std::move(*r);
    }
    ~Node() {
        if (running) stop_running(std::move(*running));
    }
    Shared& shared() { return *running->shared; }
    std::uint16_t port() const { return running->port; }
    std::uint16_t tls_port() const { return running->tls ? running->tls->port : 0; }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(30, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }
};

using kavrel::test::closed_within;
using kavrel::test::connect_tcp;

}  // namespace kavrel::share::test_support
