// The music scheme's loopback HTTP form: the scheme's answers, streamed, behind the secret.
#include <httplib.h>

#include <thread>

#include <gtest/gtest.h>

#include "music/audio_fixtures.h"
#include "music/music.h"
#include "music/music_server.h"
#include "support/raw_socket.h"

namespace kavrel::music {
namespace {

namespace fs = std::filesystem;

// The server runs inside the test process, so music_set_roots and scheme_response work on the same
// root list that it uses.
class MusicServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 5242897 bytes: well over the scheme's 2 MiB cap, and not a round size, so a last piece
        // cut short would show.
        test::write_random(root / "big.mp3", 5 * 1024 * 1024 + 17);
        test::write_random(root / "k.mp3", 1000);
        test::write_file(root / "notes.txt", "text");
        test::write_random(dir / "outside" / "secret.mp3", 1000);
        // The random bytes of k.mp3 hold no picture, so its art has to come from this file.
        test::make_picture(root / "cover.png");
        music_set_roots({root.string()});
        http::ServerLimits limits;
        limits.head_deadline = std::chrono::seconds(5);
        limits.idle_timeout = std::chrono::seconds(5);
        auto started = MusicServer::start(limits);
        ASSERT_TRUE(started) << started.error();
        // The fixture takes ownership, and the server lives until the fixture is destroyed. The
        // client is declared after it and so goes first.
        server = std::move(*started);
        ASSERT_TRUE(server->base().starts_with("http://127.0.0.1:"));
        auto rest = server->base().substr(std::string_view("http://127.0.0.1:").size());
        // rest reads "<port>/<secret>/": stoi stops at the first slash, and the prefix starts
        // there.
        port = std::uint16_t(std::stoi(rest));
        prefix = rest.substr(rest.find('/'));
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(30, 0);
        client->set_connection_timeout(5, 0);
    }
    void TearDown() override { music_set_roots({}); }

    static std::string query_of(const fs::path& p) { return "?p=" + music_id(p.string()); }

    test::TempDir dir;
    fs::path root = dir / "music";
    std::unique_ptr<MusicServer> server;
    std::uint16_t port = 0;
    std::string prefix;  // "/<secret>/"
    std::unique_ptr<httplib::Client> client;
};

TEST_F(MusicServerTest, AnswersAsTheSchemeDoes) {
    struct Case {
        const char* what;
        std::string query;
        std::string range;  // "" for none
    };
    // The ranges on the large file stay within 2 MiB so that both forms agree: "bytes=10-2097161"
    // is exactly 2097152 bytes, and "bytes=5242000-" leaves 897.
    const Case cases[] = {
        {"whole file", query_of(root / "k.mp3"), ""},
        {"inner range", query_of(root / "k.mp3"), "bytes=500-599"},
        {"suffix", query_of(root / "k.mp3"), "bytes=-300"},
        {"last stretch", query_of(root / "big.mp3"), "bytes=5242000-"},
        {"2 MiB stretch", query_of(root / "big.mp3"), "bytes=10-2097161"},
        {"whole large file, streamed", query_of(root / "big.mp3"), ""},
        {"unsatisfiable", query_of(root / "k.mp3"), "bytes=1000-"},
        {"folder art", query_of(root / "k.mp3") + "&art=1", ""},
        {"not audio", query_of(root / "notes.txt"), ""},
        {"outside the roots", query_of(dir / "outside" / "secret.mp3"), ""},
        {"climbs", query_of(root / ".." / "outside" / "secret.mp3"), ""},
        {"missing file", query_of(root / "gone.mp3"), ""},
        {"padded id", query_of(root / "k.mp3") + "==", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SchemeRequest request;
        request.uri = "music://localhost/" + c.query;
        request.method = "GET";
        httplib::Headers headers;
        if (!c.range.empty()) {
            request.headers.emplace_back("Range", c.range);
            headers.emplace("Range", c.range);
        }
        // The expected answer is computed here from the same query, so the table needs no statuses
        // or headers of its own.
        SchemeResponse want = scheme_response(request);
        auto got = client->Get(prefix + c.query, headers);
        ASSERT_TRUE(got) << httplib::to_string(got.error());
        EXPECT_EQ(got->status, want.status);
        // The server may add headers of its own; those the scheme set must arrive unchanged.
        for (const auto& [name, value] : want.headers) EXPECT_EQ(got->get_header_value(name), value) << name;
        // When the scheme sets no headers, the HTTP library must not add a default content type.
        if (want.headers.empty()) {
            EXPECT_EQ(got->get_header_value("Content-Type"), "");
        }
        EXPECT_TRUE(got->body == std::string(want.body.begin(), want.body.end())) << "body differs";
    }

    // Unlike the scheme's in-memory answers, a range runs to its end: the window's media backend
    // takes an answer that ends early for the end of the file.
    auto big = test::read_file(root / "big.mp3");
    // From byte 1 there are 5242896 bytes left, more than twice the scheme's cap, and all of them
    // must come in one answer.
    auto open_range = client->Get(prefix + query_of(root / "big.mp3"), {{"Range", "bytes=1-"}});
    ASSERT_TRUE(open_range);
    EXPECT_EQ(open_range->status, 206);
    EXPECT_EQ(open_range->get_header_value("Content-Range"), "bytes 1-5242896/5242897");
    EXPECT_EQ(open_range->get_header_value("Content-Length"), "5242896");
    EXPECT_TRUE(open_range->body == big.substr(1)) << "body differs";

    // HEAD: the same head, no body.
    auto head = client->Head(prefix + query_of(root / "big.mp3"), {{"Range", "bytes=-3000000"}});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(head->get_header_value("Content-Range"), "bytes 2242897-5242896/5242897");
    EXPECT_TRUE(head->body.empty());

    // The root list is the scheme's: emptied, nothing is served.
    music_set_roots({});
    auto refused = client->Get(prefix + query_of(root / "k.mp3"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
}

TEST_F(MusicServerTest, OnlyTheSecretPathAndGetOrHeadAreAnswered) {
    const std::string q = query_of(root / "k.mp3");
    // Drops the slash at each end of the prefix.
    const std::string secret = prefix.substr(1, prefix.size() - 2);
    std::string wrong = secret;
    // Swaps the first character for one that is sure to differ, keeping the length the same.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    // Near misses: no secret, a wrong one, no closing slash, an extra segment, a doubled slash,
    // the secret moved into the query, and only its first nine characters.
    for (const std::string& path : {"/" + q, "/" + wrong + "/" + q, "/" + secret + q, "/" + secret + "/x" + q,
                                    "/" + secret + "//" + q, "/x/" + q + "&s=" + secret, prefix.substr(0, 10) + q}) {
        SCOPED_TRACE(path);
        auto r = client->Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_TRUE(r->body.empty());
    }
    auto post = client->Post(prefix + q, "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    // The path is judged before the method: a wrong secret gives 404 even for POST, so 405 is seen
    // only by a caller who has the right one.
    auto post_wrong = client->Post("/" + wrong + "/" + q, "x", "text/plain");
    ASSERT_TRUE(post_wrong);
    EXPECT_EQ(post_wrong->status, 404);

    // Each server makes its own secret.
    auto other = MusicServer::start();
    ASSERT_TRUE(other);
    // The base ends in a slash, so the search starts one character before it and finds the slash
    // ahead of the secret. That leaves "/<secret>/" without the port, which would differ anyway.
    EXPECT_NE((*other)->base().substr((*other)->base().rfind('/', (*other)->base().size() - 2)), prefix);
}

TEST_F(MusicServerTest, AStalledAnswerDoesNotHoldBackTheNext) {
    // A client that asks for the whole large file and reads none of it keeps its answer's thread
    // waiting on the socket; a seek on another connection is answered meanwhile.
    // A small receive buffer, so the kernel cannot take the whole answer in its place.
    int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because the receive window is negotiated during the handshake.
    int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::string ask = "GET " + prefix + query_of(root / "big.mp3") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
    // Gives the server time to start the answer and fill the socket buffers before the seeks
    // begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::string k = test::read_file(root / "k.mp3");
    std::vector<std::thread> seeks;
    // Sized before the threads start; each one writes its own element, so no lock is needed.
    std::vector<std::string> bodies(4);
    for (int i = 0; i < 4; ++i)
        seeks.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(30, 0);
            // Each thread asks for a different hundred bytes: i = 2 sends "bytes=200-299".
            auto r = c.Get(prefix + query_of(root / "k.mp3"), {{"Range", fmt::format("bytes={}-{}", i * 100, i * 100 + 99)}});
            // A failed request leaves its string empty, and the comparison after the joins reports
            // it on the main thread.
            if (r && r->status == 206) bodies[std::size_t(i)] = r->body;
        });
    for (auto& t : seeks) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bodies[std::size_t(i)], k.substr(std::size_t(i) * 100, 100)) << i;
    ::close(stalled);
}

}  // namespace
}  // namespace kavrel::music
