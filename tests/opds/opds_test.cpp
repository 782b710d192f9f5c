/*
 * Tests the OPDS catalogue at three levels: plain helpers that take strings, feeds compared byte
 * for byte, and a running server reached through sockets. The feed and server tests build the same
 * small library on disk, with a volume that has pages, one without pages, an empty one, and series
 * whose names clash. Server tests share one server and one test clock per process, which is why
 * the fixture stops the server and resets the clock after each of them. Expected values depend on
 * the exact files and, in the long route test, on the order of the requests.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "archive/zip_fixture.h"
#include "lib/command_table.h"
#include "opds/loopback_client.h"
#include "opds/opds.h"
#include "support/eventually.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

namespace kavrel::opds {
namespace {

namespace fs = std::filesystem;
using kavrel::test::write_file;

// Each codec is checked on its awkward input. Multi-byte text is percent-encoded byte by byte, and
// a malformed escape such as "%4" or "%zz" passes through unchanged instead of failing. A plus
// decodes to a blank, and the lone byte FF, which is not valid UTF-8, becomes the three bytes of
// U+FFFD.
TEST(OpdsCodecs, EscapeEncodeDecodeTables) {
    EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(percent_encode("a b/c-._~Z9&é"), "a%20b%2Fc-._~Z9%26%C3%A9");
    const std::pair<std::string, std::string> decode[] = {
        {"a%20b", "a b"}, {"%", "%"},       {"%4", "%4"},      {"%zz", "%zz"},  {"a+b", "a b"},
        {"%e2%82%AC", "€"}, {"%FF", "\xEF\xBF\xBD"}, {"100%", "100%"}, {"%2F", "/"},
    };
    for (const auto& [in, out] : decode) EXPECT_EQ(percent_decode(in), out) << in;
}

// Digit runs compare as numbers, so 2 comes before 10 and leading zeros make no difference; letter
// case is ignored too. The 23-digit pair would not fit in 64 bits, so a comparison that parsed
// into an integer could not tell them apart reliably.
TEST(OpdsCodecs, NaturalOrder) {
    EXPECT_TRUE(natural_cmp("page2", "page10") < 0);
    EXPECT_TRUE(natural_cmp("Page1", "page1") == 0);
    EXPECT_TRUE(natural_cmp("7", "007") == 0);
    EXPECT_TRUE(natural_cmp("abc", "abcd") < 0);
    EXPECT_TRUE(natural_cmp("99999999999999999999999", "99999999999999999999998") > 0);
    EXPECT_EQ(acquisition_mime("x.CBZ"), "application/vnd.comicbook+zip");
    EXPECT_EQ(acquisition_mime("x.cbr"), "application/vnd.comicbook-rar");
    EXPECT_EQ(acquisition_mime("x.txt"), "application/octet-stream");
}

// Two roots on disk that between them hold the naming and content cases the feeds must handle. The
// member dir has to stay declared before a and b, because their initialisers use it. Many expected
// values below are derived from these files, so a new series or a new volume of Alpha changes the
// feeds the tests compare.
struct Library {
    kavrel::test::TempDir dir;
    fs::path a = dir / "a";
    fs::path b = dir / "b";
    Library() {
        // The entries are stored in the order p10, p2, p1, so neither archive order nor byte order
        // gives the reading order. The text file must not count as a page, which leaves a page
        // count of 3.
        kavrel::test::write_zip(a / "Alpha" / "volumes cbz" / "Alpha v01.cbz",
                                {{"p10.jpg", "ten"}, {"p2.jpg", "two"}, {"p1.jpg", "one"}, {"info.txt", "x"}});
        // This name needs escaping in XML and encoding in a link. The archive holds no image, so
        // its feed entry has no page stream link.
        kavrel::test::write_zip(a / "Alpha" / "volumes cbz" / "A & B.cbz", {{"notes.txt", "x"}});
        write_file(a / "Alpha" / "volumes cbz" / "empty.cbz", "");
        // Differs from a's "Alpha" only in case and lies in the other root, which forces two
        // series to compete for the id "alpha".
        write_file(b / "alpha" / "v1.pdf", "%PDF");
        write_file(a / "beta" / "v1.cbr", "rar");
        write_file(a / "日本" / "v1.pdf", "%PDF");
        write_file(b / "中文" / "v1.pdf", "%PDF");
        write_file(a / ".hidden" / "v1.pdf", "%PDF");
        // A series folder with no volume in it, which the expected series list leaves out, as it
        // does the dot folder above.
        fs::create_directories(a / "Nothing" / "chapters");
    }
    std::shared_ptr<Ctx> ctx() const {
        auto c = std::make_shared<Ctx>();
        // The third root does not exist: listing must skip it and still return the series of the
        // other two.
        c->roots = {a.string(), b.string(), (dir / "missing").string()};
        c->clients = std::make_shared<ClientLog>();
        return c;
    }
};

TEST(OpdsFeeds, SeriesIdsTitleOrderAndRootFeedBytes) {
    Library lib;
    auto ctx = lib.ctx();
    auto list = ctx->series();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : *list) got.emplace_back(e.id, e.title);
    // Ids and order are settled separately. Both Chinese-character titles fall back to the id
    // "series"; the one in root a gets it plain and the one in root b gets "series-2", yet by
    // title the latter is listed first. In the same way a's "Alpha" keeps "alpha" and b's becomes
    // "alpha-2".
    const std::vector<std::pair<std::string, std::string>> want = {
        {"alpha", "Alpha"}, {"alpha-2", "alpha"}, {"beta", "beta"}, {"series-2", "中文"}, {"series", "日本"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(list, ctx->series()) << "the list is reused within its lifetime";

    // A hand-made entry keeps this check apart from the disk. The ampersand in the title must come
    // out as an entity, and the fixed "updated" time is what lets the whole feed be compared as
    // bytes.
    std::vector<SeriesEntry> one = {{"alpha", "A&B", "/x"}};
    EXPECT_EQ(root_feed(one),
              R"(<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog">)"
              R"(<id>urn:kavrel:opds:root</id><title>Kavrel Library</title><updated>2020-01-01T00:00:00Z</updated>)"
              R"(<link rel="self" href="/opds" type="application/atom+xml;profile=opds-catalog;kind=navigation"/>)"
              R"(<link rel="start" href="/opds" type="application/atom+xml;profile=opds-catalog;kind=navigation"/>)"
              R"(<entry><id>urn:kavrel:series:alpha</id><title>A&amp;B</title><updated>2020-01-01T00:00:00Z</updated>)"
              R"(<link rel="subsection" href="/opds/series/alpha" type="application/atom+xml;profile=opds-catalog;kind=acquisition"/>)"
              R"(<link rel="http://opds-spec.org/image/thumbnail" href="/opds/cover/alpha" type="image/jpeg"/></entry></feed>)");
}

TEST(OpdsFeeds, SeriesFeedBytes) {
    Library lib;
    auto ctx = lib.ctx();
    // An unknown series id yields an empty result, not a feed without entries.
    EXPECT_FALSE(series_feed(*ctx, "nope"));
    const auto feed = series_feed(*ctx, "alpha");
    ASSERT_TRUE(feed);
    // Zip sizes depend on how the fixture writes them, so the expected lengths are read from disk;
    // only the empty volume has a literal 0.
    const auto size = fs::file_size(lib.a / "Alpha" / "volumes cbz" / "A & B.cbz");
    const auto size1 = fs::file_size(lib.a / "Alpha" / "volumes cbz" / "Alpha v01.cbz");
    // The same file name appears in two forms: "A &amp; B.cbz" in the id, where XML escaping
    // applies, and "A%20%26%20B.cbz" in the links. Titles drop the extension. Only the volume with
    // images carries the stream link and its count of 3; the empty file is still listed for
    // download.
    const std::string want =
        R"(<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog" xmlns:pse="http://vaemendis.net/opds-pse/ns">)"
        R"(<id>urn:kavrel:series:alpha</id><title>Alpha</title><updated>2020-01-01T00:00:00Z</updated>)"
        R"(<link rel="self" href="/opds/series/alpha" type="application/atom+xml;profile=opds-catalog;kind=acquisition"/>)"
        R"(<link rel="start" href="/opds" type="application/atom+xml;profile=opds-catalog;kind=navigation"/>)"
        R"(<entry><id>urn:kavrel:vol:alpha:A &amp; B.cbz</id><title>A &amp; B</title><updated>2020-01-01T00:00:00Z</updated>)"
        R"(<link rel="http://opds-spec.org/acquisition" href="/opds/file/alpha/A%20%26%20B.cbz" type="application/vnd.comicbook+zip" length=")" +
        std::to_string(size) +
        R"("/><link rel="http://opds-spec.org/image/thumbnail" href="/opds/vcover/alpha/A%20%26%20B.cbz" type="image/jpeg"/></entry>)"
        R"(<entry><id>urn:kavrel:vol:alpha:Alpha v01.cbz</id><title>Alpha v01</title><updated>2020-01-01T00:00:00Z</updated>)"
        R"(<link rel="http://opds-spec.org/acquisition" href="/opds/file/alpha/Alpha%20v01.cbz" type="application/vnd.comicbook+zip" length=")" +
        std::to_string(size1) +
        R"("/><link rel="http://opds-spec.org/image/thumbnail" href="/opds/vcover/alpha/Alpha%20v01.cbz" type="image/jpeg"/>)"
        R"(<link rel="http://vaemendis.net/opds-pse/stream" href="/opds/pse/alpha/Alpha%20v01.cbz?page={pageNumber}" type="image/jpeg" pse:count="3"/></entry>)"
        R"(<entry><id>urn:kavrel:vol:alpha:empty.cbz</id><title>empty</title><updated>2020-01-01T00:00:00Z</updated>)"
        R"(<link rel="http://opds-spec.org/acquisition" href="/opds/file/alpha/empty.cbz" type="application/vnd.comicbook+zip" length="0"/>)"
        R"(<link rel="http://opds-spec.org/image/thumbnail" href="/opds/vcover/alpha/empty.cbz" type="image/jpeg"/></entry></feed>)";
    EXPECT_EQ(*feed, want);
}

// Both ends of a range are inclusive, so "bytes=0-" of 2000 bytes is 0 to 1999. A suffix counts
// from the end: 2000 - 500 gives 1500, and one longer than the file is cut to start at 0. An end
// past the file is cut to 1999, whereas a start at 2000 is already outside. Of several ranges the
// first is used.
TEST(OpdsRanges, UsableRangeTable) {
    struct Case {
        std::string value;
        std::uint64_t size;
        // Empty means the header gives no usable range, as for a reversed range, a number beyond
        // 64 bits, a unit in the wrong case or a file of size 0.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    };
    const Case cases[] = {
        {"bytes=0-", 2000, {{0, 1999}}},     {"bytes=-500", 2000, {{1500, 1999}}},
        {"bytes=-5000", 2000, {{0, 1999}}},  {"bytes=100-99999999", 2000, {{100, 1999}}},
        {"bytes=0-9, 20-29", 2000, {{0, 9}}}, {" bytes=+5-+6 ", 2000, {{5, 6}}},
        {"bytes=5-3", 2000, {}},             {"bytes=2000-", 2000, {}},
        {"bytes=abc", 2000, {}},             {"items=0-10", 2000, {}},
        {"bytes=-", 2000, {}},               {"bytes=-0", 2000, {}},
        {"Bytes=0-1", 2000, {}},             {"bytes=99999999999999999999-", 2000, {}},
        {"bytes=0-", 0, {}},
    };
    for (const auto& c : cases) {
        auto r = usable_range(c.value, c.size);
        if (!c.range) {
            EXPECT_FALSE(r) << c.value;
        } else {
            // This must be an ASSERT, since the next line dereferences the result.
            ASSERT_TRUE(r) << c.value;
            EXPECT_EQ(std::pair(r->start, r->end), *c.range) << c.value;
        }
    }
}

// A running server over the fixture library, reached over 127.0.0.1.
struct Served : ::testing::Test {
    Library lib;
    std::uint16_t port = 0;
    // CTest runs tests side by side: each test has a port of its own.
    void start(const std::string& user, const std::string& password, std::uint16_t at, const std::string& bind = "local") {
        // Passes only the two existing roots. The port is taken from the result because the one
        // asked for may be 0, which stands for the default.
        auto s = opds_start({lib.a.string(), lib.b.string()}, at, user, password, bind);
        ASSERT_TRUE(s) << s.error();
        port = s->port;
    }
    void TearDown() override {
        // Runs before lib is destroyed, so the server is no longer using the library when its
        // folder object goes away. The clock is reset as well, or a later test in the same process
        // would inherit a frozen time.
        opds_stop();
        set_test_clock(std::nullopt);
    }
    httplib::Client client() const { return kavrel::test::loopback_client(port); }
};

TEST_F(Served, StartRules) {
    // A password without a name is enough for a start on the network, and port 0 selects the
    // default port.
    start("", "secret", 0, "lan");
    EXPECT_EQ(port, DEFAULT_PORT);
    // The server from the step above is still running here, so this also shows that a refused
    // start takes down the one before it.
    auto refused = opds_start({}, 0, "user", "", "lan");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), NEED_PASSWORD) << "a name alone does not protect a server on the network";
    EXPECT_FALSE(opds_status().running) << "a refused start leaves the server stopped";
    // A blank name, no password and upper-case LOCAL are refused, while lower-case local with
    // neither name nor password starts below.
    EXPECT_FALSE(opds_start({}, 0, "  ", "", "LOCAL"));

    auto local = opds_start({}, 0, "", "", "local");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->auth);
    EXPECT_EQ(local->urls, std::vector<std::string>{"http://127.0.0.1:4568/opds"});

    // Holds the port until the end of the test, so the start below fails at binding. The local
    // server started just before must be gone afterwards too: the status equals a default one and
    // the client list is empty.
    auto blocker = http::Server::bind("127.0.0.1", 4569);
    ASSERT_TRUE(blocker);
    auto busy = opds_start({}, 4569, "", "", "local");
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().starts_with("Could not start OPDS server on port 4569: ")) << busy.error();
    EXPECT_EQ(status_json(opds_status()), status_json(OpdsStatus{}));
    EXPECT_TRUE(opds_clients()->empty());
}

TEST_F(Served, AccessRules) {
    start("me", "pw", kavrel::test::free_loopback_port());
    auto c = client();
    auto no_auth = c.Get("/opds");
    ASSERT_TRUE(no_auth);
    EXPECT_EQ(no_auth->status, 401);
    EXPECT_EQ(no_auth->body, "Authentication required");
    EXPECT_EQ(no_auth->get_header_value("WWW-Authenticate"), R"(Basic realm="Kavrel OPDS")");
    // Blanks around the credentials are tolerated, but the scheme name must match in case and the
    // base64 text must keep its padding.
    const std::pair<std::string, int> auth_cases[] = {
        {"Basic bWU6cHc=", 200}, {"Basic  bWU6cHc= ", 200}, {"basic bWU6cHc=", 401},
        {"Basic bWU6cHc", 401},  {"Basic bWU6cHd4", 401},   {"Bearer bWU6cHc=", 401},
    };
    for (const auto& [value, status] : auth_cases) {
        auto r = c.Get("/opds", {{"Authorization", value}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << value;
    }
    // Right credentials are set first, so the 403 below can only come from the Origin header and
    // not from a missing login.
    c.set_basic_auth("me", "pw");
    auto origin = c.Get("/opds", {{"Origin", "http://127.0.0.1:4568"}});
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->status, 403);
    EXPECT_EQ(origin->body, "Forbidden");

    const std::pair<std::string, bool> hosts[] = {
        {"LOCALHOST:4568", true}, {" 127.0.0.1 ", true},  {"[::1]:4568", true},      {"localhost:4569", false},
        {"127.0.0.1:04568", false}, {"127.0.0.2", false}, {"evil.example", false},
    };
    for (const auto& [host, ok] : hosts) EXPECT_EQ(host_allowed(host, 4568), ok) << host;
}

TEST_F(Served, RoutesDownloadsPagesAndClients) {
    start("", "", kavrel::test::free_loopback_port());
    // Freezes the time that client entries are stamped with, so last_seen can be compared exactly
    // further down.
    set_test_clock(1000);
    auto c = client();
    // The name is trimmed before it is cut: 70 letters between blanks must end up as exactly 60
    // letters in the client list.
    c.set_default_headers({{"X-Kavrel-Device", "  " + std::string(70, 'k') + "  "}});
    // A failed connection is reported here and returned as status 0, so callers can compare the
    // pair without touching an empty result.
    auto get = [&](const std::string& path, httplib::Headers h = {}) {
        auto r = c.Get(path, h);
        EXPECT_TRUE(r) << path;
        return r ? std::pair(r->status, r->body) : std::pair(0, std::string());
    };
    EXPECT_EQ(get("/opds//").first, 200);
    EXPECT_EQ(get("/opds/series/alpha-2").first, 200);
    EXPECT_EQ(get("/opds/series/none"), std::pair(404, std::string("Series not found")));
    EXPECT_EQ(get("/opds/nowhere"), std::pair(404, std::string("Not found")));
    EXPECT_EQ(get("/opds/downloads"), std::pair(200, std::string("[]")));

    // The first two decode to parent-folder paths and the third holds a backslash. The name
    // link.cbz does not exist yet; it is created below to show that the answer stays 404 when the
    // link is there but points outside the folder.
    for (std::string bad : {"%2E%2E%2Fx.cbz", "%2E%2E", "a%5Cb.cbz", "a..b.cbz", "link.cbz"}) {
        EXPECT_EQ(get("/opds/file/alpha/" + bad).first, 404) << bad;
    }
    fs::create_symlink(lib.b / "alpha" / "v1.pdf", lib.a / "Alpha" / "volumes cbz" / "link.cbz");
    EXPECT_EQ(get("/opds/file/alpha/link.cbz").first, 404) << "a link out of the volume folder";
    fs::create_symlink("Alpha v01.cbz", lib.a / "Alpha" / "volumes cbz" / "inside.cbz");
    EXPECT_EQ(get("/opds/file/alpha/inside.cbz"),
              std::pair(200, kavrel::test::read_file(lib.a / "Alpha" / "volumes cbz" / "Alpha v01.cbz")))
        << "a link to a volume of the folder";

    const auto file = lib.a / "Alpha" / "volumes cbz" / "Alpha v01.cbz";
    const auto whole = kavrel::test::read_file(file);
    auto full = c.Get("/opds/file/alpha/Alpha%20v01.cbz");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 200);
    EXPECT_EQ(full->body, whole);
    EXPECT_EQ(full->get_header_value("Accept-Ranges"), "bytes");
    auto part = c.Get("/opds/file/alpha/Alpha%20v01.cbz", {{"Range", "bytes=-10"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, whole.substr(whole.size() - 10));
    EXPECT_EQ(part->get_header_value("Content-Range"),
              fmt::format("bytes {}-{}/{}", whole.size() - 10, whole.size() - 1, whole.size()));
    // A range on a HEAD request is ignored: the status is 200 and the length is that of the whole
    // file.
    auto head = c.Head("/opds/file/alpha/Alpha%20v01.cbz", {{"Range", "bytes=0-1"}});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(whole.size()));
    // No range fits an empty file, so the answer is a plain 200 with no body instead of a 206.
    auto empty = c.Get("/opds/file/alpha/empty.cbz", {{"Range", "bytes=0-"}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "");

    // Pages are numbered from 0 in natural order, p1, p2, p10. Byte order would put p10 before p2
    // and swap the last two.
    const std::string pages[] = {"one", "two", "ten"};
    for (int i = 0; i < 3; ++i) {
        auto r = c.Get(fmt::format("/opds/pse/alpha/Alpha%20v01.cbz?page={}", i));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, pages[i]);
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
        EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=86400");
    }
    // With three pages the last index is 2, so 3 is out of range; a request without a page number
    // is refused too.
    EXPECT_EQ(get("/opds/pse/alpha/Alpha%20v01.cbz?page=3").first, 404);
    EXPECT_EQ(get("/opds/pse/alpha/Alpha%20v01.cbz?x=1").first, 404);
    EXPECT_EQ(get("/opds/cover/alpha-2"), std::pair(404, std::string("No cover"))) << "an all-PDF series";
    // In byte order p1.jpg still comes first, because the dot sorts before the 0 of p10.jpg.
    auto cover = get("/opds/vcover/alpha/Alpha%20v01.cbz");
    EXPECT_EQ(cover, std::pair(200, std::string("one"))) << "undecodable first image in byte order, served raw";

    auto clients = opds_clients();
    ASSERT_TRUE(clients);
    ASSERT_EQ(clients->size(), 1u);
    const auto& me = clients->front();
    EXPECT_EQ(me.name, std::string(60, 'k'));
    EXPECT_EQ(me.ip, "127.0.0.1");
    // The 11 is every request above to the file route: five bad names, two links, then the full,
    // partial, HEAD and empty downloads. Page and cover requests add nothing and leave
    // last_activity alone. A file request added above this point changes the number.
    EXPECT_EQ(me.downloads, 11u) << "refused downloads and HEAD count too";
    EXPECT_EQ(me.last_activity, "Downloading empty.cbz");
    EXPECT_EQ(me.last_seen, 1000u);
    // A client is kept up to and including 300 after it was last seen: 1300 - 1000 still counts,
    // 1301 drops it.
    set_test_clock(1300);
    EXPECT_EQ(opds_clients()->size(), 1u);
    set_test_clock(1301);
    EXPECT_TRUE(opds_clients()->empty());

    // A decoded name with a control character names nothing, on every route that takes a name: a NUL
    // must not cut "Alpha v01.cbz\0.txt" down to the volume.
    const std::pair<std::string, std::string> named[] = {
        {"/opds/file/alpha/Alpha%20v01.cbz", "/opds/file/alpha/Alpha%20v01.cbz%00.txt"},
        {"/opds/file/alpha/Alpha%20v01.cbz", "/opds/file/alpha/Alpha%20v01.cbz%0A"},
        {"/opds/file/alpha/Alpha%20v01.cbz", "/opds/file/alpha%00/Alpha%20v01.cbz"},
        {"/opds/file/alpha/Alpha%20v01.cbz", "/opds/file/alpha/Alpha%20v01%C2%85.cbz"},
        {"/opds/pse/alpha/Alpha%20v01.cbz?page=0", "/opds/pse/alpha/Alpha%20v01.cbz%00x?page=0"},
        {"/opds/vcover/alpha/Alpha%20v01.cbz", "/opds/vcover/alpha/Alpha%20v01.cbz%7F"},
        {"/opds/series/alpha", "/opds/series/alpha%1F"},
    };
    // The good path of each pair is asked first, so the 404 that follows is due to the control
    // character and not to a wrong route or a missing volume.
    for (const auto& [good, bad] : named) {
        EXPECT_EQ(get(good).first, 200) << good;
        EXPECT_EQ(get(bad).first, 404) << bad;
    }
}

// A client from `source` that asks for a large download and then stops reading.
int stalled_download(std::uint16_t port, const char* source) {
    int fd = kavrel::test::connect_tcp(port, source);
    const std::string req = "GET /opds/file/alpha/big.cbz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server has closed into a failed send instead of a
    // SIGPIPE that would end the test program. EXPECT is used because ASSERT cannot return from a
    // function with a result. The caller must close the descriptor.
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    return fd;
}

// A client from `source` that announces a body it never sends, so its handler waits on it. It asks
// to be told to go on, which the server does once the handler has begun to read.
int held_post(std::uint16_t port, const char* source) {
    int fd = kavrel::test::connect_tcp(port, source);
    const std::string req =
        "POST /opds/download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    return fd;
}

// Loopback sources, eight clients each, so no one address runs into its own cap.
std::string source_of(std::size_t i) { return fmt::format("127.0.0.{}", 2 + i / 8); }

TEST_F(Served, DownloadsThatAreNotReadHoldNoPlaceButBusyHandlersDo) {
    {
        std::ofstream big(lib.a / "Alpha" / "volumes cbz" / "big.cbz");
    }
    // One GiB is far more than the socket buffers take, so the server cannot finish sending to a
    // client that does not read.
    fs::resize_file(lib.a / "Alpha" / "volumes cbz" / "big.cbz", std::uint64_t(1) << 30);  // sparse
    start("", "", kavrel::test::free_loopback_port());
    // More stalled downloads than places: each has its answer, and others are still served.
    std::vector<int> stalled;
    for (std::size_t i = 0; i < MAX_IN_FLIGHT + 6; ++i) {
        stalled.push_back(stalled_download(port, source_of(i).c_str()));
        char b[16];
        // MSG_PEEK leaves the bytes in the socket, so the client truly reads nothing. The 15 bytes
        // are the length of the expected status line.
        ASSERT_TRUE(kavrel::test::eventually([&] { return ::recv(stalled.back(), b, 15, MSG_DONTWAIT | MSG_PEEK) >= 15; }));
        ASSERT_EQ(std::string(b, 15), "HTTP/1.1 200 OK");
    }
    auto served = client().Get("/opds");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    for (int fd : stalled) ::close(fd);

    // Handlers that wait on their clients do hold places: the one beyond them is busy.
    std::vector<int> held;
    // From other addresses than the closed downloads, whose connections the server may still be
    // closing and which would count toward their addresses' caps until it has.
    for (std::size_t i = 0; i < MAX_IN_FLIGHT; ++i)
        held.push_back(held_post(port, source_of(MAX_IN_FLIGHT + 16 + i).c_str()));
    // Every one of them in its handler before another client asks (on a busy machine a later head
    // can otherwise reach the server after the first question and be the one refused).
    for (int fd : held) {
        // This interim answer is the sign that a handler has begun to read its body and so
        // occupies a place. It is 25 bytes long and must fit in b.
        const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        char b[32];
        ASSERT_TRUE(kavrel::test::eventually([&] {
            return ::recv(fd, b, go_on.size(), MSG_DONTWAIT | MSG_PEEK) >= ssize_t(go_on.size());
        }));
        ASSERT_EQ(std::string(b, go_on.size()), go_on);
    }
    // Declared outside the lambda so that the refused answer outlives the polling and its body can
    // be checked.
    std::optional<httplib::Result> busy;
    ASSERT_TRUE(kavrel::test::eventually([&] {
        auto r = client().Get("/opds");
        if (r && r->status == 503) busy.emplace(std::move(r));
        return busy.has_value();
    })) << "every place is taken";
    EXPECT_EQ((*busy)->body, "Server busy");
    ::close(held.back());
    // Removes the closed descriptor so the last loop does not close it again, by which time the
    // number might belong to another socket.
    held.pop_back();
    // Polled because the server notices the closed connection in its own time.
    EXPECT_TRUE(kavrel::test::eventually([&] {
        auto r = client().Get("/opds");  // a new connection each time
        return r && r->status == 200;
    })) << "a finished request frees its place";
    for (int fd : held) ::close(fd);
}

TEST(OpdsQr, SvgSizeRule) {
    // The 28 characters are more than version 2 holds at level M, hence version 3. The 37 in the
    // sum below is its 29 modules plus a quiet zone of four on each side, and 5 × 37 gives 185.
    auto svg = opds_qr("http://192.168.1.2:4568/opds");
    ASSERT_TRUE(svg) << svg.error();
    EXPECT_NE(svg->find("fill=\"#000\""), std::string::npos);
    EXPECT_NE(svg->find("width=\"") , std::string::npos);
    // Version 3 (29 modules) at level M: ceil(180 / 37) = 5 px per module, 185 px in all.
    EXPECT_NE(svg->find("width=\"185\""), std::string::npos) << *svg;
    // No QR version can hold 4000 bytes, so an error comes back instead of an image.
    EXPECT_FALSE(opds_qr(std::string(4000, 'x')));

    kavrel::test::TempDir dir;
    const auto url = std::string(R"({"url":"http://192.168.1.2:4568/opds","user":"me"})");
    // A round trip through other programs: the SVG is rendered to a bitmap and scanned, which
    // needs rsvg-convert and zbarimg on the machine. The text reaches them only inside the file,
    // so its quotes and braces never meet the shell.
    write_file(dir / "qr.svg", *opds_qr(url));
    std::string decoded;
    ASSERT_EQ(kavrel::test::run(fmt::format("rsvg-convert -o '{0}/qr.png' '{0}/qr.svg' && zbarimg -q --raw '{0}/qr.png'",
                                            dir.path().string()),
                                &decoded),
              0);
    // zbarimg ends each decoded symbol with a newline.
    EXPECT_EQ(decoded, url + "\n");
}

}  // namespace
}  // namespace kavrel::opds
