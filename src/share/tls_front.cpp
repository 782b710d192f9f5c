#include "share/tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "http/server.h"
#include "share/identity.h"

namespace kavrel::share {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t RELAY_BUFFER = 256 * 1024;

class Relay;

// The relays open at once, in total and per client address, and those still waiting on their
// client: its handshake or its first request head. Everything runs on the front's one thread, so
// no lock guards it.
struct Places {
    std::size_t total = 0;
    std::unordered_map<std::string, std::size_t> per_client;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::weak_ptr<Relay>> waiting;  // oldest first
    std::unordered_map<std::string, std::size_t> waiting_per_client;
};

void count_down(std::unordered_map<std::string, std::size_t>& counts, const std::string& client) {
    if (auto it = counts.find(client); it != counts.end() && --it->second == 0) counts.erase(it);
}

Result<std::shared_ptr<asio::ssl::context>> server_context(const TlsIdentity& identity) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* raw = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1)
        return fail(openssl_error("TLS versions"));
    SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_use_certificate_ASN1(raw, int(identity.cert.size()),
                                     reinterpret_cast<const unsigned char*>(identity.cert.data())) != 1)
        return fail(openssl_error("certificate"));
    const auto* k = reinterpret_cast<const unsigned char*>(identity.key.data());
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, long(identity.key.size()));
    EVP_PKEY* key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (!key) return fail(openssl_error("private key"));
    int used = SSL_CTX_use_PrivateKey(raw, key);
    EVP_PKEY_free(key);
    if (used != 1 || SSL_CTX_check_private_key(raw) != 1) return fail(openssl_error("private key"));
    return ctx;
}

Result<int> bind_listener(std::uint16_t port) {
    std::string error;
    for (std::uint16_t p : {port, std::uint16_t(0)}) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(std::strerror(errno));
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(p);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0) return fd;
        error = fmt::format("bind 0.0.0.0:{}: {}", p, std::strerror(errno));
        ::close(fd);
    }
    return fail(error);
}

// One relayed connection; it ends when both of its callbacks chains have let go of it. Its plain
// bytes reach the HTTP server over a socketpair the server adopts for the client's own address,
// so the server caps and reports the real peer.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    Relay(tcp::socket socket, asio::ssl::context& ctx, std::string client, std::uint16_t client_port,
          std::shared_ptr<Places> places, std::uint16_t http_port, const TlsFrontLimits& limits)
        : tls_(std::move(socket), ctx),
          local_(tls_.get_executor()),
          timer_(tls_.get_executor()),
          up_(RELAY_BUFFER),
          down_(RELAY_BUFFER),
          client_(std::move(client)),
          client_port_(client_port),
          places_(std::move(places)),
          http_port_(http_port),
          limits_(limits) {}

    ~Relay() {
        give_back_place();
    }

    // Takes its place among the relays, waiting on its client.
    void take_place() {
        placed_ = true;
        ++places_->total;
        ++places_->per_client[client_];
        waiting_ = places_->next++;
        places_->waiting[*waiting_] = weak_from_this();
        ++places_->waiting_per_client[client_];
    }

    const std::string& client() const { return client_; }

    void start() {
        boost::system::error_code ec;
        tls_.next_layer().set_option(tcp::no_delay(true), ec);
        close_after(limits_.handshake);
        tls_.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec || self->closed_) return self->close_all();
            // A head sent a byte at a time would hold the relay as long as the HTTP server waits;
            // the first one must come whole, soon.
            self->close_after(self->limits_.first_head);
            self->connect_local();
        });
    }

private:
    // Replaces the deadline that is running, if any.
    void close_after(std::chrono::milliseconds limit) {
        timer_.expires_after(limit);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->close_all();
        });
    }

    // Follows the client's bytes until the first blank line, the end of the first head.
    void watch_first_head(const char* data, std::size_t n) {
        static constexpr char END[] = "\r\n\r\n";
        for (std::size_t i = 0; i < n && head_matched_ < 4; ++i) {
            if (data[i] == END[head_matched_]) {
                ++head_matched_;
            } else {
                head_matched_ = data[i] == '\r' ? 1 : 0;
            }
        }
        if (head_matched_ == 4) {
            timer_.cancel();
            stop_waiting();
        }
    }

    void stop_waiting() {
        if (!waiting_) return;
        places_->waiting.erase(*waiting_);
        count_down(places_->waiting_per_client, client_);
        waiting_.reset();
    }

    void give_back_place() {
        if (!placed_) return;
        placed_ = false;
        stop_waiting();
        --places_->total;
        count_down(places_->per_client, client_);
    }

    void connect_local() {
        auto server = http::Server::listening_on(http_port_);
        int pair[2];
        if (!server || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return close_all();
        // Room for a few relay buffers, so the relay goes on decrypting while the server writes.
        const int room = int(4 * RELAY_BUFFER);
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        boost::system::error_code ec;
        local_.assign(asio::local::stream_protocol(), pair[0], ec);
        if (ec) {
            ::close(pair[0]);
            ::close(pair[1]);
            return close_all();
        }
        if (!server->adopt(pair[1], client_, client_port_)) return close_all();
        // Reads past the first one must not wait (read_at_hand); the asynchronous ones are unaffected.
        tls_.next_layer().non_blocking(true, ec);
        if (ec) return close_all();
        pump_up();
        pump_down();
    }

    // Client to HTTP server. The client's end is passed on as the end of writing.
    void pump_up() {
        if (up_error_) return end_up(std::exchange(up_error_, {}));
        tls_.async_read_some(asio::buffer(up_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            if (ec) return self->end_up(ec);
            n += self->read_at_hand(n);
            if (self->head_matched_ < 4) self->watch_first_head(self->up_.data(), n);
            asio::async_write(self->local_, asio::buffer(self->up_.data(), n),
                              [self](boost::system::error_code ec, std::size_t) {
                                  if (ec) return self->close_all();
                                  self->pump_up();
                              });
        });
    }

    // A read yields one TLS record (16 KiB) at most; what more has arrived already is decrypted
    // behind it, so the HTTP server is woken once for a buffer full instead of once per record.
    // Not while an answer is being written: a read may have to send (a key update), and the
    // stream takes one writer at a time. An error waits until the bytes before it are passed on.
    std::size_t read_at_hand(std::size_t have) {
        std::size_t added = 0;
        while (!writing_down_ && have + added < up_.size()) {
            boost::system::error_code ec;
            const std::size_t n = tls_.read_some(asio::buffer(up_.data() + have + added, up_.size() - have - added), ec);
            if (ec) {
                if (ec != asio::error::would_block && ec != asio::error::try_again) up_error_ = ec;
                break;
            }
            added += n;
        }
        return added;
    }

    void end_up(boost::system::error_code ec) {
        if (closed_) return;
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            boost::system::error_code ignored;
            local_.shutdown(asio::local::stream_protocol::socket::shutdown_send, ignored);
            return;
        }
        close_all();
    }

    // HTTP server to client; the server ending its side ends the relay.
    void pump_down() {
        local_.async_read_some(asio::buffer(down_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            if (ec) return self->close_all();
            self->writing_down_ = true;
            asio::async_write(self->tls_, asio::buffer(self->down_.data(), n),
                              [self](boost::system::error_code ec, std::size_t) {
                                  self->writing_down_ = false;
                                  if (ec) return self->close_all();
                                  self->pump_down();
                              });
        });
    }

public:
    void close_all() {
        if (closed_) return;
        closed_ = true;
        give_back_place();
        boost::system::error_code ignored;
        timer_.cancel();
        tls_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        tls_.next_layer().close(ignored);
        local_.close(ignored);
    }

private:
    asio::ssl::stream<tcp::socket> tls_;
    asio::local::stream_protocol::socket local_;
    asio::steady_timer timer_;
    std::vector<char> up_;
    std::vector<char> down_;
    std::string client_;
    std::uint16_t client_port_;
    std::shared_ptr<Places> places_;
    std::uint16_t http_port_;
    TlsFrontLimits limits_;
    boost::system::error_code up_error_;  // the client's end or failure, met behind bytes still to pass on
    bool writing_down_ = false;  // an answer is being written to the client
    int head_matched_ = 0;  // bytes of the blank line that ends the first head seen so far
    std::optional<std::uint64_t> waiting_;  // its key among the relays waiting on their client
    bool placed_ = false;
    bool closed_ = false;
};

struct Front {
    tcp::acceptor& acceptor;
    std::shared_ptr<asio::ssl::context> ctx;
    std::shared_ptr<Places> places;
    std::uint16_t http_port;
    TlsFrontLimits limits;

    void accept_next() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                boost::system::error_code addr_ec;
                auto remote = socket.remote_endpoint(addr_ec);
                auto client = addr_ec ? std::string() : remote.address().to_string();
                const auto mine = places->per_client.find(client);
                const bool refused = addr_ec ||
                                     (mine != places->per_client.end() && mine->second >= limits.max_per_client) ||
                                     (places->total >= MAX_RELAYS && !make_way_for(client));
                if (refused) {
                    boost::system::error_code ignored;
                    socket.close(ignored);
                } else {
                    auto relay = std::make_shared<Relay>(std::move(socket), *ctx, std::move(client), remote.port(),
                                                         places, http_port, limits);
                    relay->take_place();
                    relay->start();
                }
            }
            accept_next();
        });
    }

    // A client with nothing waiting is always taken, so a few addresses that keep every relay in
    // its handshake cannot lock the others out: the oldest waiting relay of the address with the
    // most of them is closed for it. Relays that carry requests are never closed for another.
    bool make_way_for(const std::string& client) {
        if (places->waiting_per_client.contains(client)) return false;
        std::size_t most = 0;
        for (const auto& [address, count] : places->waiting_per_client) most = std::max(most, count);
        for (const auto& [key, waiting] : places->waiting) {
            auto relay = waiting.lock();
            if (!relay) continue;
            const auto held = places->waiting_per_client.find(relay->client());
            if (held == places->waiting_per_client.end() || held->second != most) continue;
            relay->close_all();
            break;
        }
        return places->total < MAX_RELAYS;
    }
};

void front_loop(int listen_fd, std::shared_ptr<asio::ssl::context> ctx, std::shared_ptr<StopSignal> stop,
                std::uint16_t http_port, TlsFrontLimits limits) {
    try {
        asio::io_context ioc(1);
        tcp::acceptor acceptor(ioc);
        boost::system::error_code ec;
        acceptor.assign(tcp::v4(), listen_fd, ec);
        if (ec) {
            ::close(listen_fd);
            return;
        }
        if (!stop->attach(&ioc)) return;
        Front front{acceptor, ctx, std::make_shared<Places>(), http_port, limits};
        front.accept_next();
        ioc.run();
        stop->detach();
    } catch (const std::exception&) {
        stop->detach();
    }
}

}  // namespace

void StopSignal::fire() {
    std::lock_guard lock(mutex_);
    fired_ = true;
    if (ioc_) ioc_->stop();
}

bool StopSignal::attach(asio::io_context* ioc) {
    std::lock_guard lock(mutex_);
    if (fired_) return false;
    ioc_ = ioc;
    return true;
}

void StopSignal::detach() {
    std::lock_guard lock(mutex_);
    ioc_ = nullptr;
}

Result<TlsFront> start_tls_front(const TlsIdentity& identity, std::uint16_t http_port, std::uint16_t port, const TlsFrontLimits& limits) {
    auto ctx = TRY(server_context(identity));
    int fd = TRY(bind_listener(port));
    if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return fail(std::strerror(errno));
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    TlsFront front;
    front.stop = std::make_shared<StopSignal>();
    front.port = ntohs(bound.sin_port);
    try {
        std::thread(front_loop, fd, ctx, front.stop, http_port, limits).detach();
    } catch (const std::exception& e) {
        ::close(fd);
        return fail(e.what());
    }
    return front;
}

}  // namespace kavrel::share
