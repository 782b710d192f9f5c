#pragma once
// What the tunnel tests run against: a fake relay (Python, from the frame tables) and small local
// HTTP servers standing in for the catalogue where a test must see the forwarded request itself.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "lib/json.h"
#include "support/eventually.h"
#include "support/fake_openai.h"

namespace kavrel::opds_tunnel::test {

using namespace std::chrono_literals;

class FakeRelay {
public:
    // With a certificate and key it speaks wss://; port 0 takes any free port.
    explicit FakeRelay(std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls = std::nullopt,
                       int port = 0);
    ~FakeRelay();

    int port() const { return port_; }
    std::string url() const;  // "ws://127.0.0.1:{port}/opds-agent", "wss://" with a certificate

    void send(const Json& frame);
    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    void close();
    void drop();

    // Events as the relay printed them ({"ev": ...}).
    std::vector<Json> events() const;
    std::size_t count(const std::function<bool(const Json&)>& pred) const;
    // Waits until `n` events match; false on timeout.
    bool wait_count(const std::function<bool(const Json&)>& pred, std::size_t n, std::chrono::milliseconds timeout = 10s) const;
    bool wait_opens(std::size_t n, std::chrono::milliseconds timeout = 10s) const;
    bool wait_closes(std::size_t n, std::chrono::milliseconds timeout = 10s) const;

    // Agent frames: the first text frame of that type and id, parsed.
    std::optional<Json> wait_frame(const std::string& type, const std::string& id, std::chrono::milliseconds timeout = 10s) const;
    std::vector<std::string> text_frames() const;
    // Every binary frame as received, prefix included.
    std::vector<std::string> binary_frames() const;
    // The bodies of the binary frames carrying this id's chunk prefix, joined.
    std::string body_of(const std::string& id) const;

private:
    void command(const Json& cmd);
    struct Impl;
    std::shared_ptr<Impl> impl_;
    bool tls_ = false;
    int port_ = -1;
};

struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<http::Header> headers;
    std::string body;
    std::optional<std::string> remote_ip;  // the peer the server counted it toward
    std::uint16_t remote_port = 0;
    std::vector<std::string> values(std::string_view name) const;  // case ignored
};

// Echo: answers 200 with the request body and a few headers (one with a byte above 126), or an
// empty body for "/opds/empty". Endless: streams a body that never ends, one letter per stream
// ('A' for the first), and counts the streams the client cut.
class LocalServer {
public:
    enum class Mode { Echo, Endless };
    explicit LocalServer(Mode mode, const http::ServerLimits& limits = {});
    ~LocalServer();

    std::uint16_t port() const;
    std::vector<SeenRequest> requests() const;
    int streams() const { return streams_->load(); }
    int cut() const { return cut_->load(); }

private:
    std::shared_ptr<http::Server> server_;
    std::thread thread_;
    struct Seen;
    std::shared_ptr<Seen> seen_;
    std::shared_ptr<std::atomic<int>> streams_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> cut_ = std::make_shared<std::atomic<int>>(0);
};

using kavrel::test::eventually;

using kavrel::test::closed_port;
using kavrel::test::listen_port;

// A self-signed certificate for 127.0.0.1 and its key, written into `dir`.
std::pair<std::filesystem::path, std::filesystem::path> make_test_cert(const std::filesystem::path& dir);

}  // namespace kavrel::opds_tunnel::test
