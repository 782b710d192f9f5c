/*
 * Gives the tunnel tests a relay they can script and HTTP servers they can inspect. FakeRelay
 * forks a Python process, writes it one JSON command per line and has a reader thread turn its
 * output lines into an event list guarded by one mutex. The wait methods sleep on a condition
 * variable that the reader signals, while the frame and body accessors filter a copy of the list.
 * LocalServer serves on its own thread, records each request before answering it, and counts
 * endless streams and their cuts in shared atomics. Both destructors first make the other side end
 * and then join the thread.
 */
#include "opds_tunnel/relay_fixture.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "lib/digest.h"
#include "lib/text.h"
#include "opds_tunnel/frames.h"
#include "support/temp_dir.h"

namespace kavrel::opds_tunnel::test {

// The reader thread holds its own shared_ptr to this. The mutex guards events, port and ended,
// which the reader writes and the test thread reads.
struct FakeRelay::Impl {
    pid_t pid = -1;
    int to_relay = -1;
    std::thread reader;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<Json> events;
    std::optional<int> port;
    // Set when the relay's output closes, so the constructor stops waiting at once if the script
    // dies before it reports a port.
    bool ended = false;
};

FakeRelay::FakeRelay(std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls, int port)
    : impl_(std::make_shared<Impl>()), tls_(tls.has_value()) {
    // in carries commands to the child and out carries events back; index 0 is the read end, index
    // 1 the write end.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"/usr/bin/python3", std::string(KAVREL_SOURCE_DIR) + "/tests/opds_tunnel/fake_relay.py"};
    if (tls) args.insert(args.end(), {"--cert", tls->first.string(), "--key", tls->second.string()});
    args.insert(args.end(), {"--port", std::to_string(port)});
    impl_->pid = fork();
    if (impl_->pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must not keep in[1]: holding the write end of its own input, it would never
        // see that input close, and the destructor relies on that.
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit leaves out the exit handlers and stdio buffers copied from the test process, which
        // exit() would run and flush a second time.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed its copy of out[1]; with it open, the reader would never reach
    // end of file.
    impl_->to_relay = in[1];
    impl_->reader = std::thread([impl = impl_, fd = out[0]] {
        FILE* f = fdopen(fd, "r");
        std::string line;
        for (int c; (c = std::fgetc(f)) != EOF;) {
            if (c != '\n') {
                line += char(c);
                continue;
            }
            // With exceptions off, a line that is not JSON gives a discarded value, which is no
            // object and is skipped. A throw here would end the whole test process.
            auto j = Json::parse(line, nullptr, false);
            line.clear();
            std::lock_guard lock(impl->mutex);
            // The port line is kept out of the events, so events() starts with the first thing the
            // relay reports after it.
            if (j.is_object() && j.contains("port")) impl->port = j["port"].get<int>();
            else if (j.is_object()) impl->events.push_back(std::move(j));
            impl->cv.notify_all();
        }
        std::fclose(f);
        std::lock_guard lock(impl->mutex);
        impl->ended = true;
        impl->cv.notify_all();
    });
    std::unique_lock lock(impl_->mutex);
    impl_->cv.wait_for(lock, 20s, [&] { return impl_->port || impl_->ended; });
    if (!impl_->port) throw std::runtime_error("the fake relay did not start");
    port_ = *impl_->port;
}

FakeRelay::~FakeRelay() {
    ::close(impl_->to_relay);  // the relay ends when its input closes
    int status = 0;
    // Allows about 3 seconds (150 × 20 ms) for a normal end. Once waitpid has reaped the child,
    // the call below returns -1 instead of 0, so the kill is skipped.
    for (int i = 0; i < 150 && waitpid(impl_->pid, &status, WNOHANG) == 0; ++i) usleep(20000);
    if (waitpid(impl_->pid, &status, WNOHANG) == 0) {
        kill(impl_->pid, SIGKILL);
        waitpid(impl_->pid, &status, 0);
    }
    // Joined only after the child is gone: its end of the pipe is then closed, fgetc returns EOF
    // and the reader leaves its loop.
    impl_->reader.join();
}

std::string FakeRelay::url() const { return fmt::format("{}://127.0.0.1:{}/opds-agent", tls_ ? "wss" : "ws", port_); }

void FakeRelay::command(const Json& cmd) {
    // dump() without indentation escapes newlines inside strings, so the one added here is the
    // only one and ends the command.
    const auto line = cmd.dump() + "\n";
    if (::write(impl_->to_relay, line.data(), line.size()) != ssize_t(line.size()))
        throw std::runtime_error("could not talk to the fake relay");
}

void FakeRelay::send(const Json& frame) { send_text(frame.dump()); }
void FakeRelay::send_text(const std::string& text) { command(Json{{"op", "send"}, {"text", text}}); }
// A JSON string cannot carry arbitrary bytes, so they travel as base64.
void FakeRelay::send_binary(const std::string& bytes) { command(Json{{"op", "send_bin"}, {"b64", base64_encode(bytes)}}); }
void FakeRelay::close() { command(Json{{"op", "close"}}); }
void FakeRelay::drop() { command(Json{{"op", "drop"}}); }

std::vector<Json> FakeRelay::events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

// pred runs with the mutex held, so it must not call events(), count() or a wait method on the
// same relay: that would deadlock.
std::size_t FakeRelay::count(const std::function<bool(const Json&)>& pred) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& e : impl_->events) n += pred(e) ? 1 : 0;
    return n;
}

// Counts from the first event on at every wake, so n is a total and not a number of new events:
// after one open, wait_opens(2) waits for one more. Like count(), it runs pred under the mutex.
bool FakeRelay::wait_count(const std::function<bool(const Json&)>& pred, std::size_t n,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] {
        std::size_t k = 0;
        for (const auto& e : impl_->events) k += pred(e) ? 1 : 0;
        return k >= n;
    });
}

bool FakeRelay::wait_opens(std::size_t n, std::chrono::milliseconds timeout) const {
    return wait_count([](const Json& e) { return e["ev"] == "open"; }, n, timeout);
}

bool FakeRelay::wait_closes(std::size_t n, std::chrono::milliseconds timeout) const {
    return wait_count([](const Json& e) { return e["ev"] == "closed"; }, n, timeout);
}

std::optional<Json> FakeRelay::wait_frame(const std::string& type, const std::string& id,
                                          std::chrono::milliseconds timeout) const {
    std::optional<Json> found;
    auto match = [&](const Json& e) {
        if (e["ev"] != "text") return false;
        auto f = Json::parse(e["data"].get<std::string>(), nullptr, false);
        if (!f.is_object() || f.value("t", "") != type || f.value("id", "") != id) return false;
        // Each wake scans the list again from the start; keeping the first hit makes the result
        // the earliest matching frame. It stays empty on timeout, which is why the result of
        // wait_count is not needed.
        if (!found) found = f;
        return true;
    };
    wait_count(match, 1, timeout);
    return found;
}

std::vector<std::string> FakeRelay::text_frames() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
        if (e["ev"] == "text") out.push_back(e["data"].get<std::string>());
    }
    return out;
}

std::vector<std::string> FakeRelay::binary_frames() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
        if (e["ev"] == "bin") out.push_back(*base64_decode_strict(e["b64"].get<std::string>()));
    }
    return out;
}

std::string FakeRelay::body_of(const std::string& id) const {
    const auto prefix = chunk_prefix(id);
    std::string body;
    // Joins pieces in order of arrival and passes over other ids: "he" for a, "x" for b and "y"
    // for a give "hey" for a.
    for (const auto& b : binary_frames()) {
        if (b.starts_with(prefix)) body += b.substr(prefix.size());
    }
    return body;
}

// Repeated headers each give an entry, in the order received; an absent one gives an empty list.
std::vector<std::string> SeenRequest::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
        if (ascii_iequals(n, name)) out.push_back(v);
    }
    return out;
}

struct LocalServer::Seen {
    std::mutex mutex;
    std::vector<SeenRequest> requests;
};

LocalServer::LocalServer(Mode mode, const http::ServerLimits& limits) : seen_(std::make_shared<Seen>()) {
    auto server = http::Server::bind("127.0.0.1", 0, limits);
    if (!server) throw std::runtime_error(server.error());
    server_ = *server;
    // Captures copies of the shared pointers rather than this, so the handlers share ownership of
    // the state they use.
    thread_ = std::thread([server = server_, seen = seen_, streams = streams_, cut = cut_, mode] {
        http::serve_threads(*server, 16, http::Reply{503, {}, "busy"}, [=](std::unique_ptr<http::ServerRequest> req) {
            SeenRequest r{req->method(), req->target(), req->headers(), {}, req->remote_ip(), req->remote_port()};
            // Reads at most 1 MiB; if the read fails, the request is still recorded, with an empty
            // body.
            if (auto body = req->read_body_up_to(1 << 20)) r.body = *body;
            {
                std::lock_guard lock(seen->mutex);
                // Recorded before the response goes out, so a client that has its answer can
                // already find the request in requests().
                seen->requests.push_back(r);
            }
            if (mode == Mode::Echo) {
                std::string body = r.target == "/opds/empty" ? "" : r.body;
                (void)req->respond({200,
                                    {{"Content-Type", "text/plain"},
                                     {"Cache-Control", "no-store"},
                                     {"ETag", "\"caf\xE9\""},
                                     {"X-Other", "left out"}},
                                    body});
                return;
            }
            // fetch_add returns the count before the increment: the first stream gets 'A' and
            // leaves streams at 1.
            const char letter = char('A' + streams->fetch_add(1));
            // The stream never ends on its own: its reader let go means the answer was cut.
            struct Counted {
                std::shared_ptr<std::atomic<int>> cut;
                ~Counted() { cut->fetch_add(1); }
            };
            // Copies of the reader lambda share this one object, so a stream adds to cut once,
            // when the last copy goes. A Counted captured by value would count every copy.
            auto counted = std::make_shared<Counted>(cut);
            (void)req->respond_stream(200, {{"Content-Type", "application/octet-stream"}}, 1ull << 40,
                                      [letter, counted](std::span<char> out) -> Result<std::size_t> {
                                          // At most 4096 bytes per 5 ms is about 800 KB a second,
                                          // so the declared 1 TiB would take some two weeks and no
                                          // test sees it finish.
                                          std::this_thread::sleep_for(5ms);
                                          const std::size_t n = std::min<std::size_t>(out.size(), 4096);
                                          std::fill_n(out.data(), n, letter);
                                          return n;
                                      });
        });
    });
}

LocalServer::~LocalServer() {
    // Has to come before the join: it makes serve_threads return, and that ends the thread.
    server_->unblock();
    thread_.join();
}

std::uint16_t LocalServer::port() const { return server_->port(); }

std::vector<SeenRequest> LocalServer::requests() const {
    std::lock_guard lock(seen_->mutex);
    return seen_->requests;
}

std::pair<std::filesystem::path, std::filesystem::path> make_test_cert(const std::filesystem::path& dir) {
    const auto cert = dir / "relay-cert.pem";
    const auto key = dir / "relay-key.pem";
    const auto cmd = fmt::format(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        "-keyout '{}' -out '{}' 2>/dev/null",
        key.string(), cert.string());
    if (kavrel::test::run(cmd) != 0) throw std::runtime_error("openssl could not make a test certificate");
    return {cert, key};
}

}  // namespace kavrel::opds_tunnel::test
