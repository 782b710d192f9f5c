/*
 * Keeps at most one HTTP catalogue server going and exposes it to the command table. opds_start
 * binds a port, builds the Ctx its requests are handled with and starts an accept thread; the
 * matching Running record goes into one shared state, which the stop, status and client calls use
 * under the same mutex. Ctx and Running share the client log, so what note_client records there
 * shows up in opds_clients. The rest builds response headers and turns results into JSON or a QR
 * code drawn as SVG.
 */
#include <fmt/format.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "lib/text.h"
#include "opds/companion.h"
#include "opds/opds.h"
#include "share/share.h"

namespace kavrel::opds {

namespace {

std::mutex clock_mutex;
std::optional<std::uint64_t> test_now;
std::atomic<bool> test_clock_set{false};  // spares every request the lock while no test moved the clock


bool header_token_ok(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        // strchr also matches the terminating zero of its list, so a zero byte has to be caught by
        // the c <= 32 test before it.
        if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

// Refusing CR and LF keeps a value from ending its header line and starting another. Tab and bytes
// from 128 up pass, so UTF-8 text is accepted.
bool header_value_ok(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 32 && c != '\t') || c == 127; });
}

// The caller holds state.mutex, and the accept thread is joined while it is held, so nothing that
// thread waits for may take the same mutex.
void stop_current(OpdsServer& state) {
    if (!state.running) return;
    auto old = std::move(*state.running);
    // Moving the value out leaves the optional engaged, so it is emptied by hand; otherwise a
    // moved-from server would still count as running.
    state.running.reset();
    stop_running(std::move(old));
}

}  // namespace

std::uint64_t unix_now() {
    if (test_clock_set.load()) {
        std::lock_guard lock(clock_mutex);
        // Looked at again under the lock, since the test clock may have been taken away after the
        // flag was read.
        if (test_now) return *test_now;
    }
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    return d.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

void set_test_clock(std::optional<std::uint64_t> now) {
    std::lock_guard lock(clock_mutex);
    test_now = now;
    test_clock_set = now.has_value();
}

OpdsServer& opds_state() {
    static OpdsServer* state = new OpdsServer();  // lives as long as the process; nothing stops the server at exit
    return *state;
}

Json client_json(const ClientInfo& c) {
    return Json{{"ip", c.ip},           {"name", c.name},           {"last_seen", c.last_seen},
                {"requests", c.requests}, {"downloads", c.downloads}, {"last_activity", c.last_activity}};
}

Json status_json(const OpdsStatus& s) {
    Json j = Json::object();
    j["running"] = s.running;
    j["port"] = s.port;
    j["auth"] = s.auth;
    j["urls"] = s.urls;
    return j;
}

OpdsStatus OpdsStatus::running_status(std::uint16_t port, bool auth, bool local) {
    OpdsStatus s{true, port, auth, {}};
    if (!local) {
        if (auto ip = share::lan_ip()) s.urls.push_back(fmt::format("http://{}:{}/opds", *ip, port));
    }
    s.urls.push_back(fmt::format("http://127.0.0.1:{}/opds", port));
    return s;
}

// Gives ip|device, or the bare ip when no name was sent, so devices behind one IP stay apart if
// their names differ. handle_disconnect needs the same key to remove an entry.
std::string client_key(std::string_view ip, std::string_view device) {
    return device.empty() ? std::string(ip) : fmt::format("{}|{}", ip, device);
}

// The first matching header decides, even when its value is empty. Invalid UTF-8 is replaced
// before the cut, so counting lead bytes works on well-formed text.
std::string device_name(const std::vector<http::Header>& headers) {
    for (const auto& [name, value] : headers) {
        if (ascii_lower(name) != "x-kavrel-device") continue;
        auto text = utf8_lossy(std::string(trim_unicode_ws(value)));
        // Cut after 60 characters, not bytes: count UTF-8 lead bytes.
        std::size_t chars = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
            // True at the lead byte of the first character too many, so the cut falls between two
            // characters: with a limit of 3, "añbc" is cut before c, at byte 4.
            if (chars++ == DEVICE_NAME_MAX) return text.substr(0, i);
        }
        return text;
    }
    return {};
}

void note_client(ClientLog& log, std::string_view ip, std::string_view device, std::string_view label, bool is_download) {
    std::lock_guard lock(log.mutex);
    auto& c = log.clients[client_key(ip, device)];
    c.ip = ip;
    c.name = device;
    c.last_seen = unix_now();
    ++c.requests;
    if (is_download) ++c.downloads;
    if (!label.empty()) c.last_activity = label;
}

// A name or value that fails the checks yields X-Ignore: 1 instead of an error, so callers can put
// the result straight into a reply.
http::Header header(std::string_view name, std::string_view value) {
    if (!header_token_ok(name) || !header_value_ok(value)) return {"X-Ignore", "1"};
    return {std::string(name), std::string(value)};
}

void stop_running(Running running) {
    // Unblocking comes first: the accept thread sits in serve_threads, and a join before it is
    // released could wait without end.
    if (running.server) running.server->unblock();
    if (running.accept && running.accept->joinable()) running.accept->join();
}

// Holds state.mutex throughout, so starts and stops happen one after another. A bind text other
// than "local" means the network. The old server goes first because it may hold the very port
// asked for; a start that fails after that leaves no server running.
Result<OpdsStatus> opds_start(const std::vector<std::string>& roots, std::uint16_t port, const std::string& username,
                              const std::string& password, const std::string& bind) {
    auto& state = opds_state();
    std::lock_guard lock(state.mutex);
    stop_current(state);
    const auto user = std::string(trim_unicode_ws(username));
    const bool has_creds = !user.empty() || !password.empty();
    const bool local = bind == "local";
    // On the network a name alone is no protection: a LAN server needs a password.
    if (!local && password.empty()) return fail(std::string(NEED_PASSWORD));
    const auto address = local ? "127.0.0.1" : "0.0.0.0";
    const std::uint16_t use_port = port == 0 ? DEFAULT_PORT : port;
    auto server = http::Server::bind(address, use_port);
    if (!server) return fail(fmt::format("Could not start OPDS server on port {}: {}", use_port, server.error()));

    auto ctx = std::make_shared<Ctx>();
    ctx->roots = roots;
    if (has_creds) ctx->credentials = Credentials::of(user, password);
    ctx->clients = std::make_shared<ClientLog>();
    ctx->companion = std::make_shared<Companion>();
    ctx->port = use_port;
    ctx->local = local;

    Running running;
    running.server = *server;
    running.clients = ctx->clients;
    running.companion = ctx->companion;
    running.port = use_port;
    running.local = local;
    running.auth = has_creds;
    // The lambdas copy the server pointer and ctx, so a handler still at work keeps ctx alive
    // after the Running record has been dropped.
    running.accept.emplace([server = running.server, ctx] {
        http::serve_threads(*server, MAX_IN_FLIGHT, http::Reply{503, {}, "Server busy"},
                            [ctx](std::unique_ptr<http::ServerRequest> req) { handle_request(*req, *ctx); });
    });
    state.running = std::move(running);
    return OpdsStatus::running_status(use_port, has_creds, local);
}

OpdsStatus opds_stop() {
    auto& state = opds_state();
    std::lock_guard lock(state.mutex);
    stop_current(state);
    return {};
}

OpdsStatus opds_status() {
    auto& state = opds_state();
    std::lock_guard lock(state.mutex);
    if (!state.running) return {};
    return OpdsStatus::running_status(state.running->port, state.running->auth, state.running->local);
}

// Takes state.mutex before log.mutex; code that needs both must keep that order. Clients outside
// the window are left out of the answer but stay in the log. Without a server the list is empty,
// not an error.
Result<std::vector<ClientInfo>> opds_clients() {
    auto& state = opds_state();
    std::lock_guard lock(state.mutex);
    std::vector<ClientInfo> out;
    if (!state.running) return out;
    const auto now = unix_now();
    auto& log = *state.running->clients;
    std::lock_guard log_lock(log.mutex);
    for (const auto& [key, c] : log.clients) {
        // A last_seen ahead of now, as after the clock was set back, counts as age 0; the plain
        // unsigned difference would wrap to a huge age and hide the client.
        const auto age = now > c.last_seen ? now - c.last_seen : 0;
        if (age <= CLIENT_WINDOW_SECS) out.push_back(c);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.last_seen > b.last_seen; });
    return out;
}

// Leaves a border of 4 modules on each side and scales to at least 180 units: 21 modules make 29
// with the border, 180 / 29 rounds up to 7 units per module, and the image is 203 wide.
Result<std::string> opds_qr(const std::string& url) {
    QRcode* code = QRcode_encodeString8bit(url.c_str(), 0, QR_ECLEVEL_M);
    if (!code) return fail(std::string(std::strerror(errno)));
    const int modules = code->width;
    const int side = std::max(1, int(std::ceil(180.0 / (modules + 8))));
    const int size = (modules + 8) * side;
    std::string svg = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" "
        "height=\"{0}\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" "
        "fill=\"#fff\"/><path fill=\"#000\" d=\"",
        size);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (code->data[y * modules + x] & 1)
                svg += fmt::format("M{} {}h{}v{}h-{}z", (x + 4) * side, (y + 4) * side, side, side, side);
        }
    }
    svg += "\"/></svg>";
    QRcode_free(code);
    return svg;
}

namespace {

Outcome cmd_start(const Args& args) {
    // TRY leaves at the first argument that cannot be read, so such a call does not reach
    // opds_start and a running server stays up.
    auto roots = TRY(args.get<std::vector<std::string>>("roots"));
    auto port = TRY(args.get<std::uint16_t>("port"));
    auto username = TRY(args.get<std::string>("username"));
    auto password = TRY(args.get<std::string>("password"));
    auto bind = TRY(args.get<std::string>("bind"));
    auto status = TRY(opds_start(roots, port, username, password, bind));
    return Answer(status_json(status));
}

Outcome cmd_clients(const Args&) {
    auto clients = TRY(opds_clients());
    Json out = Json::array();
    for (const auto& c : clients) out.push_back(client_json(c));
    return Answer(std::move(out));
}

Outcome cmd_qr(const Args& args) {
    auto url = TRY(args.get<std::string>("url"));
    return Answer(Json(TRY(opds_qr(url))));
}

}  // namespace

void register_opds_commands(CommandTable& table) {
    table.add("opds_start", RunMode::AtOnce, cmd_start);
    table.add("opds_stop", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(status_json(opds_stop())); });
    table.add("opds_status", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(status_json(opds_status())); });
    table.add("opds_clients", RunMode::AtOnce, cmd_clients);
    table.add("opds_qr", RunMode::AtOnce, cmd_qr);
}

}  // namespace kavrel::opds
