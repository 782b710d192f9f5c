#pragma once
// A receiving node with a library root, and curl acting as the sending node.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "node_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::share::test_support {

struct CurlReply {
    int status = 0;
    Json body;
};

// Runs curl against the node with `args` (the URL included); the reply's status and JSON body.
inline CurlReply curl(const kavrel::test::TempDir& scratch, const std::string& args) {
    static std::atomic<int> seq{0};
    const auto out = scratch / fmt::format("reply-{}", seq++);
    std::string code;
    kavrel::test::run(fmt::format("curl -s -m 30 -o '{}' -w '%{{http_code}}' {}", out.string(), args), &code);
    CurlReply r;
    r.status = std::atoi(code.c_str());
    std::error_code ec;
    if (std::filesystem::exists(out, ec)) r.body = Json::parse(kavrel::test::read_file(out), nullptr, false);
    return r;
}

// Reads a JSON reply from a raw socket until its body is complete; `closed` tells whether the
// node closed the connection afterwards.
inline std::string read_reply(int fd, bool* closed = nullptr) {
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + kavrel::test::HANG_GUARD;
    auto complete = [&] {
        auto end = reply.find("\r\n\r\n");
        return end != std::string::npos && !reply.empty() && reply.back() == '}';
    };
    while (!complete() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, std::size_t(n));
    }
    if (closed) *closed = closed_within(fd, kavrel::test::HANG_GUARD);
    return reply;
}

struct Receiver {
    Node node{false, "Receiver"};
    kavrel::test::TempDir library;
    kavrel::test::TempDir scratch;
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;

    Receiver() {
        node.shared().roots.value = {library.path().string()};
        node.shared().emitter = [this](std::string_view name, const Json& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(name, payload);
        };
    }
    Shared& shared() { return node.shared(); }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", node.port(), path); }
    std::size_t count(std::string_view name) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& [e, payload] : events) n += e == name;
        return n;
    }
    std::optional<Json> last(std::string_view name) {
        std::lock_guard lock(mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return it->second;
        return std::nullopt;
    }

    // Posts an offer from curl; the new id.
    std::string offer(Json items, const std::string& from_id = "sender-device") {
        if (!items.is_array()) items = Json::array({items});  // a one-item list reads as the item itself
        Json body = {{"from", {{"id", from_id}, {"name", "Sender"}, {"platform", "linux"}}}, {"items", items}};
        const auto file = scratch / "offer.json";
        kavrel::test::write_file(file, body.dump());
        auto r = curl(scratch, fmt::format("--data-binary @'{}' '{}'", file.string(), url("/share/offer")));
        EXPECT_EQ(r.status, 200) << r.body.dump();
        return r.body.value("id", "");
    }
    Incoming accept(const std::string& id) {
        auto r = respond(shared(), id, true);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : Incoming{};
    }
    // Uploads `content` as item `index` (POST, or PUT with `put`), the file written to scratch first.
    CurlReply upload(const std::string& id, std::size_t index, std::string_view content, const std::string& extra = "",
                     bool put = false) {
        static std::atomic<int> seq{0};
        const auto file = scratch / fmt::format("body-{}", seq++);
        kavrel::test::write_file(file, content);
        const auto body = put ? fmt::format("-T '{}'", file.string()) : fmt::format("--data-binary @'{}'", file.string());
        return curl(scratch, fmt::format("{} {} '{}'", body, extra, url(fmt::format("/share/upload/{}/{}", id, index))));
    }
};

inline Json item(std::string series, std::string kind, std::string name, std::uint64_t size) {
    return {{"series", series}, {"kind", kind}, {"name", name}, {"size", size}};
}

}  // namespace kavrel::share::test_support
