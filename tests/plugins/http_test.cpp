// The HTTP plug-in against a loopback server: the allow list is checked before any traffic.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "http/client.h"
#include "plugins/http_plugin.h"
#include "plugins/plugins.h"
#include "plugins/route.h"
#include "plugins/url_scope.h"
#include "support/dispatch.h"
#include "support/eventually.h"

namespace kavrel {
namespace {

// Plug-in commands pass the permission check and reach a real HTTP server on a loopback port, and
// the tests compare the answers with the server's own hit counts. A fetch is a chain of calls:
// fetch gives a resource id, fetch_send takes it and gives the response head, and fetch_read_body
// is repeated until a piece ends in the flag 1. The allow list holds the server's port, so the
// server has to be bound before the table is built. The last test needs no server and checks the
// shipped patterns against a list of addresses.
class LoopbackServer {
public:
    LoopbackServer() {
        // Runs ahead of the routing, so a path without a handler is counted too, and Unhandled
        // lets the request go on to its handler. Requests are served on other threads than the
        // test's, hence the lock.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            ++hits_[req.path];
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.Get("/api/news", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Kavrel", "yes");
            res.set_content("hello", "text/plain");
        });
        // Single spaces join the four parts, so a missing header leaves an empty place: a POST of
        // `x` with neither header comes back as `POST`, three spaces and `x`.
        server_.Post("/api/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " + req.get_header_value("X-Token") +
                                " " + req.body,
                            "text/plain");
        });
        server_.Get("/api/big", [](const httplib::Request&, httplib::Response& res) {
            // 3 MiB in a pattern that repeats every 251 bytes. As 251 is prime, a lost or repeated
            // block of a power-of-two size shifts the values and shows up in the comparison.
            std::string body(3 << 20, '\0');
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
            res.set_content(body, "application/octet-stream");
        });
        server_.Get("/api/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/api/redirect-in", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api/news"); });
        server_.Get("/api/redirect-out", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/private"); });
        server_.Get("/private", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
        server_.Post("/oauth/token", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        server_.Get("/api/slow", [](const httplib::Request&, httplib::Response& res) {
            // Not a compressible type, so every piece leaves at once.
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                // offset is the number of bytes sent so far. Each piece is 1 KiB after a 20 ms
                // sleep, so 200 pieces take the 4 s.
                if (offset >= 200 * 1024) {  // ends by itself after about 4 s
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::string piece(1024, 'x');
                return sink.write(piece.data(), piece.size());
            });
        });
        // Takes the request and never answers, until the server goes.
        server_.Get("/api/silent", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // The wait releases mutex_ while it sleeps, so counting and other requests go on. The
            // predicate also covers a stopping_ that was set before the wait began, when the
            // notification would have been missed.
            released_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
            res.status = 503;
        });
        // The system picks a free port, so test runs side by side do not collide. Binding happens
        // here and not in the thread, so port_ is known before url() is first called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and leave the thread listening for ever.
        EXPECT_TRUE(test::eventually([&] { return server_.is_running(); }));
    }
    // The order matters: a handler parked in /api/silent would hold up the server's shutdown, so
    // stopping_ is set and announced before stop(). The join comes last, since the thread ends
    // only when the listening loop does.
    ~LoopbackServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        // A path not seen yet gets a new entry of 0, which leaves total_hits() unchanged.
        return hits_[path];
    }
    int total_hits() {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [_, c] : hits_) n += c;
        return n;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
    std::condition_variable released_;
    bool stopping_ = false;
};

// The HTTP grants of the real table, with an allow list naming the loopback server.
PermissionTable loopback_table(const LoopbackServer& s) {
    PermissionTable t;
    int id = 1;
    for (const char* c : {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
        // Each command has its own scope id, 1 to 5, and all five scopes hold the same two allow
        // patterns: a wildcard under /api/ and the exact token address. A command left out here
        // would be refused before its plug-in ran.
        t.commands[std::string("plugin:http|") + c].push_back(PermissionEntry{true, {"main"}, {}, id});
        t.scopes[id++] = CommandScope{{Json{{"url", s.url("/api/*")}}, Json{{"url", s.url("/oauth/token")}}}, {}};
    }
    return t;
}

// The result of one complete fetch. The body is joined without its end flags, and pieces counts
// the reads, the last one included.
struct Fetched {
    Json response;
    std::string body;
    int pieces = 0;
};

class HttpPlugin : public testing::Test {
protected:
    HttpPlugin() : table_(loopback_table(server_)) { register_core_plugins(registry_); }

    Outcome call(const std::string& command, const Json& args) {
        return test::route(registry_, table_, "plugin:http|" + command, args);
    }
    // Only registers the request and gives its id; traffic starts with fetch_send. Keys in extra
    // replace the defaults whole, so a headers list given there takes the place of the empty one,
    // while keys it does not name keep their default.
    Result<std::uint32_t> open(const std::string& url, const Json& extra = Json::object()) {
        Json config{{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
        config.update(extra);
        auto rid = TRY(call("fetch", {{"clientConfig", config}}));
        return std::get<Json>(rid).get<std::uint32_t>();
    }
    Result<Fetched> fetch_all(const std::string& url, const Json& extra = Json::object()) {
        std::uint32_t rid = TRY(open(url, extra));
        Fetched f;
        f.response = test::json_of(TRY(call("fetch_send", {{"rid", rid}})));
        for (;;) {
            Outcome piece = TRY(call("fetch_read_body", {{"rid", rid}}));
            auto& bytes = std::get<Bytes>(*piece).data;
            // Even a piece without body bytes carries its flag, so an empty one breaks the
            // protocol, and back() below must not be called on it.
            if (bytes.empty()) return fail("a piece without its end flag");
            ++f.pieces;
            // The last byte is the flag, 0 for more to come and 1 for the end, and is kept out of
            // the body. If `hello` comes in one piece, that piece has six bytes and five are
            // appended.
            f.body.append(bytes.begin(), bytes.end() - 1);
            if (bytes.back() == 1) return f;
            if (bytes.back() != 0) return fail("bad end flag");
        }
    }

    // Members are built in this order, not in that of the initializer list: server_ must have its
    // port before loopback_table() writes it into the patterns. Destruction runs the other way, so
    // the server goes last.
    LoopbackServer server_;
    PermissionTable table_;
    PluginRegistry registry_;
};

TEST_F(HttpPlugin, AllowedRequestStreamsItsBody) {
    auto news = fetch_all(server_.url("/api/news"));
    ASSERT_TRUE(news) << news.error();
    EXPECT_EQ(news->response["status"], 200);
    EXPECT_EQ(news->response["statusText"], "OK");
    EXPECT_EQ(news->response["url"], server_.url("/api/news"));
    // The headers are a list of pairs in no promised order, so the pair is searched for in the
    // dumped text.
    EXPECT_NE(news->response["headers"].dump().find(R"(["X-Kavrel","yes"])"), std::string::npos) << news->response.dump();
    EXPECT_EQ(news->body, "hello");

    auto big = fetch_all(server_.url("/api/big"));
    ASSERT_TRUE(big) << big.error();
    ASSERT_EQ(big->body.size(), 3u << 20);
    // The size is asserted first, which keeps the index in range. A step of 4099 takes 768
    // samples, and as it is just above 4096, they fall on a different place in each 4 KiB block.
    for (std::size_t i = 0; i < big->body.size(); i += 4099) ASSERT_EQ(big->body[i], char(i * 7 % 251)) << i;
    EXPECT_GT(big->pieces, 1);

    auto empty = fetch_all(server_.url("/api/empty"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->response["status"], 204);
    EXPECT_EQ(empty->body, "");
}

TEST_F(HttpPlugin, MethodHeadersAndBody) {
    // Body bytes travel as a list of numbers: 123 and 125 are `{` and `}`, and 120 in the next
    // request is `x`.
    Json extra{{"method", "POST"},
               {"headers", Json::array({Json::array({"Content-Type", "application/json"}), Json::array({"X-Token", "t1"})})},
               {"data", Json::array({123u, 125u})}};
    auto echo = fetch_all(server_.url("/api/echo"), extra);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(echo->body, "POST application/json t1 {}");

    // A body without a type is sent without one (not as a form).
    auto plain = fetch_all(server_.url("/api/echo"), {{"method", "POST"}, {"data", Json::array({120u})}});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->body, "POST   x");

    // A line break in a header value would begin a second header, and a space in the method would
    // change the request line. Both have to fail in fetch already, before anything is sent.
    auto bad = open(server_.url("/api/echo"), {{"headers", Json::array({Json::array({"X-Bad", "a\r\nInjected: 1"})})}});
    EXPECT_FALSE(bad);
    EXPECT_FALSE(open(server_.url("/api/echo"), {{"method", "GET /x"}}));
}

TEST_F(HttpPlugin, RefusedAddressesSendNothing) {
    // Near misses of the two patterns. /api lacks the slash, /apix/news only shares its first
    // letters, and /oauth/token/more goes past the exact address. The dot segments count in plain
    // and percent-encoded form: in /api/%2e/../../private the first stays in /api/, the next leads
    // to the root, and what remains is /private.
    const char* refused[] = {
        "/private",          "/api",
        "/apix/news",        "/oauth/token/more",
        "/oauth/tokens",     "/api/../private",
        "/api/%2e%2e/private", "/api/.%2E/private",
        "/api/%2e/../../private",
    };
    for (const char* path : refused) {
        std::string url = server_.url(path);
        auto rid = open(url);
        ASSERT_FALSE(rid) << path;
        // The message quotes the address as it was given, not its normalized form.
        EXPECT_EQ(rid.error(), url_not_allowed_message(url));
    }
    for (const char* other : {"http://localhost:1/api/news", "file:///etc/passwd", "ftp://127.0.0.1/api/x", "not a url"}) {
        auto rid = open(other);
        ASSERT_FALSE(rid) << other;
        EXPECT_EQ(rid.error(), url_not_allowed_message(other));
    }
    // Has to stand before the token request below, which does reach the server.
    EXPECT_EQ(server_.total_hits(), 0);

    // Exact pattern: the path itself, nothing more.
    auto token = fetch_all(server_.url("/oauth/token"), {{"method", "POST"}});
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->response["status"], 200);
}

TEST_F(HttpPlugin, RedirectsStayInsideTheScope) {
    auto in = fetch_all(server_.url("/api/redirect-in"));
    ASSERT_TRUE(in) << in.error();
    EXPECT_EQ(in->body, "hello");
    // The reported address is the one that answered, not the one first asked for.
    EXPECT_EQ(in->response["url"], server_.url("/api/news"));

    // The first address is allowed, so open() succeeds. The refusal comes from fetch_send, once
    // the redirect target is known, and names that target.
    std::uint32_t rid = *open(server_.url("/api/redirect-out"));
    Outcome out = call("fetch_send", {{"rid", rid}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), url_not_allowed_message(server_.url("/private")));
    EXPECT_EQ(server_.hits("/private"), 0);

    // With no redirects to follow, the 302 itself is the answer, so a target outside the scope is
    // no error here.
    auto unfollowed = fetch_all(server_.url("/api/redirect-out"), {{"maxRedirections", 0}});
    ASSERT_TRUE(unfollowed) << unfollowed.error();
    EXPECT_EQ(unfollowed->response["status"], 302);
    EXPECT_EQ(server_.hits("/private"), 0);
}

TEST_F(HttpPlugin, ProxyAndDangerOptionsAreIgnored) {
    // Honouring either would send the request elsewhere or accept any certificate.
    auto news = fetch_all(server_.url("/api/news"), {{"proxy", {{"all", "http://127.0.0.1:1"}}},
                                                     {"danger", {{"acceptInvalidCerts", true}, {"acceptInvalidHostnames", true}}}});
    ASSERT_TRUE(news) << news.error();
    EXPECT_EQ(news->body, "hello");
}

TEST_F(HttpPlugin, Cancelling) {
    // Cancelled between fetch and fetch_send: the id can no longer be sent, and the server sees no
    // request.
    std::uint32_t rid = *open(server_.url("/api/news"));
    ASSERT_TRUE(call("fetch_cancel", {{"rid", rid}}));
    EXPECT_FALSE(call("fetch_send", {{"rid", rid}}));
    EXPECT_EQ(server_.total_hits(), 0);

    std::uint32_t slow = *open(server_.url("/api/slow"));
    ASSERT_TRUE(call("fetch_send", {{"rid", slow}}));
    Outcome first = call("fetch_read_body", {{"rid", slow}});
    ASSERT_TRUE(first);
    // Flag 0 shows that the stream is still open, so the reader below has something to wait for.
    EXPECT_EQ(std::get<Bytes>(*first).data.back(), 0);
    // A read waiting for the next piece ends with the cancellation.
    std::thread reader([&] {
        Outcome o;
        // Pieces that arrived before the cancellation may still come out with flag 0, so reading
        // goes on until the flag is 1 or a call fails. A stream that ran to its normal end would
        // leave o with a value and fail the assertion.
        do {
            o = call("fetch_read_body", {{"rid", slow}});
        } while (o && std::get<Bytes>(*o).data.back() == 0);
        ASSERT_FALSE(o);
        // Which error comes depends on timing: a read under way is cancelled, while one that
        // starts later finds its resource id gone.
        EXPECT_TRUE(o.error() == REQUEST_CANCELLED || o.error().starts_with("resource id")) << o.error();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(call("fetch_cancel_body", {{"rid", slow}}));
    reader.join();
    EXPECT_FALSE(call("fetch_read_body", {{"rid", slow}}));
}

TEST_F(HttpPlugin, ASilentOrTricklingServerEndsTheRequest) {
    // The client layer's limits, lowered: the defaults run to a minute and more.
    const http::Limits saved = http::default_limits();
    struct Case {
        const char* path;
        std::chrono::seconds stall;
        std::chrono::milliseconds total;
    };
    // Each case keeps the other limit far away, so only one can fire: the silent server has 10
    // minutes in total, and the slow one sends every 20 ms, well within its 30 s stall limit.
    const Case cases[] = {
        {"/api/silent", std::chrono::seconds(1), std::chrono::minutes(10)},  // not a byte: the stall limit
        {"/api/slow", std::chrono::seconds(30), std::chrono::milliseconds(1500)},  // trickles for 4 s: the bound
    };
    for (const Case& c : cases) {
        http::Limits limits = saved;
        limits.stall_time = c.stall;
        limits.total_timeout = c.total;
        http::set_default_limits(limits);
        auto fetched = fetch_all(server_.url(c.path));
        // The limits are shared by the whole process, so they are put back before the assertion,
        // which may leave the test early.
        http::set_default_limits(saved);
        ASSERT_FALSE(fetched) << c.path;
        // The prefix fits the error text of either limit.
        EXPECT_TRUE(fetched.error().starts_with("Operation t")) << c.path << ": " << fetched.error();
    }
}

TEST(HttpScope, TheEightPatterns) {
    // The shipped allow list, with the maker's service configured at a sample host.
    CommandScope scope = permission_table().scopes.at(1);
    // scope is a copy, so the edits leave the shared table as it was. Patterns with a .invalid
    // host are dropped, seven must remain, and the sample host added below makes eight.
    std::erase_if(scope.allow, [](const Json& p) { return p["url"].get<std::string>().find(".invalid") != std::string::npos; });
    ASSERT_EQ(scope.allow.size(), 7u) << "the tracker patterns";
    scope.allow.push_back(Json{{"url", "https://service.example/api/*"}});
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://service.example/api/news", true},
        {"https://service.example/api/catalog/index?x=1", true},
        {"https://service.example/desktop-login.html", false},
        {"https://service.example/api", false},
        {"https://service.example.evil.example/api/news", false},
        {"https://service.example@evil.example/api/news", false},
        {"https://service.example:8443/api/news", false},
        {"https://service.example:443/api/news", true},
        {"https://SERVICE.example/api/news", true},
        {"https://service.example/api/../admin", false},
        {"https://service.example/api/%2E%2e/admin", false},
        {"https://service.example/api/v1.%2ejson", true},
        {"http://service.example/api/news", false},
        {"https://api.myanimelist.net/v2/manga?q=x", true},
        {"https://api.myanimelist.net/v1/manga", false},
        {"https://myanimelist.net/v1/oauth2/token", true},
        {"https://myanimelist.net/v1/oauth2/token/x", false},
        {"https://myanimelist.net/v1/oauth2/authorize", false},
        {"https://api.mangabaka.dev/v1/series/search", true},
        {"https://api.mangabaka.dev/v2/series", false},
        {"https://kitsu.app/api/edge/manga", true},
        {"https://kitsu.app/manga/x", false},
        {"https://api.mangaupdates.com/v1/series/search", true},
        {"https://api.mangaupdates.com/v2/series", false},
        {"https://shikimori.one/api/mangas", true},
        {"https://shikimori.one/oauth/token", true},
        {"https://shikimori.one/oauth/authorize", false},
        {"https://graphql.anilist.co/", false},
    };
    for (const auto& c : cases) {
        // The scope is asked about the normalized address, and one that cannot be normalized
        // counts as refused.
        auto normalized = normalize_http_url(c.url);
        bool allowed = normalized && url_in_scope(scope, *normalized);
        EXPECT_EQ(allowed, c.allowed) << c.url << " -> " << normalized.value_or("(invalid)");
    }
    // A deny pattern beats an allow pattern: /api/admin/users fits both lists and is refused,
    // while /api/news fits only the allow list.
    CommandScope denying = scope;
    denying.deny.push_back(Json{{"url", "https://service.example/api/admin/*"}});
    EXPECT_FALSE(url_in_scope(denying, "https://service.example/api/admin/users"));
    EXPECT_TRUE(url_in_scope(denying, "https://service.example/api/news"));
}

}  // namespace
}  // namespace kavrel
