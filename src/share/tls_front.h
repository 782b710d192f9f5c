#pragma once
// The TLS front: terminates TLS on the TLS port with the node's certificate and hands the plain
// bytes to the node's own HTTP server in this process (the server on `http_port`), each stream
// under its client's own address.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/result.h"
#include "share/share.h"

namespace boost::asio {
class io_context;
}

namespace kavrel::share {

inline constexpr std::size_t MAX_RELAYS = 32;

// How long a relay may wait on its client and how many one address may hold: a client that never
// finishes its handshake or its first request head, many times over, would otherwise take every
// relay. Tests shorten the times.
struct TlsFrontLimits {
    std::chrono::milliseconds handshake{10'000};  // from the connection's start
    std::chrono::milliseconds first_head{5'000};  // the first request head, from the handshake's end
    std::size_t max_per_client = 8;
};

// Ends the front's loop; fired before the loop waits, it ends the loop as soon as it starts.
class StopSignal {
public:
    void fire();
    // The front thread's side: false when the signal has already fired.
    bool attach(boost::asio::io_context* ioc);
    void detach();

private:
    std::mutex mutex_;
    boost::asio::io_context* ioc_ = nullptr;
    bool fired_ = false;
};

// Binds `port` (any free port when it is taken) and starts the front thread. The server on
// `http_port` must be one of this process's: a relay finds no other to hand its stream to.
Result<TlsFront> start_tls_front(const TlsIdentity& identity, std::uint16_t http_port, std::uint16_t port = TLS_PORT,
                                 const TlsFrontLimits& limits = {});

}  // namespace kavrel::share
