/*
 * Runs a send on the calling thread against an HTTP listener that answers from a script. Sender
 * turns each transfer event into a stored record, so a test can check the route a transfer took as
 * well as its end. FakePeer serves from its own thread, and its handler reads the body, picks a
 * reply by path and notes the request. The script fields are read without a lock, so they must be
 * set before the send starts; what handlers write is atomic or behind the mutex.
 */
#pragma once
// A sending node's state without a server, and a scripted peer that speaks the receiving side of
// the protocol over plain HTTP and notes every request.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/server.h"
#include "share/send.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::share::test_support {

struct Sender {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    kavrel::test::TempDir staging;
    std::mutex mutex;
    std::vector<Transfer> events;

    Sender() {
        shared->me = Device{"5e4de45e4de45e4d", "Sender", "linux", "1.0", std::nullopt, std::nullopt};
        shared->tls_peers = std::make_shared<TlsPeers>();
        // Captures `this`, so the Sender has to outlive whatever still emits through the shared
        // state.
        shared->emitter = [this](std::string_view name, const Json& payload) {
            if (name != "share:transfer") return;
            // Only these five fields are filled in; the id, total and the rest keep their
            // defaults. Use `transfer` to check those.
            Transfer t;
            t.status = payload["status"];
            t.bytes = payload["bytes"];
            t.done = payload["done"];
            t.error = payload["error"];
            t.current = payload["current"];
            // Events can come from another thread too, as when a test cancels while the send runs.
            std::lock_guard lock(mutex);
            events.push_back(t);
        };
    }

    // Records a transfer as share_send does and runs its send to the end on this thread.
    Transfer send(const Peer& peer, const std::vector<SendItem>& items, const std::string& id = "7a7a7a7a7a7a7a7a") {
        Transfer t;
        t.id = id;
        t.peer = peer.id;
        t.status = "preparing";
        set_transfer(*shared, t);
        run_send(shared, id, items, peer, staging.path());
        return transfer(id);
    }
    // A copy of the stored record, made under the lock; an unknown id throws.
    Transfer transfer(const std::string& id) {
        std::lock_guard lock(shared->transfers.mutex);
        return shared->transfers.value.at(id);
    }
    // The statuses the transfer went through, each once.
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        // Only neighbours are merged: sending, sending, done gives sending, done, but a status
        // that came back later would be listed again.
        for (const auto& e : events)
            if (out.empty() || out.back() != e.status) out.push_back(e.status);
        return out;
    }
    // `test` runs with the mutex held, so it must not call `statuses` or `saw` itself.
    bool saw(const std::function<bool(const Transfer&)>& test) {
        std::lock_guard lock(mutex);
        for (const auto& e : events)
            if (test(e)) return true;
        return false;
    }
};

// The body is kept as a byte count only, so large uploads cost no memory.
struct Noted {
    std::string method, path;
    std::uint64_t body = 0;
};

// The receiving side, scripted: offers get `offer_reply`, polls `poll(n)` (n counts from 1),
// uploads `upload_status` after reading the body (slowly when `slow_upload`).
struct FakePeer {
    std::shared_ptr<http::Server> server;
    std::thread thread;
    std::mutex mutex;
    std::vector<Noted> noted;
    std::pair<int, std::string> offer_reply{200, R"({"id":"offer-1"})"};
    // The default accepts at once and reports nothing received or skipped, so each item gets
    // uploaded.
    std::function<std::string(int)> poll = [](int) { return R"({"status":"accepted","received":[],"skipped":[]})"; };
    int upload_status = 200;
    bool slow_upload = false;
    // Grows while a body is still being read, which lets a test act in the middle of an upload.
    std::atomic<std::uint64_t> upload_bytes{0};
    std::atomic<int> polls{0};
    std::atomic<int> active{0};

    FakePeer() {
        // Port 0 lets the system pick a free one, which `addr` then reports.
        server = *http::Server::bind("127.0.0.1", 0);
        thread = std::thread([this] {
            http::serve_threads(*server, 8, http::Reply{503, {}, "busy"},
                                [this](std::unique_ptr<http::ServerRequest> req) {
                                    handle(*req);
                                    --active;
                                });
        });
    }
    ~FakePeer() {
        // Ends the serving loop; without it the join below would wait forever.
        server->unblock();
        thread.join();
        // Handlers outlive the serving loop; they use this object until they end.
        EXPECT_TRUE(kavrel::test::eventually([&] { return active.load() == 0; })) << "a handler never ended";
    }
    std::string addr() const { return fmt::format("127.0.0.1:{}", server->port()); }
    // A copy, so callers can walk it while handlers add more.
    std::vector<Noted> requests() {
        std::lock_guard lock(mutex);
        return noted;
    }
    bool got(std::string_view method, std::string_view path_end) {
        for (const auto& n : requests())
            if (n.method == method && n.path.ends_with(path_end)) return true;
        return false;
    }

    void handle(http::ServerRequest& req) {
        ++active;
        Noted n{req.method(), req.target()};
        std::vector<char> buf(64 * 1024);
        std::string reply = "{}";
        int status = 200;
        const bool upload = n.path.find("/upload/") != std::string::npos;
        // The body is read to its end, or to a failed read, before the reply; a broken-off upload
        // is still noted with the bytes that came.
        for (;;) {
            auto got = req.read_body(buf);
            if (!got || *got == 0) break;
            n.body += *got;
            if (upload) {
                upload_bytes += *got;
                // Each read takes at most 64 KiB, so 64 MiB needs at least 1024 reads, or about
                // 102 s.
                if (slow_upload) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // The order matters: "/share/offer/offer-1/cancel" also starts with "/share/offer/", so
        // cancels must be matched before polls or they would count as one.
        if (n.path == "/share/offer") std::tie(status, reply) = offer_reply;
        else if (n.path.ends_with("/cancel")) reply = R"({"ok":true})";
        else if (upload) status = upload_status, reply = status < 400 ? R"({"ok":true})" : R"({"error":"offer not accepted"})";
        else if (n.path.starts_with("/share/offer/")) reply = poll(++polls);
        {
            // Noted before the reply goes out, so once the sender has its answer the request is
            // already in the list.
            std::lock_guard lock(mutex);
            noted.push_back(n);
        }
        (void)req.respond(http::Reply{status, {{"Content-Type", "application/json"}}, reply});
    }
};

// Reachable over plain HTTP only. The name "Reader" is what the expected error texts contain.
inline Peer plain_peer(const std::string& addr) {
    Peer p;
    p.id = "peer-device";
    p.name = "Reader";
    p.platform = "linux";
    p.addr = addr;
    return p;
}

}  // namespace kavrel::share::test_support
