/*
 * Starts and stops one node and reports its state. start() binds the HTTP server, adds the TLS
 * front if there is an identity, fills the shared state, serves requests on a detached thread and
 * advertises the node last. A failed bind or thread start fails the whole call, while a node
 * without TLS or mDNS still runs. stop_running begins with the advertisement, and status_of works
 * with or without a running node.
 */
#include <thread>

#include <fmt/format.h>

#include "lib/log.h"
#include "lib/text.h"
#include "share/discovery.h"
#include "share/share.h"
#include "share/tls_front.h"

namespace kavrel::share {

namespace {

// The reply is never destroyed, so the detached serving thread can refer to it even while the
// process exits.
const http::Reply& busy_reply() {
    static const http::Reply* reply =
        new http::Reply{503, {{"Content-Type", "text/plain; charset=utf-8"}}, "Server busy"};
    return *reply;
}

Result<std::shared_ptr<http::Server>> bind_http() {
    auto server = http::Server::bind("0.0.0.0", HTTP_PORT);
    // When the usual port is taken, port 0 lets the system choose a free one; the real number is
    // therefore read from the server later.
    if (!server) server = http::Server::bind("0.0.0.0", 0);
    return server;
}

}  // namespace

Result<Running> start(Emitter emitter, std::string device_id, std::string_view requested_name,
                      std::vector<std::string> roots, std::optional<TlsIdentity> identity) {
    const auto trimmed = trim_unicode_ws(requested_name);
    Device me;
    me.id = std::move(device_id);
    me.name = trimmed.empty() ? computer_name() : first_chars(trimmed, 60);
    me.platform = PLATFORM;
    me.version = APP_VERSION;

    auto server = bind_http();
    if (!server) {
        log_warn(LOG_TARGET, fmt::format("Kavrel Share: bind failed: {}", server.error()));
        return fail(std::string(START_FAILED));
    }
    Running running;
    running.server = *server;
    running.port = running.server->port();

    auto tls_peers = std::make_shared<TlsPeers>();
    if (identity) {
        auto front = start_tls_front(*identity, running.port);
        if (front) {
            // Set only once the front is listening, so the node does not announce a TLS port that
            // nobody answers. This has to happen before `me` is moved into the shared state.
            me.tls = front->port;
            me.fp = identity->fp;
            running.tls = std::move(*front);
        } else {
            log_warn(LOG_TARGET, fmt::format("Kavrel Share: TLS unavailable: {}", front.error()));
        }
    }

    auto shared = std::make_shared<Shared>();
    shared->me = std::move(me);
    shared->roots.value = std::move(roots);
    shared->tls_peers = std::move(tls_peers);
    shared->emitter = std::move(emitter);
    // Needs the node's own id in place, because peer_from_service uses it to leave out our own
    // service.
    add_handed_peers(*shared);
    running.shared = shared;

    try {
        // The thread holds its own references to the server and the shared state, so both outlive
        // the Running if it goes first.
        std::thread([server = running.server, shared] {
            http::serve_threads(*server, MAX_HANDLERS, busy_reply(),
                                [shared](std::unique_ptr<http::ServerRequest> req) { handle_request(std::move(req), shared); });
        }).detach();
    } catch (const std::exception& e) {
        log_warn(LOG_TARGET, fmt::format("Kavrel Share: bind failed: {}", e.what()));
        stop_running(std::move(running));
        return fail(std::string(START_FAILED));
    }

    auto discovery = Discovery::advertise(shared, running.port, running.full_name);
    if (discovery) {
        running.daemon = std::move(*discovery);
    } else {
        running.full_name.clear();
        log_warn(LOG_TARGET, fmt::format("Kavrel Share: mDNS unavailable: {}", discovery.error()));
    }
    return running;
}

void stop_running(Running running) {
    if (running.daemon) running.daemon->shutdown();
    if (running.server) running.server->unblock();
    if (running.tls) running.tls->stop->fire();
    if (running.shared) {
        std::lock_guard lock(running.shared->outgoing.mutex);
        for (auto& [id, offer] : running.shared->outgoing.value) {
            // Only offers with a staging folder leave something on disk. The field is reset under
            // the lock so that no offer still points at the removed folder.
            if (!offer.staging) continue;
            std::error_code ignored;
            std::filesystem::remove_all(*offer.staging, ignored);
            offer.staging.reset();
        }
    }
}

ShareStatus status_of(const Running* running) {
    ShareStatus s;
    s.platform = PLATFORM;
    // Without a node the id and name are the machine's defaults, and the ports keep their initial
    // values.
    if (!running) {
        s.id = device_id();
        s.name = computer_name();
        return s;
    }
    const Device& me = running->shared->me;
    s.running = true;
    s.id = me.id;
    s.name = me.name;
    s.platform = me.platform;
    s.port = running->port;
    s.tls_port = running->tls ? running->tls->port : 0;
    s.fingerprint = me.fp.value_or("");
    s.discovery = running->daemon != nullptr;
    if (auto ip = lan_ip()) s.urls.push_back(fmt::format("http://{}:{}/share", *ip, running->port));
    return s;
}

}  // namespace kavrel::share
